// SPDX-License-Identifier: GPL-2.0-or-later
// The nebula: every pixel of the field from the two already painted above and to its left, plus
// noise, so the field settles around colours 7 and 8 and starts dark at the top and left edges.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devices/screen.h"
#include "devices/timing.h"
#include "game/backdrop_field.h"
#include "game/game.h"

// The game's colour is RoundToInt((sum + noise * 3.75) / 2.25) in extended precision, for a sum
// of two neighbours from -2 to 30 and noise = k / 2^24 from Random (k a 24-bit integer). It is
// exactly
//
//   colour + 1 = ((4 sum + 9 + u) * 57) >> 9,   u = (15 k + 9 * 2^23) >> 24,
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
// 4. 57 is (2^9 + 1) / 9, so n * 57 / 2^9 = n / 9 + n / (9 * 2^9); the excess reaches the next
//    whole number only when n / 9 is at most 1/9 below it and n >= 2^9. The numerator stays
//    below 149, so the shift is floor(n / 9).
// game/backdrop_field.h keeps the form (with 4 sum + 9 as 4 (sum + 2) + 1, the 1 taken into u)
// for the whole field; tests/game/backdrop_test.cpp checks it against the extended expression
// for every sum and every k.
//
// The field is a function of the screen's row 15 and the generator's state as the call starts:
// it is worked out at once (game/backdrop_field.h), then shown on the screen in the pieces that
// fall between two sync points, with the draws and the time of each piece taken at once. The
// point that meets a sync point goes through the services, so a host sees the screen, the
// generator and the clock exactly as they are at that instant of the game's own loops.
namespace {

// The field as it will be shown, laid out as game/backdrop_field.h says.
std::array<uint8_t, nebulaFieldBytes> field;

// One point of the nebula the game's way, through the services: the reads, the draw, the
// rounding and the write, each charged as it happens.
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
// sync point, so they can be shown without the machine and charged at once.
int64_t PointsBeforeSync(int64_t pointSub) {
  const int64_t room = machine.nextFrameSub - 1 - machine.nowSub;
  return room < 0 ? 0 : room / pointSub;
}

// 16 bytes from each of `rows` rows of a field strip, from `source` on, to as many screen
// rows from `target` on, the last row first if `upwards`. Four rows at a time, as the copy is
// most of the work of showing the field.
template <bool upwards>
void CopyRows16(uint8_t* target, const uint8_t* source, int rows) {
  constexpr ptrdiff_t targetStep = upwards ? -screenWidth : screenWidth;
  constexpr ptrdiff_t sourceStep = upwards ? -nebulaStripRowBytes : nebulaStripRowBytes;
  if (upwards) {
    target += (rows - 1) * screenWidth;
    source += (rows - 1) * nebulaStripRowBytes;
  }
  int y = 0;
  for (; y + 4 <= rows; y += 4, target += 4 * targetStep, source += 4 * sourceStep) {
    for (int k = 0; k < 4; ++k)
      std::memcpy(target + k * targetStep, source + k * sourceStep, 16);
  }
  for (; y < rows; ++y, target += targetStep, source += sourceStep)
    std::memcpy(target, source, 16);
}

// Columns `from` to `to` of field rows `top` to `bottom - 1` onto the screen. Runs ending at
// column 15 or further are copied as the 16 columns ending at `to` (and before them, 16 at a
// time, down to `from`): columns before `from` are points already shown, so writing them again
// changes nothing a host can see, and 16 bytes side by side is how the field holds them.
void ShowRuns(int top, int bottom, int from, int to, bool upwards) {
  if (from > to || top >= bottom) return;
  MarkRowsChanged(16 + top, 16 + bottom - 1);
  uint8_t* const screenRows = screen.pixels.data() + (16 + top) * screenWidth;
  if (to < 15) {
    for (int y = top; y < bottom; ++y) {
      std::memcpy(screenRows + (y - top) * screenWidth + from,
                  field.data() + NebulaFieldAt(from, y), static_cast<size_t>(to - from + 1));
    }
    return;
  }
  for (int end = to;; end -= 16) {
    end = std::max(end, 15);
    const int at = end - 15;
    uint8_t* const target = screenRows + at;
    const uint8_t* const source = field.data() + NebulaFieldAt(end, top) - 15;
    if (upwards) {
      CopyRows16<true>(target, source, bottom - top);
    } else {
      CopyRows16<false>(target, source, bottom - top);
    }
    if (at <= from) break;
  }
}

// Points `first` to `first + count - 1` in painting order (465 to a column), none of which meets
// a sync point: shown, their draws taken and their time charged. Field row y holds them from
// column x0 on if y is at or below the first point's row, else from x0 + 1, and up to column x1
// if y is above the row that follows the last point, else to x1 - 1. Taking the rows upwards
// every other time finds more of the screen's rows still in the cache from the time before.
void ShowPoints(int64_t first, int64_t count, int64_t pointSub, bool upwards) {
  if (count == 0) return;
  const int64_t end = first + count;
  const int x0 = static_cast<int>(first / nebulaPointsPerColumn);
  const int y0 = static_cast<int>(first % nebulaPointsPerColumn);
  const int x1 = static_cast<int>(end / nebulaPointsPerColumn);
  const int y1 = static_cast<int>(end % nebulaPointsPerColumn);
  const int lastColumn = screenWidth - 1;
  const int top = std::min(std::min(y0, y1), nebulaRows);
  const int bottom = std::min(std::max(y0, y1), nebulaRows);
  const auto aboveTop = [&] { ShowRuns(0, top, x0 + 1, std::min(x1, lastColumn), upwards); };
  const auto belowBottom = [&] {
    ShowRuns(bottom, nebulaRows, x0, std::min(x1 - 1, lastColumn), upwards);
  };
  if (upwards) {
    belowBottom();
  } else {
    aboveTop();
  }
  if (y0 < y1) {
    ShowRuns(top, bottom, x0, std::min(x1, lastColumn), upwards);
  } else {
    ShowRuns(top, bottom, x0 + 1, std::min(x1 - 1, lastColumn), upwards);
  }
  if (upwards) {
    aboveTop();
  } else {
    belowBottom();
  }
  randomGenerator.state = RandomStateAfter(randomGenerator.state, static_cast<uint32_t>(count));
  randomGenerator.draws += static_cast<uint64_t>(count);
  machine.nowSub += count * pointSub;
}

}  // namespace

