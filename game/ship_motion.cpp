// SPDX-License-Identifier: GPL-2.0-or-later
// Repaints the ship after its pose changed: holds it in the field, puts back the square under
// its old place, darkens the trail under its new place, saves that square and draws the ship.
#include "devices/screen.h"
#include "game/game.h"
#include "game/state.h"

void MoveShip() {
  // The 31 x 31 square around a centre inside these bounds stays on the screen below the
  // status row.
  if (game.shipX > 624) game.shipX = 624;
  if (game.shipY > 464) game.shipY = 464;
  if (game.shipX < 15) game.shipX = 15;
  if (game.shipY < 31) game.shipY = 31;

  PutBlock(Single(Extended(game.prevShipX) - 15), Single(Extended(game.prevShipY) - 15),
           game.shipBackdrop, 0);

  // Six trail points 5, 6 and 7 pixels to either side, under the flame strips. They go into the
  // square saved next, so they stay on the field when the ship moves on, darker at each repaint.
  // A colour k of 2 or more becomes k - 1 or k - 2; 1 becomes 0 only for a Random of exactly 0.
  const Extended r = Extended(game.shipHeading) + 1.57f;
  const Single p = Single(Sine(r));
  const Single q = Single(Cosine(r));
  for (Single f = 5; f <= 7; f = f + 1) {
    const Single x1 = Single(Extended(game.shipX) - Extended(f) * p);
    const Single y1 = Single(Extended(game.shipY) - Extended(f) * q);
    const Single c1 = Single((ReadPixel(x1, y1) - 1) - Extended(Random()));
    const Single x2 = Single(Extended(p) * f + game.shipX);
    const Single y2 = Single(Extended(q) * f + game.shipY);
    const Single c2 = Single((ReadPixel(x2, y2) - 1) - Extended(Random()));
    if (c1 >= 0) SetPixel(x1, y1, RoundToInt(c1));
    if (c2 >= 0) SetPixel(x2, y2, RoundToInt(c2));
  }

  SaveBlock(Single(Extended(game.shipX) - 15), Single(Extended(game.shipY) - 15),
            Single(Extended(game.shipX) + 15), Single(Extended(game.shipY) + 15), game.shipBackdrop,
            0);
  DrawShip();

  game.prevShipX = game.shipX;
  game.prevShipY = game.shipY;
  game.prevShipHeading = game.shipHeading;
  ShowEnergy(18);
}
