// SPDX-License-Identifier: GPL-2.0-or-later
// A fatal error only stops the program: the machine shows it (RunProgram), so no device calls
// back into the others.
#include "devices/fault.h"

#include <string>

void FatalError(std::string_view message, std::string_view where) {
  std::string line(message);
  line += " in ";
  line += where;
  throw DeviceFault{std::move(line)};
}