int16_t NebulaColour(int16_t sum, Single noise) {
  const uint32_t k = static_cast<uint32_t>(noise * 16777216.0f);  // exact: noise is k / 2^24
  return RoundToIntOfWhole(int16_t(NebulaColourPlusOne(sum + 2, k) - 1));
}

void DrawBackdrop() {
  // One column beyond the right edge and one row below the bottom are computed too: their reads
  // give -1 and their pixels are not drawn, but each still takes its Random value, and the
  // sequence of every later draw depends on that. Columns 0 to 640, rows 16 to 480, in the
  // order the game's loops of singles take them.
  PaintNebulaField(FastestNebulaForm(), screen.pixels.data() + 15 * screenWidth,
                   randomGenerator.state, field.data());
  int64_t point = 0;
  bool upwards = false;
  while (point < nebulaPoints) {
    const int64_t pointSub = PointSub();
    const int64_t count = std::min(PointsBeforeSync(pointSub), nebulaPoints - point);
    ShowPoints(point, count, pointSub, upwards);
    upwards = !upwards;
    point += count;
    if (point < nebulaPoints) {
      const int x = static_cast<int>(point / nebulaPointsPerColumn);
      const int y = 16 + static_cast<int>(point % nebulaPointsPerColumn);
      PaintPoint(Single(x), Single(y));
      ++point;
    }
  }
}
