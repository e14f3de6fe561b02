// SPDX-License-Identifier: GPL-2.0-or-later
// Correctly rounded sine, cosine and power of extended values from integer arithmetic. Each
// function first works in fixed point with 128 (sine, cosine) or 256 (power) fraction bits and
// an error bound; only when the bound leaves the rounding to 64 bits in doubt does it work again
// with 512 fraction bits. The constants are the leading bits of 2/pi, pi/4, ln 2 and log2 e, most
// significant word first; the tests check them against an independent multiple-precision library.
#include "devices/extended_math.h"

#include "devices/extended_words.h"

ExtendedMathCounts extendedMathCounts;

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

constexpr int bias = 16383;
constexpr int maxExponent = 0x7FFF;
constexpr int minDenormalBit = -16445;  // the weight of a denormal's last significand bit
constexpr ExtendedBits invalidNaN{0xC000000000000000, 0xFFFF};  // the x87's "indefinite"
constexpr ExtendedBits plusOne{0x8000000000000000, bias};
constexpr u64 sqrtTwoSignificand = 0xB504F333F9DE6484;  // sqrt 2 times 2^63, rounded down

// 2/pi = 0.a2f9836e...: enough for |x| < 2^63 with the precise path's 512 bits and two spare
// words, past the 64 bits of the argument.
constexpr u64 twoOverPi[17] = {
    0xa2f9836e4e441529, 0xfc2757d1f534ddc0, 0xdb6295993c439041, 0xfe5163abdebbc561,
    0xb7246e3a424dd2e0, 0x06492eea09d1921c, 0xfe1deb1cb129a73e, 0xe88235f52ebb4484,
    0xe99c7026b45f7e41, 0x3991d639835339f4, 0x9c845f8bbdf9283b, 0x1ff897ffde05980f,
    0xef2f118b5a0a6d1f, 0x6d367ecf27cb09b7, 0x4f463f669e5fea2d, 0x7527bac7ebe5f17b,
    0x3d0739f78a5292ea,
};
constexpr u64 quarterPi[9] = {
    0xc90fdaa22168c234, 0xc4c6628b80dc1cd1, 0x29024e088a67cc74,
    0x020bbea63b139b22, 0x514a08798e3404dd, 0xef9519b3cd3a431b,
    0x302b0a6df25f1437, 0x4fe1356d6d51c245, 0xe485b576625e7ec6,
};
constexpr u64 lnTwo[9] = {
    0xb17217f7d1cf79ab, 0xc9e3b39803f2f6af, 0x40f343267298b62d,
    0x8a0d175b8baafa2b, 0xe7b876206debac98, 0x559552fb4afa1b10,
    0xed2eae35c1382144, 0x27573b291169b825, 0x3e96ca16224ae8c5,
};
constexpr u64 log2eFraction[9] = {
    // log2 e - 1
    0x71547652b82fe177, 0x7d0ffda0d23a7d11, 0xd6aef551bad2b4b1,
    0x164a2cd9a342648f, 0xbc3887eeaa2ed9ac, 0x49b25eeb82d7c167,
    0xd52173cc1895213f, 0x897f5e06a7be7366, 0x5fc529264c2fb3ab,
};

// An unsigned fixed-point number: w[0] the whole part, w[1..N] the fraction, most significant
// word first. Products are cut, never rounded, so every error bound below counts whole units of
// the last fraction bit.
template <int N>
struct Fix {
  u64 w[N + 1] = {};
};

template <int N>
Fix<N> Whole(u64 value) {
  Fix<N> f;
  f.w[0] = value;
  return f;
}

template <int N>
Fix<N> FromTable(u64 whole, const u64* fraction) {
  Fix<N> f;
  f.w[0] = whole;
  for (int i = 1; i <= N; ++i)
    f.w[i] = fraction[i - 1];
  return f;
}

