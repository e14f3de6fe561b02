// SPDX-License-Identifier: GPL-2.0-or-later
// Power-on of the whole PC, the program's run and its end, normal and fatal.
#include "devices/machine.h"

#include <string>

#include "devices/clock.h"
#include "devices/fault.h"
#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/numbers.h"
#include "devices/screen.h"
#include "devices/speaker.h"
#include "devices/text.h"

void ResetMachine(const MachineConfig& config) {
  ResetTiming(config.speed, config.host);
  screen = Screen{};
  textGrid = TextGrid{};
  keyboard = Keyboard{};
  speaker = Speaker{};
  timeOfDay = TimeOfDay{};
  randomGenerator = RandomGenerator{};
}

void EndProgram() {
  StopSound();
  throw ProgramExit{};
}

void ShowFatalError(const std::string& message) {
  DeviceEvent event = EventNow(DeviceEvent::Kind::fatalError);
  event.message = message;
  Report(event);
  try {
    PrintText("");
    PrintText(message);
    PrintWithoutLineEnd("Hit any key to return to system");
    while (PollKey().empty()) {
    }
  } catch (const DeviceFault&) {
    // A fault while it is shown: no second message, the program ends here.
  }
  StopSound();
  throw ProgramExit{.fatalError = true};
}
