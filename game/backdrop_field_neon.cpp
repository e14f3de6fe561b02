// SPDX-License-Identifier: GPL-2.0-or-later
// The nebula's strips with NEON, which every 64-bit ARM has: 16-bit colours and 32-bit
// generator states side by side, the same integer steps as the portable form in the same order,
// so the same bytes.
#if defined(__aarch64__)

#include <arm_neon.h>

#include <utility>

#include "game/backdrop_field_strip.h"

namespace nebula {
namespace {

// States keep running in full 32 bits and are masked only here: the low 24 bits of a product never
// depend on the bits above them. The masked value times 15 stays below 2^28.
inline uint16x8_t NeonNoise(uint32x4_t first, uint32x4_t second) {
  const uint32x4_t mask = vdupq_n_u32(drawMask);
  const uint32x4_t offset = vdupq_n_u32(nebulaNoiseOffset);
  const uint32x4_t a = vshrq_n_u32(vmlaq_n_u32(offset, vandq_u32(first, mask), 15), 24);
  const uint32x4_t b = vshrq_n_u32(vmlaq_n_u32(offset, vandq_u32(second, mask), 15), 24);
  return vcombine_u16(vmovn_u32(a), vmovn_u32(b));
}

// Multiplying by 57 and shifting by 9 stands in for a division by 9. With last and beside 8 and
// noise 7, n is 71, 71 * 57 is 4047, and the result is 7.
inline uint16x8_t NeonColour(uint16x8_t last, uint16x8_t beside, uint16x8_t noise) {
  const uint16x8_t n = vaddq_u16(vshlq_n_u16(vaddq_u16(last, beside), 2), noise);
  return vshrq_n_u16(vmulq_n_u16(n, 57), 9);
}

constexpr int lanes = stripLanes;

}  // namespace

void PaintStepsNeon(Strip& strip) {
  constexpr int words = lanes / 8;
  uint32x4_t states[2 * words];
  uint16x8_t last[words];
  for (int j = 0; j < 2 * words; ++j)
    states[j] = vld1q_u32(strip.states + 4 * j);
  for (int w = 0; w < words; ++w)
    last[w] = vld1q_u16(strip.above + 8 * w);
  const uint32x4_t increment = vdupq_n_u32(drawIncrement);
  const uint16_t laneNumbers[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  const uint16x8_t laneNumber = vld1q_u16(laneNumbers);
  const auto step = [&](int t, auto starting) {
    // Waiting lanes draw too, so lane i has used up i draws before the one for its first point.
    for (uint32x4_t& state : states)
      state = vmlaq_n_u32(increment, state, drawMultiplier);
    uint16x8_t next[words];
    for (int w = 0; w < words; ++w) {
      // Only element 7 of this register is used: it becomes element 0 of the neighbours, followed
      // by elements 0 to 6 of last[w]. last must stay untouched until every next is made.
      const uint16x8_t below = w == 0 ? vdupq_n_u16(strip.left[t]) : last[w - 1];
      const uint16x8_t noise = NeonNoise(states[2 * w], states[2 * w + 1]);
      next[w] = NeonColour(last[w], vextq_u16(below, last[w], 7), noise);
    }
    for (int w = 0; w < words; w += 2) {
      const uint8x16_t bytes = vcombine_u8(vmovn_u16(next[w]), vmovn_u16(next[w + 1]));
      vst1q_u8(strip.skew + t * lanes + 8 * w, vsubq_u8(bytes, vdupq_n_u8(1)));
    }
    for (int w = 0; w < words; ++w) {
      if constexpr (decltype(starting)::value) {
        const uint16x8_t lane = vaddq_u16(laneNumber, vdupq_n_u16(static_cast<uint16_t>(8 * w)));
        // Lane i paints its first point at step i. At step 9 lanes 10 and up keep the value from
        // above, and their output is thrown away.
        last[w] =
            vbslq_u16(vcgtq_u16(lane, vdupq_n_u16(static_cast<uint16_t>(t))), last[w], next[w]);
      } else {
        last[w] = next[w];
      }
    }
  };
  int t = 0;
  // At step 31 the last lane starts, so no lane waits from there on.
  for (; t < lanes - 1; ++t)
    step(t, std::true_type{});
  for (; t < Strip::steps; ++t)
    step(t, std::false_type{});
}

namespace {

// Each round rotates the 8-bit index (register, byte) by one bit, so four swap its halves: byte 3
// of register 1 ends as byte 1 of register 3.
inline void NeonTranspose(uint8x16_t* v) {
  for (int round = 0; round < 4; ++round) {
    uint8x16_t out[16];
    for (int k = 0; k < 8; ++k) {
      out[2 * k] = vzip1q_u8(v[k], v[k + 8]);
      out[2 * k + 1] = vzip2q_u8(v[k], v[k + 8]);
    }
    for (int k = 0; k < 16; ++k)
      v[k] = out[k];
  }
}

template <int... i>
inline void NeonAlign(const uint8x16_t* before, const uint8x16_t* now, uint8x16_t* out,
                      std::integer_sequence<int, i...>) {
  ((out[i] = vextq_u8(before[i], now[i], 1 + i)), ...);
  // Lane 15 would need a shift of 16, which vextq_u8 does not take.
  out[15] = now[15];
}

void NeonRows16(const uint8_t* skew, int stride, uint8_t* field, int strip) {
  uint8x16_t before[16];
  for (uint8x16_t& lane : before)
    lane = vdupq_n_u8(0);
  for (int t0 = 0; t0 <= nebulaRows; t0 += 16) {
    uint8x16_t now[16];
    for (int j = 0; j < 16; ++j)
      now[j] = vld1q_u8(skew + (t0 + j) * stride);
    NeonTranspose(now);
    uint8x16_t rows[16];
    NeonAlign(before, now, rows, std::make_integer_sequence<int, 15>());
    NeonTranspose(rows);
    for (int m = 0; m < 16; ++m) {
      // Block t0 = 16 completes rows 1 to 16; block 0 completes only row 0.
      const int y = t0 - 15 + m;
      if (y < 0 || y >= nebulaRows) continue;
      uint8_t row[16];
      vst1q_u8(row, rows[m]);
      PutStripRow(field, strip, y, row);
    }
    for (int j = 0; j < 16; ++j)
      before[j] = now[j];
  }
}

}  // namespace

// Lanes 16 h to 16 h + 15 start 16 h steps late: from there they are a strip of 16 of their own.
void WriteRowsNeon(const Strip& strip, int x0, uint8_t* field) {
  // For half 1 the offset is 528 bytes: 16 steps of 32, plus 16 lanes.
  for (int half = 0; half < lanes / 16; ++half)
    NeonRows16(strip.skew + 16 * half * (lanes + 1), lanes, field, x0 / 16 + half);
}

}  // namespace nebula

#endif  // __aarch64__
