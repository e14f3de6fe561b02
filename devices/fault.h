// SPDX-License-Identifier: GPL-2.0-or-later
// A fatal error of a device service: the one way a device refuses an argument it cannot take.
#pragma once

#include <string_view>

// Shown the machine's way: a line end, the message and where it occurred, a line end, "Hit any
// key to return to system", a wait for a key, then the end of the program as a fatal error (a
// failure must not look like success to a script).
[[noreturn]] void FatalError(std::string_view message, std::string_view where);
