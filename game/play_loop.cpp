// SPDX-License-Identifier: GPL-2.0-or-later
// One game, pass after pass: a key, the energy clock, the orbs, the ship, the shots, and the
// two limits of a game. The loop has no pacing of its own; only the tone sweeps wait.
#include <string>
#include <string_view>

#include "devices/clock.h"
#include "devices/keyboard.h"
#include "devices/numbers.h"
#include "devices/speaker.h"
#include "devices/text.h"
#include "game/game.h"
#include "game/state.h"

namespace {

constexpr char escapeKey[] = "\x1b";
// The energy clock's reset, as SetClock takes it and ReadClock gives it back. A view of known
// length, so the test at every pass compares eight bytes in place.
constexpr std::string_view clockReset = "00:00:00";

// Ten rising tones, each paying 1 KW while the shots in flight move on, then the launch from
// the pose the ship had when the key arrived. Only the next clock tick allows another shot.
void FireShot() {
  for (Single t = 1; t <= 10; t = t + 1) {
    PlayTone(RoundToInt(Extended(t) * 100 + 6000), 0.2f);
    UpdateShots();
    game.energy = game.energy - 1;
    ShowEnergy(17);
  }

  const Single launchX = Single(game.shipX + Sine(game.shipHeading) * 10);
  const Single launchY = Single(game.shipY + Cosine(game.shipHeading) * 10);
  const Single stepX = Single(Sine(game.shipHeading) * 2);
  const Single stepY = Single(Cosine(game.shipHeading) * 2);
  LaunchShot(launchX, launchY, game.shipHeading, stepX, stepY);
  PlayTone(90, 1);
  game.fireReady = 0;
}

// What a pass of the play loop does with the key it read.
enum class PassKey { none, fire, escape, up, down, left, right };

// Reads this pass's key and tells what it asks for. Any other key is printed here: it lands
// wherever the last text left the cursor, row 2 after a status line, one row lower for each
// further such key. The key's text lives only in here: in WebAssembly every call made while an
// object with a destructor lives goes out through JavaScript (the way emscripten unwinds for
// exceptions), so the shot, the moves and the rest of the pass are made after it is gone.
PassKey TakePassKey() {
  const std::string key = PollKey();
  if (key.empty()) return PassKey::none;
  if (key == game.keyFire) return PassKey::fire;
  if (key == escapeKey) return PassKey::escape;
  if (key == game.keyUp) return PassKey::up;
  if (key == game.keyDown) return PassKey::down;
  if (key == game.keyLeft) return PassKey::left;
  if (key == game.keyRight) return PassKey::right;
  PrintText(key);
  return PassKey::none;
}

}  // namespace

void PlayLoop() {
  for (;;) {
    game.prevShipHeading = game.shipHeading;
    game.prevShipX = game.shipX;
    game.prevShipY = game.shipY;

    switch (TakePassKey()) {
      case PassKey::none:
        break;
      case PassKey::fire:
        if (game.fireReady == 1) FireShot();
        break;
      case PassKey::escape:
        return;
      case PassKey::up:
        game.shipX = Single(game.shipX + Sine(game.shipHeading) * 2);
        game.shipY = Single(game.shipY + Cosine(game.shipHeading) * 2);
        game.flamePhaseA = Single(Extended(game.flamePhaseA) - 0.7f);
        game.flamePhaseB = Single(Extended(game.flamePhaseB) - 0.7f);
        game.energy = game.energy - 1;
        break;
      case PassKey::down:
        game.shipX = Single(game.shipX - Sine(game.shipHeading) * 2);
        game.shipY = Single(game.shipY - Cosine(game.shipHeading) * 2);
        game.flamePhaseA = Single(Extended(game.flamePhaseA) + 0.7f);
        game.flamePhaseB = Single(Extended(game.flamePhaseB) + 0.7f);
        game.energy = game.energy - 1;
        break;
      case PassKey::left:
        game.shipHeading = Single(Extended(game.shipHeading) + 0.1f);
        game.flamePhaseA = Single(Extended(game.flamePhaseA) + 0.7f);
        game.flamePhaseB = Single(Extended(game.flamePhaseB) - 0.7f);
        game.energy = game.energy - 1;
        break;
      case PassKey::right:
        game.shipHeading = Single(Extended(game.shipHeading) - 0.1f);
        game.flamePhaseA = Single(Extended(game.flamePhaseA) - 0.7f);
        game.flamePhaseB = Single(Extended(game.flamePhaseB) + 0.7f);
        game.energy = game.energy - 1;
        break;
    }

    // The clock reads to the nearest second, so after the reset it moves on after half a
    // second: the energy clock ticks about every 0.55 s, not every second.
    if (ReadClock() != clockReset) {
      game.energy = game.energy - 1;
      SetClock(clockReset);
      ShowEnergy(36);
      game.fireReady = 1;
    }

    RespawnOrbs();

    // MoveShip makes the previous pose equal to the pose, so the ship is repainted at most once.
    if (game.shipX != game.prevShipX) MoveShip();
    if (game.shipY != game.prevShipY) MoveShip();
    if (game.shipHeading != game.prevShipHeading) MoveShip();

    UpdateShots();

    if (game.energy < 1) {
      ShowGameOver();
      return;
    }
    if (game.energy >= 4000) {
      ShowArrival();
      return;
    }
  }
}
