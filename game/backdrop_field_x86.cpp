// SPDX-License-Identifier: GPL-2.0-or-later
// The nebula's strips with SSE2, which every x86-64 has, and with AVX2 where the CPU has it:
// 16-bit colours and 32-bit generator states side by side, the same integer steps as the
// portable form in the same order, so the same bytes.
#if defined(__x86_64__)

#include <immintrin.h>

#include <utility>

#include "game/backdrop_field_strip.h"

namespace nebula {
namespace {

// The low 32 bits of each lane's product: SSE2 multiplies only two lanes at a time.
inline __m128i Sse2Times(__m128i a, __m128i multiplier) {
  const __m128i even = _mm_mul_epu32(a, multiplier);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), multiplier);
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, 0x08), _mm_shuffle_epi32(odd, 0x08));
}

inline __m128i Sse2Noise(__m128i state) {
  const __m128i k = _mm_and_si128(state, _mm_set1_epi32(drawMask));
  const __m128i fifteen = _mm_sub_epi32(_mm_slli_epi32(k, 4), k);
  return _mm_srli_epi32(_mm_add_epi32(fifteen, _mm_set1_epi32(nebulaNoiseOffset)), 24);
}

// (4 (last + beside) + noise) * 57 >> 9
inline __m128i Sse2Colour(__m128i last, __m128i beside, __m128i noise) {
  const __m128i n = _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(last, beside), 2), noise);
  return _mm_srli_epi16(_mm_mullo_epi16(n, _mm_set1_epi16(57)), 9);
}

constexpr int lanes = stripLanes;

}  // namespace

void PaintStepsSse2(Strip& strip) {
  constexpr int words = lanes / 8;  // registers of colours, each with twice as many generators
  __m128i states[2 * words];
  __m128i last[words];
  for (int j = 0; j < 2 * words; ++j)
    states[j] = _mm_load_si128(reinterpret_cast<const __m128i*>(strip.states + 4 * j));
  for (int w = 0; w < words; ++w)
    last[w] = _mm_load_si128(reinterpret_cast<const __m128i*>(strip.above + 8 * w));
  const __m128i multiplier = _mm_set1_epi32(static_cast<int>(drawMultiplier));
  const __m128i increment = _mm_set1_epi32(static_cast<int>(drawIncrement));
  const auto step = [&](int t, auto starting) {
    for (__m128i& state : states)
      state = _mm_add_epi32(Sse2Times(state, multiplier), increment);
    __m128i next[words];
    for (int w = 0; w < words; ++w) {
      const __m128i noise = _mm_packs_epi32(Sse2Noise(states[2 * w]), Sse2Noise(states[2 * w + 1]));
      // Every lane one up, and lane 0 from the register below or from the left neighbour.
      const __m128i in =
          w == 0 ? _mm_cvtsi32_si128(strip.left[t]) : _mm_srli_si128(last[w - 1], 14);
      next[w] = Sse2Colour(last[w], _mm_or_si128(_mm_slli_si128(last[w], 2), in), noise);
    }
    for (int w = 0; w < words; w += 2) {
      const __m128i bytes = _mm_sub_epi8(_mm_packus_epi16(next[w], next[w + 1]), _mm_set1_epi8(1));
      _mm_store_si128(reinterpret_cast<__m128i*>(strip.skew + t * lanes + 8 * w), bytes);
    }
    for (int w = 0; w < words; ++w) {
      if constexpr (decltype(starting)::value) {
        // Lanes past t have not started: they keep the colour above their first point.
        const __m128i lane = _mm_add_epi16(_mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7),
                                           _mm_set1_epi16(static_cast<int16_t>(8 * w)));
        const __m128i wait = _mm_cmpgt_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(t)));
        last[w] = _mm_or_si128(_mm_and_si128(wait, last[w]), _mm_andnot_si128(wait, next[w]));
      } else {
        last[w] = next[w];
      }
    }
  };
  int t = 0;
  for (; t < lanes - 1; ++t)
    step(t, std::true_type{});
  for (; t < Strip::steps; ++t)
    step(t, std::false_type{});
}

