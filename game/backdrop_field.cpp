// SPDX-License-Identifier: GPL-2.0-or-later
// The nebula's field strip by strip (game/backdrop_field_strip.h), each lane's generator started
// at its own column's first draw, a jump ahead in the one sequence; the portable form, and the
// choice of form.
#include "game/backdrop_field.h"

#include <cstdint>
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

// Plain C++ for every machine, 16 lanes to a strip.
constexpr int portableLanes = 16;

void StepsPortable(Strip<portableLanes>& strip) {
  constexpr int lanes = portableLanes;
  uint32_t states[lanes];
  uint16_t last[lanes];
  for (int i = 0; i < lanes; ++i) {
    states[i] = strip.states[i];
    last[i] = strip.above[i];
  }
  for (int t = 0; t < Strip<lanes>::steps; ++t) {
    uint16_t next[lanes];
    for (int i = 0; i < lanes; ++i) {
      states[i] = states[i] * drawMultiplier + drawIncrement;
      const int beside = i == 0 ? strip.left[t] : last[i - 1];
      next[i] = static_cast<uint16_t>(NebulaColourPlusOne(last[i] + beside, states[i] & drawMask));
    }
    for (int i = 0; i < lanes; ++i) {
      if (i <= t) last[i] = next[i];  // lane i starts i steps late
      strip.skew[t * lanes + i] = static_cast<uint8_t>(next[i] - 1);
    }
  }
}

void RowsPortable(const Strip<portableLanes>& strip, int x0, uint8_t* field) {
  constexpr int lanes = portableLanes;
  for (int y = 0; y < nebulaRows; ++y) {
    uint8_t row[lanes];
    for (int i = 0; i < lanes; ++i)
      row[i] = strip.skew[(y + i) * lanes + i];
    PutStripRow(field, x0 / nebulaStripColumns, y, row);
  }
}

template <int lanes>
void PaintInStrips(void (*paintSteps)(Strip<lanes>&),
                   void (*writeRows)(const Strip<lanes>&, int, uint8_t*), const uint8_t* rowAbove,
                   uint32_t state, uint8_t* field) {
  Strip<lanes> strip;
  // Lane i's first point is the strip's point 465 i, and it starts i steps late.
  for (int i = 0; i < lanes; ++i)
    strip.states[i] = Apply(JumpOf(i * (nebulaPointsPerColumn - 1)), state);
  constexpr Jump nextStrip = JumpOf(lanes * nebulaPointsPerColumn);
  for (int x0 = 0; x0 < nebulaColumns; x0 += lanes) {
    for (int i = 0; i < lanes; ++i)
      strip.above[i] = static_cast<uint16_t>(rowAbove[x0 + i] + 1);
    for (int t = 0; t < Strip<lanes>::steps; ++t) {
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
      nebula::PaintInStrips<32>(nebula::PaintStepsSse2, nebula::WriteRowsSse2, rowAbove,
                                randomState, field);
      return;
    case NebulaForm::avx2:
      nebula::PaintInStrips<32>(nebula::PaintStepsAvx2, nebula::WriteRowsAvx2, rowAbove,
                                randomState, field);
      return;
#elif defined(__aarch64__)
    case NebulaForm::neon:
      nebula::PaintInStrips<32>(nebula::PaintStepsNeon, nebula::WriteRowsNeon, rowAbove,
                                randomState, field);
      return;
#endif
    default:
      nebula::PaintInStrips<nebula::portableLanes>(nebula::StepsPortable, nebula::RowsPortable,
                                                   rowAbove, randomState, field);
      return;
  }
}

uint32_t RandomStateAfter(uint32_t state, uint32_t draws) {
  return nebula::Apply(nebula::JumpOf(draws), state) & nebula::drawMask;
}
