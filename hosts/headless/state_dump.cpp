// SPDX-License-Identifier: GPL-2.0-or-later
// Writing the dump by hand keeps the field order fixed, so two dumps of one state are equal
// byte for byte.
#include "hosts/headless/state_dump.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "devices/clock.h"
#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "game/state.h"
#include "session/capture/digest.h"
#include "session/capture/output_file.h"

namespace {

// JSON has no infinities or NaN: those are written as strings.
std::string SingleJson(Single v) {
  if (std::isnan(v)) return "\"nan\"";
  if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  return text;
}

void Append(std::string* out, const char* format, auto... values) {
  char text[256];
  std::snprintf(text, sizeof text, format, values...);
  *out += text;
}

}  // namespace

std::string StateJson() {
  std::string out = "{\n";
  Append(&out, "  \"nowCounts\": %" PRId64 ",\n", NowCounts());
  Append(&out, "  \"nowSeconds\": %.6f,\n", SecondsOf(NowCounts()));
  Append(&out, "  \"frame\": %" PRId64 ",\n", machine.frameNumber);
  Append(&out, "  \"pollKeyCalls\": %" PRIu64 ",\n", machine.pollKeyCalls);
  Append(&out, "  \"clockTicks\": %" PRId64 ",\n", ClockTicks());
  Append(&out, "  \"keysWaiting\": %d,\n", KeysWaiting());
  Append(&out, "  \"energy\": %" PRId32 ",\n", game.energy);
  Append(&out, "  \"fireReady\": %d,\n", game.fireReady);
  Append(&out, "  \"lastShot\": %d,\n", game.lastShot);
  out += "  \"ship\": {\"x\": " + SingleJson(game.shipX) + ", \"y\": " + SingleJson(game.shipY) +
         ", \"heading\": " + SingleJson(game.shipHeading) + "},\n";
  out += "  \"prevShip\": {\"x\": " + SingleJson(game.prevShipX) +
         ", \"y\": " + SingleJson(game.prevShipY) +
         ", \"heading\": " + SingleJson(game.prevShipHeading) + "},\n";
  out += "  \"flamePhaseA\": " + SingleJson(game.flamePhaseA) + ",\n";
  out += "  \"flamePhaseB\": " + SingleJson(game.flamePhaseB) + ",\n";
  out += "  \"orbs\": [";
  for (int i = 0; i < orbCount; ++i) {
    const Orb& orb = game.orbs[i];
    Append(&out, "%s\n    {\"x\": %d, \"y\": %d, \"hitPoints\": %d}", i == 0 ? "" : ",", orb.x,
           orb.y, orb.hitPoints);
  }
  out += "\n  ],\n  \"shots\": [";
  bool first = true;
  for (int i = 0; i <= game.lastShot && i < shotSlots; ++i) {
    const Shot& shot = game.shots[i];
    if (shot.life <= 0) continue;
    Append(&out, "%s\n    {\"slot\": %d, ", first ? "" : ",", i);
    out += "\"x\": " + SingleJson(shot.x) + ", \"y\": " + SingleJson(shot.y) +
           ", \"dx\": " + SingleJson(shot.dx) + ", \"dy\": " + SingleJson(shot.dy) +
           ", \"heading\": " + SingleJson(shot.heading);
    Append(&out, ", \"life\": %d}", shot.life);
    first = false;
  }
  out += first ? "],\n" : "\n  ],\n";
  Append(&out, "  \"random\": {\"state\": %" PRIu32 ", \"draws\": %" PRIu64 "},\n",
         randomGenerator.state, randomGenerator.draws);
  out += "  \"palette\": [";
  for (int i = 0; i < 16; ++i) {
    const PaletteEntry& entry = screen.palette[i];
    Append(&out, "%s[%d, %d, %d]", i == 0 ? "" : ", ", entry.red, entry.green, entry.blue);
  }
  out += "],\n";
  Append(&out, "  \"cursor\": {\"row\": %d, \"column\": %d},\n", textGrid.row, textGrid.column);
  Append(&out, "  \"digest\": \"%016" PRIx64 "\"\n", CombinedDigest(TakeDigest()));
  out += "}\n";
  return out;
}

bool WriteStateJson(const std::string& path, std::string* error) {
  return WriteWholeFile(path, StateJson(), error);
}