namespace {

// Rows become columns and columns rows: four rounds of interleaving bytes, each moving the
// index bits of row and column round by one.
inline void Sse2Transpose(__m128i* v) {
  for (int round = 0; round < 4; ++round) {
    __m128i out[16];
    for (int k = 0; k < 8; ++k) {
      out[2 * k] = _mm_unpacklo_epi8(v[k], v[k + 8]);
      out[2 * k + 1] = _mm_unpackhi_epi8(v[k], v[k + 8]);
    }
    for (int k = 0; k < 16; ++k)
      v[k] = out[k];
  }
}

// Lane i of the steps before and of these, from byte 1 + i on: the lane's run of 16 rows ending
// where lane 0's ends.
template <int... i>
inline void Sse2Align(const __m128i* before, const __m128i* now, __m128i* out,
                      std::integer_sequence<int, i...>) {
  ((out[i] = _mm_or_si128(_mm_srli_si128(before[i], 1 + i), _mm_slli_si128(now[i], 15 - i))), ...);
}

__attribute__((always_inline)) inline void Sse2PutStripRow(uint8_t* field, int strip, int y,
                                                           __m128i row) {
  const int x = strip * nebulaStripColumns;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(field + NebulaFieldAt(x, y)), row);
  if (x + nebulaStripColumns < nebulaColumns) {
    uint8_t* const next = field + NebulaFieldAt(x + nebulaStripColumns, y) - nebulaStripColumns;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(next), row);
  }
}

// 16 lanes from `skew` (each step `stride` bytes on) into field strip `strip`: steps t0 to
// t0 + 15 turned, each lane's run shifted by its lag and turned back are rows t0 - 15 to t0.
void Sse2Rows16(const uint8_t* skew, int stride, uint8_t* field, int strip) {
  __m128i before[16] = {};
  for (int t0 = 0; t0 <= nebulaRows; t0 += 16) {
    __m128i now[16];
    for (int j = 0; j < 16; ++j)
      now[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(skew + (t0 + j) * stride));
    Sse2Transpose(now);
    __m128i rows[16];
    Sse2Align(before, now, rows, std::make_integer_sequence<int, 16>());
    Sse2Transpose(rows);
    for (int m = 0; m < 16; ++m) {
      const int y = t0 - 15 + m;
      if (y < 0 || y >= nebulaRows) continue;
      Sse2PutStripRow(field, strip, y, rows[m]);
    }
    for (int j = 0; j < 16; ++j)
      before[j] = now[j];
  }
}

}  // namespace

// Lanes 16 h to 16 h + 15 start 16 h steps late: from there they are a strip of 16 of their own.
void WriteRowsSse2(const Strip& strip, int x0, uint8_t* field) {
  for (int half = 0; half < lanes / 16; ++half)
    Sse2Rows16(strip.skew + 16 * half * (lanes + 1), lanes, field, x0 / 16 + half);
}

bool HasAvx2() {
  __builtin_cpu_init();  // the answer may be asked for before the constructors that set it up
  return __builtin_cpu_supports("avx2");
}

namespace {

// The same steps as PaintStepsSse2 with 16 lanes to a register, two registers side by side. Of
// each 16 lanes, 0-3 and 8-11 keep their generators in one register, 4-7 and 12-15 in the
// other, because packing takes halves in turn. (Functions, not lambdas: a lambda would not
// take the function's instruction set.)
struct Avx2Lanes {
  __m256i states[4];
  __m256i last[2];
};

#define ORBFIELD_AVX2 __attribute__((target("avx2"), always_inline)) inline

ORBFIELD_AVX2 __m256i Avx2Noise(__m256i state) {
  const __m256i k = _mm256_and_si256(state, _mm256_set1_epi32(drawMask));
  const __m256i fifteen = _mm256_sub_epi32(_mm256_slli_epi32(k, 4), k);
  return _mm256_srli_epi32(_mm256_add_epi32(fifteen, _mm256_set1_epi32(nebulaNoiseOffset)), 24);
}

ORBFIELD_AVX2 __m256i Avx2Colour(__m256i last, __m256i beside, __m256i noise) {
  const __m256i n = _mm256_add_epi16(_mm256_slli_epi16(_mm256_add_epi16(last, beside), 2), noise);
  return _mm256_srli_epi16(_mm256_mullo_epi16(n, _mm256_set1_epi16(57)), 9);
}

template <bool starting>
ORBFIELD_AVX2 void Avx2Step(Avx2Lanes& v, Strip& strip, int t) {
  const __m256i multiplier = _mm256_set1_epi32(static_cast<int>(drawMultiplier));
  const __m256i increment = _mm256_set1_epi32(static_cast<int>(drawIncrement));
  for (__m256i& state : v.states)
    state = _mm256_add_epi32(_mm256_mullo_epi32(state, multiplier), increment);
  const __m256i noiseLow = _mm256_packs_epi32(Avx2Noise(v.states[0]), Avx2Noise(v.states[1]));
  const __m256i noiseHigh = _mm256_packs_epi32(Avx2Noise(v.states[2]), Avx2Noise(v.states[3]));
  // Every lane one up, across the register halves and from the register below; the left
  // neighbour into lane 0.
  const __m256i low = v.last[0];
  const __m256i high = v.last[1];
  const __m256i left = _mm256_zextsi128_si256(_mm_cvtsi32_si128(strip.left[t]));
  const __m256i besideLow =
      _mm256_or_si256(_mm256_alignr_epi8(low, _mm256_permute2x128_si256(low, low, 0x08), 14), left);
  const __m256i besideHigh =
      _mm256_alignr_epi8(high, _mm256_permute2x128_si256(high, low, 0x03), 14);
  const __m256i nextLow = Avx2Colour(low, besideLow, noiseLow);
  const __m256i nextHigh = Avx2Colour(high, besideHigh, noiseHigh);
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(nextLow, nextHigh), 0xD8);
  _mm256_store_si256(reinterpret_cast<__m256i*>(strip.skew + t * lanes),
                     _mm256_sub_epi8(bytes, _mm256_set1_epi8(1)));
  if constexpr (starting) {
    const __m256i now = _mm256_set1_epi16(static_cast<int16_t>(t));
    const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i waitLow = _mm256_cmpgt_epi16(lanes, now);
    const __m256i waitHigh =
        _mm256_cmpgt_epi16(_mm256_add_epi16(lanes, _mm256_set1_epi16(16)), now);
    v.last[0] = _mm256_blendv_epi8(nextLow, low, waitLow);
    v.last[1] = _mm256_blendv_epi8(nextHigh, high, waitHigh);
  } else {
    v.last[0] = nextLow;
    v.last[1] = nextHigh;
  }
}

}  // namespace

