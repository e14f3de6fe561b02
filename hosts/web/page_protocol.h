// SPDX-License-Identifier: GPL-2.0-or-later
// What the page's script (page.js) and the program say to each other: the numbers of the
// messages in the script's queue, the modifier mask of a key, the pad controls, the page's
// states, the exit codes it explains, the files it hands the program and the picture's size.
// They are defined here only: the program hands them to the script as it starts
// (PageProtocolJson), and the script reads every number from there. Pure: no browser here.
#pragma once

#include <string>

#include "session/input/keymap.h"

// What the page's queue holds.
enum class Input : int {
  none = 0,
  keyDown = 1,     // code, fields[0] the modifiers (a ModifierMask)
  keyUp = 2,       // code
  releaseAll = 3,  // the page lost the focus or was hidden
  padButton = 4,   // fields[0] the control (PadControl), fields[1] down
  padStick = 5,    // fields[0] the axis, fields[1] its value
  touch = 6,       // fields[0] the control, fields[1] down
  command = 7,     // fields[0] a Command
};

enum class Command : int {
  screenshot = 1,
  pause = 2,
  record = 3,    // start a recorded run from power-on
  stop = 4,      // end the recording (or the demo being watched) and play on
  playback = 5,  // watch the demo the page put in the file system
  restart = 6,   // a new run after the program ended
};

// A key's modifiers, as bits of one number.
enum ModifierMask : int { shiftBit = 1, ctrlBit = 2, altBit = 4, capsLockBit = 8, numLockBit = 16 };
KeyModifiers ModifiersOfMask(int mask);

// What a run is, as the page shows it.
enum class Mode : int { play = 1, record = 2, playback = 3, timedemo = 4 };
// The page's states besides a mode: paused, and ended (waiting for a key to start again).
constexpr int statePaused = 10, stateEnded = 11;

// Where the script puts a demo for the program: the one opened on the page, and the one the
// address names (?playback=, ?timedemo=), which it fetches before the program starts.
constexpr const char* openedDemoPath = "/demos/opened.demo";
constexpr const char* fetchedDemoPath = "/demos/fetched.demo";

// All of the above as one JSON object, with the picture's size, the stick's full travel and the
// largest demo the program reads (the page refuses a larger file before reading it).
std::string PageProtocolJson();
