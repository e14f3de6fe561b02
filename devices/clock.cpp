// SPDX-License-Identifier: GPL-2.0-or-later
// The private time of day. It counts BIOS ticks like the PC does, so a reading has the tick's
// granularity, and ReadClock's rounding to the nearest second makes "00:00:01" appear about half
// a second after a SetClock("00:00:00"): the game's energy clock depends on that.
#include "devices/clock.h"

#include "devices/fault.h"
#include "devices/host.h"
#include "devices/timing.h"

TimeOfDay timeOfDay;

namespace {

constexpr int64_t hundredthsPerDay = 24 * 60 * 60 * 100;

// Ticks since midnight at a time of day, rounded down to the tick that has begun.
int64_t TicksAt(int64_t hundredths) {
  return hundredths * pitRateHz / (biosTickCounts * 100) % biosTicksPerDay;
}

void SetTicks(int64_t ticks) {
  timeOfDay.ticksAtSet = ticks;
  timeOfDay.setAtCounts = NowCounts();
}

// A field of one or two digits, then ":" or ".", or for the last field the end of the text.
bool ReadField(std::string_view& text, int& value, bool last) {
  size_t digits = 0;
  value = 0;
  while (digits < text.size() && digits < 2 && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + (text[digits] - '0');
    ++digits;
  }
  if (digits == 0) return false;
  text.remove_prefix(digits);
  if (last) return text.empty();
  if (text.empty() || (text[0] != ':' && text[0] != '.')) return false;
  text.remove_prefix(1);
  return true;
}

// "hh:mm:ss" of a tick count: the hundredths it stands for, cut off, then rounded to the
// nearest second. The last half second before midnight reads as the midnight that is coming.
std::string ReadingAt(int64_t ticks) {
  const int64_t hundredths = ticks * biosTickCounts * 100 / pitRateHz;
  const int64_t seconds = (hundredths + 50) / 100 % (hundredthsPerDay / 100);
  const int hours = static_cast<int>(seconds / 3600);
  const int minutes = static_cast<int>(seconds / 60 % 60);
  const int secs = static_cast<int>(seconds % 60);
  std::string text = "00:00:00";  // fits the small-string buffer
  text[0] = static_cast<char>('0' + hours / 10);
  text[1] = static_cast<char>('0' + hours % 10);
  text[3] = static_cast<char>('0' + minutes / 10);
  text[4] = static_cast<char>('0' + minutes % 10);
  text[6] = static_cast<char>('0' + secs / 10);
  text[7] = static_cast<char>('0' + secs % 10);
  return text;
}

struct Reading {
  int64_t ticks = -1;  // none yet
  std::string text;
};
Reading lastReading;

}  // namespace

void StartClock(int hours, int minutes, int seconds, int hundredths) {
  const int64_t total = ((int64_t{hours} * 60 + minutes) * 60 + seconds) * 100 + hundredths;
  SetTicks(TicksAt((total % hundredthsPerDay + hundredthsPerDay) % hundredthsPerDay));
}

int64_t ClockTicks() {
  const int64_t elapsed = NowCounts() / biosTickCounts - timeOfDay.setAtCounts / biosTickCounts;
  return (timeOfDay.ticksAtSet + elapsed) % biosTicksPerDay;
}

std::string ReadClock() {
  Spend(Service::readClock);
  // The reading is a function of the tick count alone, which moves on once a tick while the
  // play loop reads the clock every pass, so the text of the last count read is kept.
  const int64_t ticks = ClockTicks();
  if (ticks != lastReading.ticks) {
    lastReading.ticks = ticks;
    lastReading.text = ReadingAt(ticks);
  }
  return lastReading.text;
}

void SetClock(std::string_view time) {
  std::string_view rest = time;
  int hours = 0, minutes = 0, seconds = 0;
  if (!ReadField(rest, hours, false) || !ReadField(rest, minutes, false) ||
      !ReadField(rest, seconds, true) || hours > 23 || minutes > 59 || seconds > 59) {
    FatalError("Illegal function call", "SetClock");
  }
  Spend(Service::setClock);
  SetTicks(TicksAt(((int64_t{hours} * 60 + minutes) * 60 + seconds) * 100));

  Report(EventNow(DeviceEvent::Kind::clockSet));
}
