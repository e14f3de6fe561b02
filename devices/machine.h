// SPDX-License-Identifier: GPL-2.0-or-later
// The whole emulated PC: power-on, the program's run and its end.
#pragma once

#include <string>
#include <utility>

#include "devices/fault.h"
#include "devices/timing.h"

struct MachineConfig {
  double speed = 1.0;  // 2 makes every service cost half as much
  Host* host = nullptr;
};

// Resets the machine and every device (screen, text, keyboard, speaker, clock, random) to
// power-on state. Tests call it to start from a fresh PC.
void ResetMachine(const MachineConfig& config);

// The program ends by throwing this through the game; the host's runner catches it.
struct ProgramExit {
  bool fatalError = false;  // a device service stopped the program (FatalError)
};

// Ends the program normally: stops the sound and unwinds to the host's runner.
[[noreturn]] void EndProgram();

// Runs `program` on the machine. Its end (ProgramExit) and whatever the host throws pass
// through; a fatal error of a device service (a DeviceFault) ends it through ShowFatalError.
// Pass a lambda rather than a function's name: the page's suspension check follows direct
// calls (cmake/check-page-suspensions), and a lambda's call is direct in every build.
template <typename Program>
void RunProgram(const Program& program);

// A fatal error the machine's way: a line end, the message and where it occurred, a line end,
// "Hit any key to return to system", a wait for a key; then the program ends as a fatal error
// (a failure must not look like success to a script). A fault while the message itself is
// being shown ends the program at once.
[[noreturn]] void ShowFatalError(const std::string& message);

template <typename Program>
void RunProgram(const Program& program) {
  std::string message;
  try {
    program();
    return;
  } catch (DeviceFault& fault) {
    message = std::move(fault.message);
  }
  // Out of the handler: the program's stack is gone, and a fault while the message is shown is
  // one of its own.
  ShowFatalError(message);
}
