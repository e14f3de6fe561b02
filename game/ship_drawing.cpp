// SPDX-License-Identifier: GPL-2.0-or-later
// The player's ship: hull, two flame strips, dome and barrel, drawn at the current pose. It only
// draws; MoveShip and the set-up save and restore the square under it.
#include <cmath>

#include "devices/screen.h"
#include "game/game.h"
#include "game/state.h"
#include "game/strip_colour.h"

namespace {

// The sines and cosines of the heading h and of the side angle r, which every point of the hull
// takes anew, as the game's expressions do. Both angles stay the same for the whole ship, so the
// first point takes the four values and every later one pays for its four calls again.
struct ShipFrame {
  Extended h, r;
  bool known = false;
  Extended sineH = 0, sineR = 0, cosineH = 0, cosineR = 0;
};

// The charge of `count` more points whose values the caller holds.
void ChargeShipPoint(int count) {
  ChargeSine(2 * count);
  ChargeCosine(2 * count);
}

// A point of the ship frame (u along the heading, v across it) on the screen, summed the way the
// game sums it: the two products first, then the centre.
void ShipPoint(ShipFrame& f, Extended u, Extended v, Single& x, Single& y) {
  if (f.known) {
    ChargeShipPoint(1);
  } else {
    f.sineH = Sine(f.h);
    f.sineR = Sine(f.r);
    f.cosineH = Cosine(f.h);
    f.cosineR = Cosine(f.r);
    f.known = true;
  }
  x = Single((f.sineH * u + f.sineR * v) + game.shipX);
  y = Single((f.cosineH * u + f.cosineR * v) + game.shipY);
}

}  // namespace

void DrawShip() {
  const Extended h = game.shipHeading;

  // Hull and flame strips. The step 0.2 accumulates in single precision, so the pass meant for
  // a = -8 has a = -8.0000019 and takes the tail shade, and the one meant for a = 5 has
  // a = 4.9999948 and keeps the full shade; the last pass has a = 9.99999, not 10. Every pass
  // stores the side angle as a single, the same one each time.
  ShipFrame frame{h, Single(h + 1.57f)};
  const StripShades shadesA(game.flamePhaseA), shadesB(game.flamePhaseB);
  int pass = 0;
  for (Single a = -10; !(a > 10); a = Single(Extended(a) + 0.2f), ++pass) {
    const int16_t colourA = shadesA.Colour(pass, a);
    const int16_t colourB = shadesB.Colour(pass, a);

    Single x1, y1, x2, y2, x3, y3, x4, y4;
    ShipPoint(frame, a, 8, x1, y1);
    ShipPoint(frame, a, 5, x2, y2);
    DrawLine(x1, y1, x2, y2, colourA);
    ShipPoint(frame, a, -8, x3, y3);
    ShipPoint(frame, a, -5, x4, y4);
    DrawLine(x3, y3, x4, y4, colourB);

    Single hull = 13;
    if (a < -8) hull = Single(12 - (2 * Abs(Extended(a)) - 16));
    if (a > 5) hull = Single(12 - (2 * Abs(Extended(a)) - 10));
    // The hull line runs between the inner ends of the strips, which the game works out again:
    // the same points, paid for again.
    ChargeShipPoint(2);
    DrawLine(x2, y2, x4, y4, RoundToInt(hull));
  }

  // Dome: outlines only, so pixels between the rings keep the hull colour.
  for (Single b = 1; b <= 5; b = b + 1) {
    DrawCircle(game.shipX, game.shipY, b, RoundToInt(Abs(Extended(b) - 5) * 2 + 5));
  }

  // Barrel. Here the side angle is taken in full precision, not first stored as a single as in
  // the hull loop; 11.5 rounds to the even 12.
  for (Single b = -1; b <= 1; b = Single(Extended(b) + 0.5)) {
    const Single colour = Single(Abs(Abs(Extended(b)) - 1) * 3 + 10);
    const Single px = Single(Sine(h + 1.57f) * b);
    const Single py = Single(Cosine(h + 1.57f) * b);
    DrawLine(Single(Sine(h) * 2 + game.shipX + px), Single(Cosine(h) * 2 + game.shipY + py),
             Single(Sine(h) * 12 + game.shipX + px), Single(Cosine(h) * 12 + game.shipY + py),
             RoundToInt(colour));
  }
}
