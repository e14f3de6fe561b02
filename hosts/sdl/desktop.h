// The desktop host: the game in a window with sound and keyboard. No SDL type leaves hosts/sdl.
#pragma once

#include "session/exit_codes.h"
#include "session/session.h"

struct DesktopOptions {
  int scale = 0;  // window scale; 0 picks the largest that fits the display with room to spare
  bool fullscreen = false;
  bool rawSpeaker = false;  // the plain square wave instead of the small-speaker voice
  int volumePct = 100;
  bool mute = false;
  bool pauseWhenInactive = false;
};

// Opens the window and audio, runs the session, closes everything. Returns the exit code;
// with no display, prints one line saying so (and how to run headless) and returns exitEnvironment.
int RunDesktop(const DesktopOptions& desktop, const SessionOptions& session);

// The hotkeys, one line each, for --help.
const char* DesktopHotkeysHelp();
