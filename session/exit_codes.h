// SPDX-License-Identifier: GPL-2.0-or-later
// Exit codes of the program, documented for users and scripts.
#pragma once

constexpr int exitOk = 0;
constexpr int exitEnvironment = 1;  // no display, or a file that cannot be written at start
constexpr int exitUsage = 2;        // bad command line, malformed script or demo
constexpr int exitFatalError = 3;   // a device service stopped the program
constexpr int exitMismatch = 4;     // a demo played back differently
