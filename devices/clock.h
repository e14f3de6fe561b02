// SPDX-License-Identifier: GPL-2.0-or-later
// The machine's time of day: a private clock in BIOS ticks of 65536 timer counts, started at a
// time the host gives and advanced with the emulated clock. It never touches the host's clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int64_t biosTickCounts = 65536;     // about 54.9 ms
constexpr int64_t biosTicksPerDay = 1573040;  // the BIOS count wraps at midnight

// The device's state: the tick count `ticksAtSet` held at the emulated instant `setAtCounts`;
// the count goes up by one at every multiple of biosTickCounts of the emulated clock.
struct TimeOfDay {
  int64_t ticksAtSet = 0;
  int64_t setAtCounts = 0;
};
extern TimeOfDay timeOfDay;

// Host side: the time of day at the current emulated instant.
void StartClock(int hours, int minutes, int seconds, int hundredths);

// "hh:mm:ss", rounded to the nearest second (hundredths of 50 or more carry).
std::string ReadClock();
// Sets the time from "h:m:s" (one or two digits each, ":" or "." between), hundredths 0.
// Anything else: "Illegal function call".
void SetClock(std::string_view time);

// The BIOS tick count since midnight (for state dumps and tests).
int64_t ClockTicks();