template <int N>
Fix<N> Add(const Fix<N>& a, const Fix<N>& b) {
  Fix<N> s;
  u64 carry = 0;
  for (int i = N; i >= 0; --i) {
    const u128 t = u128{a.w[i]} + b.w[i] + carry;
    s.w[i] = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  return s;
}

// a - b for a >= b.
template <int N>
Fix<N> Sub(const Fix<N>& a, const Fix<N>& b) {
  Fix<N> d;
  u64 borrow = 0;
  for (int i = N; i >= 0; --i) {
    const u64 x = a.w[i] - b.w[i];
    const u64 nextBorrow = (a.w[i] < b.w[i]) | (x < borrow);
    d.w[i] = x - borrow;
    borrow = nextBorrow;
  }
  return d;
}

template <int N>
bool Less(const Fix<N>& a, const Fix<N>& b) {
  for (int i = 0; i <= N; ++i)
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i];
  return false;
}

template <int N>
bool IsZero(const Fix<N>& a) {
  for (int i = 0; i <= N; ++i)
    if (a.w[i] != 0) return false;
  return true;
}

// The product cut to N fraction words; the whole part must fit its word.
template <int N>
Fix<N> Mul(const Fix<N>& a, const Fix<N>& b) {
  constexpr int L = N + 1;
  u64 p[2 * L] = {};
  for (int i = L - 1; i >= 0; --i) {
    if (a.w[i] == 0) continue;
    u64 carry = 0;
    for (int j = L - 1; j >= 0; --j) {
      const u128 t = u128{a.w[i]} * b.w[j] + p[i + j + 1] + carry;
      p[i + j + 1] = static_cast<u64>(t);
      carry = static_cast<u64>(t >> 64);
    }
    p[i] = carry;
  }
  Fix<N> r;
  for (int k = 0; k <= N; ++k)
    r.w[k] = p[k + 1];
  return r;
}

