// SPDX-License-Identifier: GPL-2.0-or-later
// The game's expression values: the x87's extended numbers (sign, 15-bit exponent and a 64-bit
// significand with its integer bit), rounded to nearest with ties to even, exactly as the PC the
// game was written for computes its expressions, on every machine. Every operation has a
// software form (devices/extended_portable.h) that needs nothing but integers; on x86-64 with GCC
// or Clang the native long double may stand in for the operations the differential test proves
// identical (ORBFIELD_NATIVE_X87). Both forms are in devices/extended_inline.h.
#pragma once

#include <concepts>
#include <cstdint>

#include "devices/extended_bits.h"

#ifndef ORBFIELD_NATIVE_X87
#define ORBFIELD_NATIVE_X87 0
#endif
#if ORBFIELD_NATIVE_X87 && !((defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__))
#error "ORBFIELD_NATIVE_X87 needs an x87 and GCC or Clang"
#endif

// The integers every one of whose values an extended number holds exactly.
template <typename T>
concept ExactInteger =
    std::integral<T> && !std::same_as<T, bool> && (std::signed_integral<T> || sizeof(T) < 8);

// An expression value of the game. Converts implicitly from integers, singles and doubles (all
// exact), and to a single only explicitly, where the game stores or passes one, so that no
// rounding to single happens unseen.
class Extended {
 public:
  constexpr Extended() = default;  // +0
  template <ExactInteger T>
  Extended(T value);
  Extended(float value);
  Extended(double value);

  // Single(x): rounded once, to nearest even, subnormals included.
  explicit operator float() const;

  // The bits as the x87 keeps them in memory, and a value from them.
  ExtendedBits bits() const;
  static Extended FromBits(ExtendedBits bits);

  friend Extended operator+(Extended a, Extended b);
  friend Extended operator-(Extended a, Extended b);
  friend Extended operator*(Extended a, Extended b);
  friend Extended operator/(Extended a, Extended b);
  friend Extended operator-(Extended a);  // flips the sign, of a NaN too
  friend Extended operator+(Extended a) { return a; }

  Extended& operator+=(Extended b) { return *this = *this + b; }
  Extended& operator-=(Extended b) { return *this = *this - b; }
  Extended& operator*=(Extended b) { return *this = *this * b; }
  Extended& operator/=(Extended b) { return *this = *this / b; }

  // -0 equals +0; a NaN is neither equal to, below nor above anything.
  friend bool operator==(Extended a, Extended b);
  friend bool operator<(Extended a, Extended b);
  friend bool operator<=(Extended a, Extended b);
  friend bool operator>(Extended a, Extended b) { return b < a; }
  friend bool operator>=(Extended a, Extended b) { return b <= a; }

  friend Extended SquareRoot(Extended a);
  friend Extended Rint(Extended a);  // the nearest whole number, ties to even; -0.5 gives -0
  // The nearest integer, ties to even, as the x87 stores one; out of range or NaN gives the
  // type's least value (the x87's integer indefinite).
  friend int16_t ToInt16(Extended a);
  friend int32_t ToInt32(Extended a);
  friend int64_t ToInt64(Extended a);

 private:
#if ORBFIELD_NATIVE_X87
  explicit Extended(long double value, int) : value_(value) {}
  long double value_ = 0;
#else
  explicit Extended(ExtendedBits bits, int) : bits_(bits) {}
  ExtendedBits bits_;
#endif
};

// Built from the operations above, so they take the same path in both forms.
Extended Abs(Extended a);        // -0 gives +0
Extended RoundDown(Extended a);  // the largest whole number not above a; -0 stays -0

#include "devices/extended_inline.h"
