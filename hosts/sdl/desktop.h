// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop host: the game in a window with sound and keyboard. No SDL type leaves hosts/sdl.
#pragma once

#include <string>

#include "hosts/sdl/settings_file.h"
#include "session/exit_codes.h"
#include "session/session.h"

// Reads the settings file (each warning one line on stderr) and puts the command line's values
// over it; opens the window and audio, runs the session, closes everything, and saves what the
// player changed in the window unless the settings say not to. Returns the exit code; with no
// display, prints one line saying so (and how to run headless) and returns exitEnvironment.
int RunDesktop(const DesktopOverrides& commandLine, const SessionOptions& session);

// Writes the settings in effect (the file's, the command line's over them) to the settings
// file, with a comment for each, and prints its path. Returns the exit code.
int WriteDesktopSettings(const DesktopOverrides& commandLine);

// Where the settings file is, for --help.
std::string SettingsFileHelp();

// The hotkeys and their keys by default, one line each, for --help.
std::string DesktopHotkeysHelp();
