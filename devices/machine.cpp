// SPDX-License-Identifier: GPL-2.0-or-later
// Power-on of the whole PC: the clock and every device back to their first state.
#include "devices/machine.h"

#include "devices/clock.h"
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
