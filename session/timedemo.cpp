// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/timedemo.h"

#include <cstdio>

#include "devices/timing.h"
#include "session/text_file.h"

std::string TimedemoFigures(std::string_view name, double wallSeconds) {
  const double emulated = SecondsOf(NowCounts());
  const double passes = static_cast<double>(machine.pollKeyCalls);
  char figures[160];
  std::snprintf(figures, sizeof figures,
                ": %.3f emulated s in %.3f wall s, %.1f times real time, %.0f passes per second",
                emulated, wallSeconds, wallSeconds > 0 ? emulated / wallSeconds : 0.0,
                wallSeconds > 0 ? passes / wallSeconds : 0.0);
  return Printable(name) + figures;
}
