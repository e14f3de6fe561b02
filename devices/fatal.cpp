// SPDX-License-Identifier: GPL-2.0-or-later
// Program end, normal and fatal. The game knows only EndProgram; a device service that is
// handed an argument it cannot take stops the program through FatalError.
#include <string>

#include "devices/fault.h"
#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/speaker.h"
#include "devices/text.h"

void EndProgram() {
  StopSound();
  throw ProgramExit{};
}

void FatalError(std::string_view message, std::string_view where) {
  // A fault while the message itself is being shown ends the program at once.
  static bool showing = false;
  if (showing) {
    showing = false;
    StopSound();
    throw ProgramExit{.fatalError = true};
  }
  showing = true;
  std::string line(message);
  line += " in ";
  line += where;
  DeviceEvent event = EventNow(DeviceEvent::Kind::fatalError);
  event.message = line;
  Report(event);
  try {
    PrintText("");
    PrintText(line);
    PrintWithoutLineEnd("Hit any key to return to system");
    while (PollKey().empty()) {
    }
  } catch (...) {
    showing = false;
    throw;
  }
  showing = false;
  StopSound();
  throw ProgramExit{.fatalError = true};
}