template <int N>
Fix<N> MulSmall(const Fix<N>& a, u64 k) {
  Fix<N> r;
  u64 carry = 0;
  for (int i = N; i >= 0; --i) {
    const u128 t = u128{a.w[i]} * k + carry;
    r.w[i] = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  return r;
}

template <int N>
Fix<N> DivSmall(const Fix<N>& a, u64 d) {
  Fix<N> q;
  u64 rest = 0;
  for (int i = 0; i <= N; ++i) {
    const u128 t = (u128{rest} << 64) | a.w[i];
    q.w[i] = static_cast<u64>(t / d);
    rest = static_cast<u64>(t % d);
  }
  return q;
}

template <int N>
Fix<N> ShiftLeftOne(const Fix<N>& a) {
  Fix<N> r;
  for (int i = 0; i < N; ++i)
    r.w[i] = (a.w[i] << 1) | (a.w[i + 1] >> 63);
  r.w[N] = a.w[N] << 1;
  return r;
}

// num / den for num < den, bit by bit; the power is never on the game's hot path.
template <int N>
Fix<N> Divide(Fix<N> num, const Fix<N>& den) {
  Fix<N> q;
  for (int bit = 0; bit < 64 * N; ++bit) {
    num = ShiftLeftOne(num);
    if (!Less(num, den)) {
      num = Sub(num, den);
      q.w[1 + bit / 64] |= u64{1} << (63 - bit % 64);
    }
  }
  return q;
}

// Bit j (0 the last) of an array of L words, most significant first; zero outside.
u64 WordAt(const u64* a, int L, int fromLast) {
  return fromLast >= 0 && fromLast < L ? a[L - 1 - fromLast] : 0;
}

// The 64 bits from bit lo upwards (lo may lie below the array).
u64 BitsFrom(const u64* a, int L, int lo) {
  const int q = lo >= 0 ? lo / 64 : -((63 - lo) / 64);
  const int r = lo - 64 * q;
  const u64 low = WordAt(a, L, q) >> r;
  const u64 high = r == 0 ? 0 : WordAt(a, L, q + 1) << (64 - r);
  return low | high;
}

int TopBit(const u64* a, int L) {
  for (int i = 0; i < L; ++i)
    if (a[i] != 0) return 64 * (L - 1 - i) + 63 - __builtin_clzll(a[i]);
  return -1;
}

template <int N>
Fix<N> Bit(int j) {
  Fix<N> f;
  if (j >= 0 && j < 64 * (N + 1)) f.w[N - j / 64] = u64{1} << (j % 64);
  return f;
}

// Rounds v * 2^k, known to within 2^errorLog units of its last bit, to the nearest extended
// value. False when the error leaves it undecided, unless forced: then an apparent tie goes to
// the even neighbour, which is right for the exact halves a power can produce.
template <int N>
bool RoundFix(const Fix<N>& v, int k, int errorLog, bool negative, bool forced, ExtendedBits& out) {
  constexpr int L = N + 1;
  const uint16_t sign = negative ? 0x8000 : 0;
  const int p = TopBit(v.w, L);
  if (p < 0) {
    out = ExtendedBits{0, sign};
    return forced;
  }
  const int exponent = p - 64 * N + k + bias;
  const int denormalFrom = minDenormalBit + 64 * N - k;
  const int j0 = exponent >= 1 ? p - 63 : denormalFrom;  // the significand's last bit
  if (j0 > p + 1) {                                      // below half the smallest denormal
    out = ExtendedBits{0, sign};
    return true;
  }
  u64 significand = BitsFrom(v.w, L, j0);
  if (p - j0 + 1 < 64) significand &= (u64{1} << (p - j0 + 1)) - 1;

  // The bits below j0 against half of the last place, each side widened by the error.
  bool up = false;
  bool decided = false;
  if (j0 >= 1 && errorLog < j0 - 2) {
    Fix<N> rest = v;
    for (int i = 0; i < L; ++i) {
      const int low = 64 * (L - 1 - i);  // the word's last bit
      if (low >= j0) {
        rest.w[i] = 0;
      } else if (low + 64 > j0) {
        rest.w[i] &= (u64{1} << (j0 - low)) - 1;
      }
    }
    const Fix<N> half = Bit<N>(j0 - 1);
    const Fix<N> error = Bit<N>(errorLog);
    if (Less(rest, Sub(half, error))) {
      decided = true;
    } else if (Less(Add(half, error), rest)) {
      decided = up = true;
    } else if (forced) {
      up = (significand & 1) != 0;
    }
  } else if (forced && j0 >= 1) {
    up = (BitsFrom(v.w, L, j0 - 1) & 1) != 0 && (significand & 1) != 0;
  }
  if (!decided && !forced) return false;

  int field = exponent >= 1 ? exponent : 0;
  if (up) {
    ++significand;
    if (significand == 0) {  // carried out of 64 bits
      significand = u64{1} << 63;
      ++field;
    } else if (field == 0 && (significand >> 63) != 0) {
      field = 1;  // a denormal rounded up to the smallest normal
    }
  }
  if (field >= maxExponent) {
    out = ExtendedBits{u64{1} << 63, static_cast<uint16_t>(sign | maxExponent)};
  } else {
    out = ExtendedBits{significand, static_cast<uint16_t>(sign | field)};
  }
  return true;
}

// 1/n! for every n the series of a precision need, worked out once.
template <int N>
struct Series {
  static constexpr int count = 40 * N + 40;
  Fix<N> inverseFactorial[count];
  Fix<N> inverseOdd[count];  // 1/(2k+1)
  int sineLast = 0, cosineLast = 0, expLast = 0, atanhLast = 0;
  Fix<N> halfPi, lnTwoFix, log2e;

  Series() {
    inverseFactorial[0] = Whole<N>(1);
    for (int n = 1; n < count; ++n)
      inverseFactorial[n] = DivSmall(inverseFactorial[n - 1], n);
    for (int k = 0; k < count; ++k)
      inverseOdd[k] = DivSmall(Whole<N>(1), 2 * k + 1);
    // A term c_n x^n is left out once it lies below 2^-8 units for the largest |x|: pi/4
    // (log2 -0.349) for sine and cosine, ln 2 / 2 (log2 -1.53) for exp.
    auto negligible = [](const Fix<N>& c, int n, int slopeMilli) {
      return 1000 * TopBit(c.w, N + 1) < slopeMilli * n - 8000;
    };
    for (int n = 1;; n += 2)
      if (negligible(inverseFactorial[n], n, 349)) {
        sineLast = n;
        break;
      }
    for (int n = 2;; n += 2)
      if (negligible(inverseFactorial[n], n, 349)) {
        cosineLast = n;
        break;
      }
    for (int n = 1;; ++n)
      if (negligible(inverseFactorial[n], n, 1530)) {
        expLast = n;
        break;
      }
    atanhLast = (64 * N + 16) / 5 + 1;  // z^k < 2^-(64N + 16) for z <= 0.0295
    halfPi.w[0] = quarterPi[0] >> 63;
    for (int i = 1; i <= N; ++i)
      halfPi.w[i] = (quarterPi[i - 1] << 1) | (quarterPi[i] >> 63);
    lnTwoFix = FromTable<N>(0, lnTwo);
    log2e = FromTable<N>(1, log2eFraction);
  }
};

template <int N>
const Series<N>& SeriesOf() {
  static const Series<N> series;
  return series;
}

// sin r for 0 <= r <= pi/4: r (1 - z (1/3! - z (1/5! - ...))), z = r^2; every bracket is
// positive, so plain unsigned steps do.
template <int N>
Fix<N> SineSeries(const Fix<N>& r, const Series<N>& s) {
  const Fix<N> z = Mul(r, r);
  Fix<N> acc = s.inverseFactorial[s.sineLast];
  for (int n = s.sineLast - 2; n >= 3; n -= 2)
    acc = Sub(s.inverseFactorial[n], Mul(z, acc));
  return Sub(r, Mul(r, Mul(z, acc)));
}

template <int N>
Fix<N> CosineSeries(const Fix<N>& r, const Series<N>& s) {
  const Fix<N> z = Mul(r, r);
  Fix<N> acc = s.inverseFactorial[s.cosineLast];
  for (int n = s.cosineLast - 2; n >= 2; n -= 2)
    acc = Sub(s.inverseFactorial[n], Mul(z, acc));
  return Sub(Whole<N>(1), Mul(z, acc));
}

// |x| = m 2^e with 0.78 <= |x| < 2^63 (so -64 <= e <= -1): the quadrant q and r with
// |x| = q pi/2 + (negative ? -r : r) modulo 2 pi, 0 <= r <= pi/4, within 5 units. N + 2 words
// of 2/pi leave two spare words beyond the fraction, which the 64-bit argument spoils one of.
template <int N>
void Reduce(u64 m, int e, const Series<N>& s, Fix<N>& r, bool& negative, unsigned& q) {
  constexpr int K = N + 2;
  u64 p[K + 1];
  u64 carry = 0;
  for (int i = K - 1; i >= 0; --i) {
    const u128 t = u128{m} * twoOverPi[i] + carry;
    p[i + 1] = static_cast<u64>(t);
    carry = static_cast<u64>(t >> 64);
  }
  p[0] = carry;
  // x 2/pi = p 2^(e - 64K): its whole part is the top 64 + e bits.
  const int wholeBits = 64 + e;
  q = wholeBits == 0 ? 0 : static_cast<unsigned>(p[0] >> (64 - wholeBits)) & 3;
  Fix<N> f;
  for (int i = 1; i <= N; ++i)
    f.w[i] = wholeBits == 0 ? p[i - 1] : (p[i - 1] << wholeBits) | (p[i] >> (64 - wholeBits));
  negative = (f.w[1] >> 63) != 0;
  if (negative) {
    f = Sub(Whole<N>(1), f);
    ++q;
  }
  r = Mul(f, s.halfPi);
}

// |x| from 2^-32 to below 2^63, normal.
template <int N>
bool SineOrCosine(ExtendedBits x, bool cosine, bool forced, ExtendedBits& out) {
  const Series<N>& s = SeriesOf<N>();
  const int field = x.signExponent & maxExponent;
  const int e = field - bias - 63;
  Fix<N> r;
  bool negative = false;
  unsigned q = 0;
  if (field < bias - 1 || (field == bias - 1 && x.significand < 0xC800000000000000)) {
    // Below 0.78125 the angle is its own reduced form, exactly: m 2^(e + 64N) units.
    const int shift = e + 64 * N;  // at least 33 from 2^-32 on
    for (int i = 0; i <= N; ++i) {
      const int low = 64 * (N - i);
      const u64 part = shift >= low ? (shift - low < 64 ? x.significand << (shift - low) : 0)
                                    : (low - shift < 64 ? x.significand >> (low - shift) : 0);
      r.w[i] = part;
    }
  } else {
    Reduce<N>(x.significand, e, s, r, negative, q);
  }
  if (cosine) ++q;
  const bool odd = (q & 1) != 0;
  bool resultNegative = odd ? (q & 2) != 0 : negative != ((q & 2) != 0);
  if (!cosine && (x.signExponent & 0x8000)) resultNegative = !resultNegative;
  const Fix<N> value = odd ? CosineSeries(r, s) : SineSeries(r, s);
  // r within 5 units, z within 12, each of the ~20 Horner steps adds 2: 256 covers them all.
  return RoundFix(value, 0, 8, resultNegative, forced, out);
}

// The first path, for the game's every point: the steps of SineOrCosine with 128 bits, on fractions
// alone (every value there lies below 1), each product's lowest word left out, so a product is
// three multiplications and within 3 units.
// The products go through the word helpers: in WebAssembly a product of two 128-bit values is
// a call to a generic helper that multiplies all four halves.
u128 Product(u64 a, u64 b) {
  const portable::words::Words p = portable::words::Product(a, b);
  return (u128{p.high} << 64) | p.low;
}

u128 MulHigh(u128 a, u128 b) {
  const u64 a1 = static_cast<u64>(a >> 64), a0 = static_cast<u64>(a);
  const u64 b1 = static_cast<u64>(b >> 64), b0 = static_cast<u64>(b);
  return Product(a1, b1) + portable::words::Product(a1, b0).high +
         portable::words::Product(a0, b1).high;
}

struct FastSeries {
  u128 inverseFactorial[40] = {};
  int sineLast, cosineLast;
  u128 quarterPi;
  FastSeries() {
    const Series<2>& s = SeriesOf<2>();
    for (int n = 2; n < 40 && n < Series<2>::count; ++n)
      inverseFactorial[n] = (u128{s.inverseFactorial[n].w[1]} << 64) | s.inverseFactorial[n].w[2];
    sineLast = s.sineLast;
    cosineLast = s.cosineLast;
    quarterPi = (u128{::quarterPi[0]} << 64) | ::quarterPi[1];
  }
};

bool FastSineOrCosine(ExtendedBits x, bool cosine, ExtendedBits& out) {
  static const FastSeries s;
  const int field = x.signExponent & maxExponent;
  const int e = field - bias - 63;
  const u64 m = x.significand;
  u128 r;
  bool negative = false;
  unsigned q = 0;
  if (field < bias - 1 || (field == bias - 1 && m < 0xC800000000000000)) {
    r = u128{m} << (e + 128);  // exact: 2^-32 <= |x| < 0.78125
  } else {
    // Four words of 2/pi: 256 bits less the 64 the argument spoils leave the 128 needed.
    u64 p[5];
    u64 carry = 0;
    for (int i = 3; i >= 0; --i) {
      const u128 t = Product(m, twoOverPi[i]) + carry;
      p[i + 1] = static_cast<u64>(t);
      carry = static_cast<u64>(t >> 64);
    }
    p[0] = carry;
    const int wholeBits = 64 + e;
    q = wholeBits == 0 ? 0 : static_cast<unsigned>(p[0] >> (64 - wholeBits)) & 3;
    u128 f;
    if (wholeBits == 0) {
      f = (u128{p[0]} << 64) | p[1];
    } else {
      f = (u128{(p[0] << wholeBits) | (p[1] >> (64 - wholeBits))} << 64) |
          ((p[1] << wholeBits) | (p[2] >> (64 - wholeBits)));
    }
    negative = (f >> 127) != 0;
    if (negative) {
      f = -f;
      ++q;
    }
    r = MulHigh(f, s.quarterPi) << 1;  // within 9 units
  }
  if (cosine) ++q;
  const bool odd = (q & 1) != 0;
  bool resultNegative = odd ? (q & 2) != 0 : negative != ((q & 2) != 0);
  if (!cosine && (x.signExponent & 0x8000)) resultNegative = !resultNegative;

  const u128 z = MulHigh(r, r);
  u128 value;
  if (odd) {
    u128 acc = s.inverseFactorial[s.cosineLast];
    for (int n = s.cosineLast - 2; n >= 2; n -= 2)
      acc = s.inverseFactorial[n] - MulHigh(z, acc);
    const u128 d = MulHigh(z, acc);
    if (d == 0) return false;  // 1 itself does not fit; the precise path has room for it
    value = -d;                // 1 - d
  } else {
    u128 acc = s.inverseFactorial[s.sineLast];
    for (int n = s.sineLast - 2; n >= 3; n -= 2)
      acc = s.inverseFactorial[n] - MulHigh(z, acc);
    value = r - MulHigh(r, MulHigh(z, acc));
  }
  if (value == 0) return false;

  // Within 256 units: decided unless the bits below the 64 kept lie that close to a half.
  const u64 high = static_cast<u64>(value >> 64);
  const int p =
      high != 0 ? 127 - __builtin_clzll(high) : 63 - __builtin_clzll(static_cast<u64>(value));
  const int j0 = p - 63;
  if (j0 < 10) return false;
  u64 significand = static_cast<u64>(value >> j0);
  const u128 rest = value & ((u128{1} << j0) - 1);
  const u128 half = u128{1} << (j0 - 1);
  constexpr u128 error = 256;
  bool up;
  if (rest + error < half) {
    up = false;
  } else if (rest > half + error) {
    up = true;
  } else {
    return false;
  }
  int exponent = p - 128 + bias;
  if (up && ++significand == 0) {
    significand = u64{1} << 63;
    ++exponent;
  }
  out = ExtendedBits{significand, static_cast<uint16_t>((resultNegative ? 0x8000 : 0) | exponent)};
  return true;
}

ExtendedBits Trig(ExtendedBits x, bool cosine, bool preciseOnly) {
  const int field = x.signExponent & maxExponent;
  const bool integerBit = (x.significand >> 63) != 0;
  if (field == maxExponent) {
    if ((x.significand << 1) == 0) return invalidNaN;  // an infinity
    return ExtendedBits{x.significand | (u64{1} << 62), x.signExponent};
  }
  if (field != 0 && !integerBit) return invalidNaN;  // an unnormal, which the x87 refuses
  // Below 2^-32 the cube term stays under a quarter of the last place of x, and the square
  // term under half of the last place below 1.
  if (field < bias - 32) return cosine ? plusOne : x;
  if (field >= bias + 63) return invalidNaN;  // beyond what the x87 reduces

  ExtendedBits out;
  if (!preciseOnly) {
    ++extendedMathCounts.calls;
    if (FastSineOrCosine(x, cosine, out)) return out;
    ++extendedMathCounts.precise;
  }
  SineOrCosine<8>(x, cosine, true, out);
  return out;
}

// A finite nonzero extended value as m 2^e with the integer bit of m set.
void Normalise(ExtendedBits x, u64& m, int& e) {
  const int field = x.signExponent & maxExponent;
  m = x.significand;
  e = (field == 0 ? 1 : field) - bias - 63;
  const int shift = __builtin_clzll(m);
  m <<= shift;
  e -= shift;
}

// base = mb 2^(eb - 63), exponent = my 2^ey, both significands normalised, base not 1.
template <int N>
bool PowerAt(u64 mb, int eb, u64 my, int ey, bool exponentNegative, bool forced,
             ExtendedBits& out) {
  const Series<N>& s = SeriesOf<N>();
  // ln base = eb ln 2 + ln m with m in [sqrt 1/2, sqrt 2]; ln m = 2 atanh t, t = (m-1)/(m+1).
  Fix<N> m;
  if (mb > sqrtTwoSignificand) {
    m.w[1] = mb;
    ++eb;
  } else {
    m.w[0] = 1;
    m.w[1] = mb << 1;
  }
  const bool below = m.w[0] == 0;
  const Fix<N> one = Whole<N>(1);
  const Fix<N> t = Divide(below ? Sub(one, m) : Sub(m, one), Add(m, one));
  const Fix<N> z = Mul(t, t);
  Fix<N> acc = s.inverseOdd[s.atanhLast];
  for (int k = s.atanhLast - 1; k >= 1; --k)
    acc = Add(s.inverseOdd[k], Mul(z, acc));
  const Fix<N> lnM = MulSmall(Add(t, Mul(t, Mul(z, acc))), 2);  // within 8 units

  const u64 ebMagnitude = static_cast<u64>(eb < 0 ? -int64_t{eb} : eb);
  const Fix<N> lnPower = MulSmall(s.lnTwoFix, ebMagnitude);  // within |eb| units
  Fix<N> lnBase;
  bool lnNegative;
  if ((eb < 0) == below || ebMagnitude == 0) {
    lnBase = Add(lnPower, lnM);
    lnNegative = ebMagnitude == 0 ? below : eb < 0;
  } else {
    // |eb ln 2| >= ln 2 > |ln m|.
    lnBase = Sub(lnPower, lnM);
    lnNegative = eb < 0;
  }
  int errorLog = 64 - __builtin_clzll(ebMagnitude + 16);

  // P = exponent ln base: its top bit tells an overflow or underflow before any shift.
  constexpr int L = N + 1;
  u64 product[L + 1];
  u64 carry = 0;
  for (int i = N; i >= 0; --i) {
    const u128 t2 = u128{lnBase.w[i]} * my + carry;
    product[i + 1] = static_cast<u64>(t2);
    carry = static_cast<u64>(t2 >> 64);
  }
  product[0] = carry;
  const bool pNegative = lnNegative != exponentNegative;
  const int top = TopBit(product, L + 1);
  if (top - 64 * N + ey >= 14) {  // |P| >= 2^14: beyond the largest and the smallest value
    out = pNegative ? ExtendedBits{0, 0} : ExtendedBits{u64{1} << 63, maxExponent};
    return true;
  }
  Fix<N> power;
  for (int i = 0; i <= N; ++i) {
    const int low = 64 * (N - i);  // the last bit of word i of the result
    power.w[i] = BitsFrom(product, L + 1, low - ey);
  }
  // The error of ln base grows by |exponent| < 2^(ey + 64), plus the cut of the shift.
  errorLog += (ey + 64 > 0 ? ey + 64 : 0) + 1;

  // exp P = 2^k exp(g ln 2), k the nearest whole number to P log2 e, |g| <= 1/2.
  Fix<N> a = Mul(power, s.log2e);
  if (errorLog < 15) errorLog = 15;  // the cut of log2 e times |P| < 2^14
  errorLog += 1;
  u64 kMagnitude = a.w[0];
  bool gNegative = false;
  a.w[0] = 0;
  if ((a.w[1] >> 63) != 0) {
    ++kMagnitude;
    a = Sub(Whole<N>(1), a);
    gNegative = true;
  }
  const int k = pNegative ? -static_cast<int>(kMagnitude) : static_cast<int>(kMagnitude);
  if (pNegative) gNegative = !gNegative;
  const Fix<N> g = Mul(a, s.lnTwoFix);
  Fix<N> e = s.inverseFactorial[s.expLast];
  for (int n = s.expLast - 1; n >= 0; --n) {
    const Fix<N> step = Mul(g, e);
    e = gNegative ? Sub(s.inverseFactorial[n], step) : Add(s.inverseFactorial[n], step);
  }
  errorLog += 2;  // exp's slope below 1.42, and the series' own cuts
  return RoundFix(e, k, errorLog, false, forced, out);
}

ExtendedBits Power(ExtendedBits base, ExtendedBits exponent, bool preciseOnly) {
  const int baseField = base.signExponent & maxExponent;
  const int exponentField = exponent.signExponent & maxExponent;
  const bool exponentNaN = exponentField == maxExponent && (exponent.significand << 1) != 0;
  const bool baseNaN = baseField == maxExponent && (base.significand << 1) != 0;
  // As the C library's pow: 1 to any power and anything to the power 0 are 1, NaNs included.
  const bool exponentZero = exponent.significand == 0 && exponentField == 0;
  if (exponentZero || base == plusOne) return plusOne;
  if (baseNaN) return ExtendedBits{base.significand | (u64{1} << 62), base.signExponent};
  if (exponentNaN)
    return ExtendedBits{exponent.significand | (u64{1} << 62), exponent.signExponent};
  const bool baseNegative = (base.signExponent & 0x8000) != 0;
  const bool baseZero = base.significand == 0 && baseField == 0;
  if (baseNegative || baseZero) return invalidNaN;
  if ((baseField != 0 && (base.significand >> 63) == 0) ||
      (exponentField != 0 && exponentField != maxExponent && (exponent.significand >> 63) == 0))
    return invalidNaN;  // unnormals
  const bool exponentNegative = (exponent.signExponent & 0x8000) != 0;
  const ExtendedBits infinity{u64{1} << 63, maxExponent};
  const ExtendedBits zero{0, 0};
  // An infinite base or exponent: what the limits give.
  if (baseField == maxExponent) return exponentNegative ? zero : infinity;
  if (exponentField == maxExponent) {
    const bool baseAboveOne = baseField >= bias;  // 1 itself was taken above
    return baseAboveOne != exponentNegative ? infinity : zero;
  }

  u64 mb, my;
  int eb, ey;
  Normalise(base, mb, eb);
  Normalise(exponent, my, ey);
  eb += 63;
  ExtendedBits out;
  if (!preciseOnly) {
    ++extendedMathCounts.calls;
    if (PowerAt<4>(mb, eb, my, ey, exponentNegative, false, out)) return out;
    ++extendedMathCounts.precise;
  }
  PowerAt<8>(mb, eb, my, ey, exponentNegative, true, out);
  return out;
}

}  // namespace

ExtendedBits SineOfBits(ExtendedBits angle) {
  return Trig(angle, false, false);
}

ExtendedBits CosineOfBits(ExtendedBits angle) {
  return Trig(angle, true, false);
}

ExtendedBits PowerOfBits(ExtendedBits base, ExtendedBits exponent) {
  return Power(base, exponent, false);
}

ExtendedBits SineOfBitsPrecisely(ExtendedBits angle) {
  return Trig(angle, false, true);
}

ExtendedBits CosineOfBitsPrecisely(ExtendedBits angle) {
  return Trig(angle, true, true);
}

ExtendedBits PowerOfBitsPrecisely(ExtendedBits base, ExtendedBits exponent) {
  return Power(base, exponent, true);
}

ExtendedMathConstant TwoOverPiBits() {
  return {twoOverPi, 17};
}

ExtendedMathConstant QuarterPiBits() {
  return {quarterPi, 9};
}

ExtendedMathConstant LnTwoBits() {
  return {lnTwo, 9};
}

ExtendedMathConstant Log2eFractionBits() {
  return {log2eFraction, 9};
}
