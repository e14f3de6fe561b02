// SPDX-License-Identifier: GPL-2.0-or-later
// Moves every live shot one step: erase, move, end at the field's edge or at an orb, remove, or
// redraw. The only place that counts hits against orbs.
#include <cmath>
#include <cstdlib>

#include "devices/screen.h"
#include "devices/text.h"
#include "game/game.h"
#include "game/state.h"

namespace {

// Whether the distance Single(Power(Power(x - orb.x, 2) + Power(y - orb.y, 2), 0.5)) of the
// shot from the orb lies below 6; the caller charges its three powers. A difference in double
// is the exact one rounded once, so one of 7 or more means an exact difference above 6.9, whose
// extended square, and so the sum, is above 36: no hit, known without the squares. Most orbs
// are that far from most shots. The squares are Power's own (the product of the difference
// with itself); the root of a sum of 36 or more is 6 or more, and the root of 0 is 0.
bool WithinSix(const Shot& shot, const Orb& orb) {
  if (std::abs(double{shot.x} - orb.x) >= 7 || std::abs(double{shot.y} - orb.y) >= 7) return false;
  const Extended differenceX = Extended(shot.x) - orb.x;
  const Extended differenceY = Extended(shot.y) - orb.y;
  const Extended sum = differenceX * differenceX + differenceY * differenceY;
  if (sum >= 36) return false;
  if (sum == 0) return true;
  return Single(SquareRoot(sum)) < 6;
}

}  // namespace

void UpdateShots() {
  if (game.lastShot < 0) return;

  // The walk re-reads lastShot at every slot, since a removal lowers it.
  for (int16_t i = 0; i <= game.lastShot; i = int16_t(i + 1)) {
    Shot& shot = game.shots[i];
    const int slot = 8 * i;

    PutBlock(Single(Extended(shot.x) - 1), Single(Extended(shot.y) - 1), game.shotBackdrops, slot);

    // The divisor is smallest with 16 live shots, so that many shots fly fastest; it is taken on
    // the current count, so shots after a removal in this call already use the lowered one.
    const int16_t divisor = int16_t(std::abs(game.lastShot - 15) * 2 + 2);
    shot.x = Single(Extended(shot.x) + Extended(shot.dx) / divisor);
    shot.y = Single(Extended(shot.y) + Extended(shot.dy) / divisor);

    if (Extended(shot.x) - 1 < 0) shot.life = 0;
    if (Extended(shot.y) - 1 < 16) shot.life = 0;
    if (Extended(shot.x) + 1 > 639) shot.life = 0;
    if (Extended(shot.y) + 1 > 479) shot.life = 0;

    // Runs even for a shot that just left the field, and counts hits on an orb already
    // destroyed: its hit points go on falling until RespawnOrbs re-creates it. Every orb looked
    // at costs the three powers of its distance. They are charged at once, before the hit
    // changes anything: a sync point among them sees the same machine at its own instant as
    // if each orb were charged in turn, and the walk over the orbs makes no call that reaches
    // one (in the browser such a call costs every pass of the walk a check for a suspension).
    int16_t hit = 0;
    while (hit < orbCount && !WithinSix(shot, game.orbs[hit]))
      hit = int16_t(hit + 1);
    ChargePower(3 * (hit < orbCount ? hit + 1 : orbCount));
    if (hit < orbCount) {
      shot.life = 0;
      game.orbs[hit].hitPoints = int16_t(game.orbs[hit].hitPoints - 1);
      MoveCursor(1, 9);
      PrintNumber(hit);
    }

    if (shot.life < 1) {
      // The last live shot takes this slot with its saved square; it is not moved again in this
      // call, since the walk goes on with the next slot.
      const int last = game.lastShot;
      game.shots[i] = game.shots[last];
      for (int k = 0; k <= 7; ++k) {
        game.shotBackdrops[slot + k] = game.shotBackdrops[8 * last + k];
      }
      game.lastShot = int16_t(game.lastShot - 1);
    } else {
      SaveBlock(Single(Extended(shot.x) - 1), Single(Extended(shot.y) - 1),
                Single(Extended(shot.x) + 1), Single(Extended(shot.y) + 1), game.shotBackdrops,
                slot);
      // Radius 0 is the centre pixel alone, radius 1 the four beside it.
      for (Single r = 0; r <= 1; r = r + 1) {
        DrawCircle(shot.x, shot.y, r, RoundToInt(Abs(Extended(r) - 1) * 2 + 10));
      }
    }
  }
}
