// SPDX-License-Identifier: GPL-2.0-or-later
// The nebula: every pixel of the field from the two already painted above and to its left, plus
// noise, so the field settles around colours 7 and 8 and starts dark at the top and left edges.
#include <cstdint>

#include "devices/screen.h"
#include "devices/timing.h"
#include "game/game.h"

// The game's colour is RoundToInt((sum + noise * 3.75) / 2.25) in extended precision, for a sum
// of two neighbours from -2 to 30 and noise = k / 2^24 from Random (k a 24-bit integer). It is
// exactly
//
//   colour + 1 = ((4 sum + 9 + u) * 7282) >> 16,   u = (15 k + 9 * 2^23) >> 24,
//
// which is all integer work and needs neither the extended unit nor a rounding mode:
//
// 1. The extended quotient rounds like the exact one. noise * 3.75 = 15 k / 2^26 and
//    sum + 15 k / 2^26 = N / 2^26 with N = 2^26 sum + 15 k, |N| < 2^32, both exact in 64 bits.
//    2.25 is 9 / 4, so the exact quotient is q = N / (9 * 2^24), below 16 in size; the extended
//    one is q correctly rounded to 64 bits, within 2^-61 of q. For a half-integer h = m + 1/2,
//    q - h = (2 N - 9 * 2^24 (2 m + 1)) / (18 * 2^24) with a whole numerator, so q is either h
//    itself (exact in extended too) or at least 1 / (18 * 2^24) from it, far more than 2^-61.
//    Either way both lie on the same side of every half-integer and round to the same whole.
// 2. Ties go up, which here is always to the even neighbour. q = (4 sum + 15 r) / 9 with
//    r = k / 2^24 is a half-integer only if 15 r is one, that is 15 k = odd * 2^23, and with
//    k < 2^24 only k = 2^23 does it (15 r = 7.5). Then 4 sum + 3 must be a multiple of 9: sums
//    6, 15 and 24, giving 3.5, 7.5 and 11.5, whose even neighbours 4, 8 and 12 lie above.
// 3. So colour = floor(q + 1/2) = floor((4 sum + 15 r + 9/2) / 9). For a whole A and a real w,
//    floor((A + w) / 9) = floor((A + floor w) / 9), and floor(15 r + 9/2) is u above, a whole
//    number from 4 to 19. Adding 9 on both sides keeps the numerator 4 sum + 9 + u positive
//    (5 to 148) even at the corner where both neighbours read -1 and the colour can be -1.
// 4. 7282 is (2^16 + 2) / 9, so n * 7282 / 2^16 = n / 9 + 2 n / (9 * 2^16); the excess reaches
//    the next whole number only when n / 9 is at most 1/9 below it and 2 n >= 2^16, that is for
//    n >= 32768. The numerator stays below 149, so the shift is floor(n / 9).
// tests/game/backdrop_test.cpp checks the form against the extended expression for every sum
// and every k.
namespace {

// The colour + 1 of the form above, from (above + 1) + (left + 1), which is never negative, and
// the draw's 24 bits.
inline int ColourPlusOne(int sumPlusTwo, uint32_t k) {
  const int u = static_cast<int>((uint64_t{15} * k + (uint64_t{9} << 23)) >> 24);
  return ((4 * sumPlusTwo + 1 + u) * 7282) >> 16;
}

// One point of the nebula the game's way, through the services: the reads, the draw, the
// rounding and the write, each charged as it happens. Used for the point that meets a sync
// point, so the host sees the screen, the random state and the clock as they are at that instant.
void PaintPoint(Single x, Single y) {
  const int16_t above = ReadPixel(x, y - 1);
  const int16_t left = ReadPixel(x - 1, y);
  const int16_t s = int16_t(above + left);
  const int16_t colour = NebulaColour(s, Random());
  SetPixel(x, y, colour);
}

// Emulated time of one point: two reads, a draw, a rounding and a write.
int64_t PointSub() {
  const auto cost = [](Service service) { return machine.costSub[static_cast<int>(service)]; };
  return 2 * cost(Service::readPixel) + cost(Service::random) + cost(Service::roundToInt) +
         cost(Service::setPixel);
}

// How many whole points from now end before the next sync point. Within them no service meets a
// sync point, so they can be painted without the machine and charged at once.
int64_t PointsBeforeSync(int64_t pointSub) {
  const int64_t room = machine.nextFrameSub - 1 - machine.nowSub;
  return room < 0 ? 0 : room / pointSub;
}

// Points y to y + count - 1 of column x, with the same reads, draws and writes as PaintPoint
// but on the screen's bytes directly, the generator's state and the clock kept in registers.
// The neighbour above is the colour just computed, except in the column beyond the right edge,
// where every read gives -1 and nothing is drawn: there, and in the row below the bottom edge,
// a point only takes its draw.
void PaintQuickly(int x, int y, int count, int64_t pointSub) {
  uint32_t state = randomGenerator.state;
  const auto draw = [&state] {
    state = static_cast<uint32_t>((uint64_t{state} * 0xFD43FD + 0xC39EC3) & 0xFFFFFF);
    return state;
  };
  const int end = y + count;
  if (x < screenWidth) {
    uint8_t* pixel = screen.pixels.data() + y * screenWidth + x;
    int abovePlusOne = PixelAt(x, y - 1) + 1;
    const int lastOnScreen = end < screenHeight ? end : screenHeight;
    MarkRowsChanged(y, lastOnScreen - 1);
    for (int row = y; row < lastOnScreen; ++row) {
      const int leftPlusOne = x == 0 ? 0 : pixel[-1] + 1;
      abovePlusOne = ColourPlusOne(abovePlusOne + leftPlusOne, draw());
      *pixel = static_cast<uint8_t>(abovePlusOne - 1);
      pixel += screenWidth;
    }
    if (end > screenHeight) draw();
  } else {
    for (int row = y; row < end; ++row)
      draw();
  }
  randomGenerator.state = state;
  randomGenerator.draws += static_cast<uint64_t>(count);
  machine.nowSub += count * pointSub;
}

}  // namespace

int16_t NebulaColour(int16_t sum, Single noise) {
  const uint32_t k = static_cast<uint32_t>(noise * 16777216.0f);  // exact: noise is k / 2^24
  return RoundToIntOfWhole(int16_t(ColourPlusOne(sum + 2, k) - 1));
}

void DrawBackdrop() {
  // One column beyond the right edge and one row below the bottom are computed too: their reads
  // give -1 and their pixels are not drawn, but each still takes its Random value, and the
  // sequence of every later draw depends on that. Columns 0 to 640, rows 16 to 480, in the
  // order the game's loops of singles take them.
  for (int x = 0; x <= screenWidth; ++x) {
    int y = 16;
    while (y <= screenHeight) {
      const int64_t pointSub = PointSub();
      const int64_t before = PointsBeforeSync(pointSub);
      const int count =
          before < screenHeight + 1 - y ? static_cast<int>(before) : screenHeight + 1 - y;
      PaintQuickly(x, y, count, pointSub);
      y += count;
      if (y <= screenHeight) {
        PaintPoint(Single(x), Single(y));
        ++y;
      }
    }
  }
}
