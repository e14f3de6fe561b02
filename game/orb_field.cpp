// SPDX-License-Identifier: GPL-2.0-or-later
// The six orbs: re-creating the destroyed ones with a burst mark and a new place, and paying out
// the energy of each with its rising tone sweep.
#include <cmath>

#include "devices/screen.h"
#include "devices/speaker.h"
#include "game/game.h"
#include "game/state.h"

namespace {

// Re-creates one destroyed orb. Out of line: the play loop looks at the orbs at every pass and
// finds one destroyed only after a hit, and in the browser a function that can reach a sync
// point pays at every call for all the suspensions it might make, so the look stays small.
[[gnu::noinline]] void RespawnOrb(Orb& orb) {
  AwardEnergy();
  orb.hitPoints = RoundToInt(Floor(Extended(Random()) * 2) + 1);
  // The burst sets exactly the pixels of the orb's circles, dim centre to bright rim.
  for (Single r = 0; r <= 5; r = r + 1) {
    DrawCircle(orb.x, orb.y, r, RoundToInt(Extended(r) * 2 + 5));
  }
  // y reaches 483, below the screen: such an orb is drawn only in part, yet can be hit.
  orb.x = RoundToInt(Floor(Extended(Random()) * 639));
  orb.y = RoundToInt(Floor(Extended(Random()) * 463) + 21);
  for (Single r = 0; r <= 5; r = r + 1) {
    DrawCircle(orb.x, orb.y, r, RoundToInt(Abs(Extended(r) - 5) * 2 + 5));
  }
}

}  // namespace

void RespawnOrbs() {
  // Each re-created orb draws four random values, always in this order: award, hit points, x, y.
  for (int o = 0; o < orbCount; ++o) {
    if (game.orbs[o].hitPoints < 1) RespawnOrb(game.orbs[o]);
  }
}

void AwardEnergy() {
  // The 20 is added in 32-bit integers before the random part: 20 to 519 KW.
  game.energy = RoundToLong(Extended(game.energy + 20) + Floor(Extended(Random()) * 500));
  // Shots keep flying, and can hit orbs, while the sweep plays; the status line shows the new
  // total from the first tone on.
  for (Single t = 1; t <= 10; t = t + 1) {
    PlayTone(RoundToInt(Extended(t) * 1000), 0.5f);
    UpdateShots();
    ShowEnergy(17);
  }
}
