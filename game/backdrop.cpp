// The nebula: every pixel of the field from the two already painted above and to its left, plus
// noise, so the field settles around colours 7 and 8 and starts dark at the top and left edges.
#include <array>

#include "devices/screen.h"
#include "game/game.h"

namespace {

// The game's colour is RoundToInt((sum + noise * 3.75) / 2.25) in extended precision, for a sum
// of two neighbours from -2 to 30 and noise = k / 2^24 from Random (k a 24-bit integer).
//
// The numerator is exact: sum + 15 k / 2^26 = N / 2^26 with N = 2^26 sum + 15 k, |N| < 2^32.
// The exact quotient is N / (9 * 2^24). The extended quotient is that, correctly rounded to 64
// bits, so it lies within 2^-60 of it (the quotient stays below 16). A half-integer h has
// 2 N - 9 * 2^24 * (2 m + 1) as the numerator of quotient - h over 18 * 2^24, so the exact
// quotient is either exactly h (then the extended one is exact too) or at least 1 / (18 * 2^24)
// from it, far more than the 2^-60. Both therefore round to the same whole number, ties to
// even, and that whole number is a step function of k for each sum, with at most two steps
// (the quotient spans 15/9 < 2 as k runs over 24 bits). The steps are worked out below from
// the exact ratio, in integers.
constexpr int64_t kSpan = int64_t{1} << 24;
constexpr int64_t denominator = int64_t{9} << 24;

constexpr int64_t Numerator(int sum, int64_t k) {
  return int64_t{sum} * (int64_t{1} << 26) + 15 * k;
}

// Nearest whole number of numerator / denominator, ties to even.
constexpr int64_t NearestOfRatio(int64_t numerator) {
  int64_t quotient = numerator / denominator;
  int64_t remainder = numerator % denominator;
  if (remainder < 0) {  // division truncates; floor it
    remainder += denominator;
    --quotient;
  }
  if (2 * remainder > denominator || (2 * remainder == denominator && quotient % 2 != 0)) {
    ++quotient;
  }
  return quotient;
}

struct NebulaSteps {
  int16_t colour;  // at k = 0
  int32_t first;   // the least k from which the colour is one more (kSpan: none)
  int32_t second;  // the least k from which it is two more (kSpan: none)
};

constexpr int minSum = -2, maxSum = 30;

// The least k in [0, kSpan] whose colour for `sum` reaches `colour` (the colour grows with k).
constexpr int32_t FirstReaching(int sum, int64_t colour) {
  int64_t low = 0, high = kSpan;
  while (low < high) {
    const int64_t middle = (low + high) / 2;
    if (NearestOfRatio(Numerator(sum, middle)) >= colour) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  return static_cast<int32_t>(low);
}

constexpr std::array<NebulaSteps, maxSum - minSum + 1> nebulaSteps = [] {
  std::array<NebulaSteps, maxSum - minSum + 1> steps{};
  for (int sum = minSum; sum <= maxSum; ++sum) {
    const int64_t colour = NearestOfRatio(Numerator(sum, 0));
    steps[sum - minSum] = {static_cast<int16_t>(colour), FirstReaching(sum, colour + 1),
                           FirstReaching(sum, colour + 2)};
  }
  return steps;
}();

static_assert(nebulaSteps[6 - minSum].first == kSpan / 2, "3.5 rounds to the even 4");

}  // namespace

int16_t NebulaColour(int16_t sum, Single noise) {
  const NebulaSteps& steps = nebulaSteps[sum - minSum];
  const int32_t k = static_cast<int32_t>(noise * 16777216.0f);  // exact: noise is k / 2^24
  return RoundToIntOfWhole(int16_t(steps.colour + (k >= steps.first) + (k >= steps.second)));
}

void DrawBackdrop() {
  // One column beyond the right edge and one row below the bottom are computed too: their reads
  // give -1 and their pixels are not drawn, but each still takes its Random value, and the
  // sequence of every later draw depends on that.
  for (Single x = 0; x <= 640; x = x + 1) {
    for (Single y = 16; y <= 480; y = y + 1) {
      const int16_t above = ReadPixel(x, y - 1);
      const int16_t left = ReadPixel(x - 1, y);
      const int16_t s = int16_t(above + left);
      const int16_t colour = NebulaColour(s, Random());
      SetPixel(x, y, colour);
    }
  }
}