__attribute__((target("avx2"))) void PaintStepsAvx2(Strip& strip) {
  const __m128i* states = reinterpret_cast<const __m128i*>(strip.states);
  const __m256i* above = reinterpret_cast<const __m256i*>(strip.above);
  Avx2Lanes v;
  for (int half = 0; half < 2; ++half) {
    const __m128i* s = states + 4 * half;
    v.states[2 * half] = _mm256_set_m128i(_mm_load_si128(s + 2), _mm_load_si128(s));
    v.states[2 * half + 1] = _mm256_set_m128i(_mm_load_si128(s + 3), _mm_load_si128(s + 1));
    v.last[half] = _mm256_load_si256(above + half);
  }
  int t = 0;
  for (; t < lanes - 1; ++t)
    Avx2Step<true>(v, strip, t);
  for (; t < Strip::steps; ++t)
    Avx2Step<false>(v, strip, t);
}

namespace {

ORBFIELD_AVX2 void Avx2Transpose(__m256i* v) {
  for (int round = 0; round < 4; ++round) {
    __m256i out[16];
    for (int k = 0; k < 8; ++k) {
      out[2 * k] = _mm256_unpacklo_epi8(v[k], v[k + 8]);
      out[2 * k + 1] = _mm256_unpackhi_epi8(v[k], v[k + 8]);
    }
    for (int k = 0; k < 16; ++k)
      v[k] = out[k];
  }
}

template <int... i>
ORBFIELD_AVX2 void Avx2Align(const __m256i* before, const __m256i* now, __m256i* out,
                             std::integer_sequence<int, i...>) {
  ((out[i] =
        _mm256_or_si256(_mm256_srli_si256(before[i], 1 + i), _mm256_slli_si256(now[i], 15 - i))),
   ...);
}

}  // namespace

// WriteRowsSse2's work for both halves of the strip at once, one in each half of the registers.
__attribute__((target("avx2"))) void WriteRowsAvx2(const Strip& strip, int x0, uint8_t* field) {
  const uint8_t* const low = strip.skew;
  const uint8_t* const high = strip.skew + 16 * (lanes + 1);
  __m256i before[16] = {};
  for (int t0 = 0; t0 <= nebulaRows; t0 += 16) {
    __m256i now[16];
    for (int j = 0; j < 16; ++j) {
      const int at = (t0 + j) * lanes;
      now[j] = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high + at),
                                   reinterpret_cast<const __m128i*>(low + at));
    }
    Avx2Transpose(now);
    __m256i rows[16];
    Avx2Align(before, now, rows, std::make_integer_sequence<int, 16>());
    Avx2Transpose(rows);
    for (int m = 0; m < 16; ++m) {
      const int y = t0 - 15 + m;
      if (y < 0 || y >= nebulaRows) continue;
      Sse2PutStripRow(field, x0 / 16, y, _mm256_castsi256_si128(rows[m]));
      Sse2PutStripRow(field, x0 / 16 + 1, y, _mm256_extracti128_si256(rows[m], 1));
    }
    for (int j = 0; j < 16; ++j)
      before[j] = now[j];
  }
}

#undef ORBFIELD_AVX2

}  // namespace nebula

#endif  // __x86_64__
