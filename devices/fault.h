// SPDX-License-Identifier: GPL-2.0-or-later
// A fatal error of a device service: the one way a device refuses an argument it cannot take.
#pragma once

#include <string>
#include <string_view>

// Stops the program at once: throws a DeviceFault, which the machine's RunProgram catches and
// shows the machine's way before the program ends as a fatal error (devices/machine.h).
[[noreturn]] void FatalError(std::string_view message, std::string_view where);

struct DeviceFault {
  std::string message;  // the message and where it occurred: "Overflow in RoundToInt"
};
