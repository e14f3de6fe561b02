// SPDX-License-Identifier: GPL-2.0-or-later
// The whole emulated PC: power-on and the end of the program.
#pragma once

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
