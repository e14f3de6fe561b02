// SPDX-License-Identifier: GPL-2.0-or-later
// The nebula's field a wavefront at a time, each lane's generator started at its own column's
// first draw, a jump ahead in the one sequence: the portable form, the strips of the others
// (game/backdrop_field_strip.h), and the choice of form.
#include "game/backdrop_field.h"

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "game/backdrop_field_strip.h"

namespace nebula {
namespace {

// The numerator of a colour stays below 149, where * 57 >> 9 is the whole ninth (57 * 9 is
// 2^9 + 1, so the excess n / (9 * 2^9) reaches a whole number only from n = 512).
constexpr bool NinthsHold() {
  for (int n = 0; n < 149; ++n)
    if (((n * 57) >> 9) != n / 9) return false;
  return 4 * 32 + NebulaNoisePlusOne(drawMask) < 149;
}
static_assert(NinthsHold());

// state -> multiplier * state + increment, the generator's steps taken together. Kept modulo
// 2^32, which agrees with the generator's 2^24 in the low 24 bits.
struct Jump {
  uint32_t multiplier = 1;
  uint32_t increment = 0;
};

constexpr Jump Then(Jump first, Jump second) {
  return {second.multiplier * first.multiplier,
          second.multiplier * first.increment + second.increment};
}

constexpr uint32_t Apply(Jump jump, uint32_t state) {
  return jump.multiplier * state + jump.increment;
}

constexpr Jump JumpOf(uint32_t draws) {
  Jump result;
  Jump power{drawMultiplier, drawIncrement};
  for (; draws != 0; draws >>= 1) {
    if (draws & 1) result = Then(result, power);
    power = Then(power, power);
  }
  return result;
}

// Plain C++ for every machine, for scalar machines above all (the browser's among them): a
// wavefront of four lanes held in registers, enough to overlap the points' chains, each lane's
// generator advancing only while the lane paints, each point written straight into its strip.
// Copies of each strip's rows as the columns before the next one come at the end.
void PaintPortable(const uint8_t* rowAbove, uint32_t state, uint8_t* field) {
  constexpr int lanes = 4;
  for (int x0 = 0; x0 < nebulaColumns; x0 += lanes) {
    uint32_t states[lanes];
    int last[lanes];
    uint8_t* columns[lanes];
    for (int i = 0; i < lanes; ++i) {
      states[i] = Apply(JumpOf((x0 + i) * nebulaPointsPerColumn), state);
      last[i] = rowAbove[x0 + i] + 1;
      columns[i] = field + NebulaFieldAt(x0 + i, 0);
    }
    const uint8_t* const left = x0 > 0 ? field + NebulaFieldAt(x0 - 1, 0) : nullptr;
    // Lane i paints row y at step y + i; lanes are taken from the last so that lane i still
    // finds lane i - 1's point of the step before.
    const auto paint = [&](int i, int y) {
      states[i] = states[i] * drawMultiplier + drawIncrement;
      const int beside = i > 0             ? last[i - 1]
                         : left != nullptr ? left[y * nebulaStripRowBytes] + 1
                                           : 0;
      last[i] = NebulaColourPlusOne(last[i] + beside, states[i] & drawMask);
      columns[i][y * nebulaStripRowBytes] = static_cast<uint8_t>(last[i] - 1);
    };
    for (int t = 0; t < lanes - 1; ++t) {
      for (int i = t; i >= 0; --i)
        paint(i, t - i);
    }
    for (int t = lanes - 1; t < nebulaRows; ++t) {
      for (int i = lanes - 1; i >= 0; --i)
        paint(i, t - i);
    }
    for (int t = nebulaRows; t < nebulaRows + lanes - 1; ++t) {
      for (int i = lanes - 1; i > t - nebulaRows; --i)
        paint(i, t - i);
    }
  }
  for (int x = nebulaStripColumns; x < nebulaColumns; x += nebulaStripColumns) {
    for (int y = 0; y < nebulaRows; ++y) {
      std::memcpy(field + NebulaFieldAt(x, y) - nebulaStripColumns,
                  field + NebulaFieldAt(x - nebulaStripColumns, y), nebulaStripColumns);
    }
  }
}

// The forms of game/backdrop_field_strip.h, `paintSteps` and `writeRows` one strip at a time.
[[maybe_unused]] void PaintInStrips(void (*paintSteps)(Strip&),
                                    void (*writeRows)(const Strip&, int, uint8_t*),
                                    const uint8_t* rowAbove, uint32_t state, uint8_t* field) {
  constexpr int lanes = stripLanes;
  Strip strip;
  // Lane i's first point is the strip's point 465 i, and it starts i steps late.
  for (int i = 0; i < lanes; ++i)
    strip.states[i] = Apply(JumpOf(i * (nebulaPointsPerColumn - 1)), state);
  constexpr Jump nextStrip = JumpOf(lanes * nebulaPointsPerColumn);
  for (int x0 = 0; x0 < nebulaColumns; x0 += lanes) {
    for (int i = 0; i < lanes; ++i)
      strip.above[i] = static_cast<uint16_t>(rowAbove[x0 + i] + 1);
    for (int t = 0; t < Strip::steps; ++t) {
      const bool inField = x0 > 0 && t < nebulaRows;
      strip.left[t] = static_cast<uint16_t>(inField ? field[NebulaFieldAt(x0 - 1, t)] + 1 : 0);
    }
    paintSteps(strip);
    writeRows(strip, x0, field);
    for (uint32_t& laneState : strip.states)
      laneState = Apply(nextStrip, laneState);
  }
}

}  // namespace
}  // namespace nebula

bool NebulaFormRuns(NebulaForm form) {
  switch (form) {
    case NebulaForm::portable:
      return true;
#if defined(__x86_64__)
    case NebulaForm::sse2:
      return true;
    case NebulaForm::avx2:
      return nebula::HasAvx2();
#elif defined(__aarch64__)
    case NebulaForm::neon:
      return true;
#endif
    default:
      return false;
  }
}

NebulaForm FastestNebulaForm() {
  static const NebulaForm fastest = [] {
    for (const NebulaForm form : {NebulaForm::avx2, NebulaForm::sse2, NebulaForm::neon})
      if (NebulaFormRuns(form)) return form;
    return NebulaForm::portable;
  }();
  return fastest;
}

const char* NebulaFormName(NebulaForm form) {
  switch (form) {
    case NebulaForm::portable:
      return "portable";
    case NebulaForm::sse2:
      return "sse2";
    case NebulaForm::avx2:
      return "avx2";
    case NebulaForm::neon:
      return "neon";
  }
  return "?";
}

void PaintNebulaField(NebulaForm form, const uint8_t* rowAbove, uint32_t randomState,
                      uint8_t* field) {
  switch (form) {
#if defined(__x86_64__)
    case NebulaForm::sse2:
      nebula::PaintInStrips(nebula::PaintStepsSse2, nebula::WriteRowsSse2, rowAbove, randomState,
                            field);
      return;
    case NebulaForm::avx2:
      nebula::PaintInStrips(nebula::PaintStepsAvx2, nebula::WriteRowsAvx2, rowAbove, randomState,
                            field);
      return;
#elif defined(__aarch64__)
    case NebulaForm::neon:
      nebula::PaintInStrips(nebula::PaintStepsNeon, nebula::WriteRowsNeon, rowAbove, randomState,
                            field);
      return;
#endif
    default:
      nebula::PaintPortable(rowAbove, randomState, field);
      return;
  }
}

uint32_t RandomStateAfter(uint32_t state, uint32_t draws) {
  return nebula::Apply(nebula::JumpOf(draws), state) & nebula::drawMask;
}
