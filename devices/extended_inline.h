// SPDX-License-Identifier: GPL-2.0-or-later
// Extended's operations, inline (included by devices/extended.h): the x87's own instructions
// where ORBFIELD_NATIVE_X87 is on, the software arithmetic everywhere else.
#pragma once

#include <cstdint>
#include <cstring>

#include "devices/extended.h"
#include "devices/extended_bits.h"
#if !ORBFIELD_NATIVE_X87
#include "devices/extended_portable.h"
#endif

// ---- Native: the x87 itself. -------------------------------------------------------------------
#if ORBFIELD_NATIVE_X87

template <ExactInteger T>
inline Extended::Extended(T value) : value_(static_cast<long double>(value)) {}
inline Extended::Extended(float value) : value_(value) {}
inline Extended::Extended(double value) : value_(value) {}
inline Extended::operator float() const {
  return static_cast<float>(value_);
}

inline ExtendedBits Extended::bits() const {
  ExtendedBits bits;
  std::memcpy(&bits.significand, &value_, 8);
  std::memcpy(&bits.signExponent, reinterpret_cast<const unsigned char*>(&value_) + 8, 2);
  return bits;
}
inline Extended Extended::FromBits(ExtendedBits bits) {
  long double value = 0;
  std::memcpy(&value, &bits.significand, 8);
  std::memcpy(reinterpret_cast<unsigned char*>(&value) + 8, &bits.signExponent, 2);
  return Extended(value, 0);
}

inline Extended operator+(Extended a, Extended b) {
  return Extended(a.value_ + b.value_, 0);
}
inline Extended operator-(Extended a, Extended b) {
  return Extended(a.value_ - b.value_, 0);
}
inline Extended operator*(Extended a, Extended b) {
  return Extended(a.value_ * b.value_, 0);
}
inline Extended operator/(Extended a, Extended b) {
  return Extended(a.value_ / b.value_, 0);
}
inline Extended operator-(Extended a) {
  return Extended(-a.value_, 0);
}
inline bool operator==(Extended a, Extended b) {
  return a.value_ == b.value_;
}
inline bool operator<(Extended a, Extended b) {
  return a.value_ < b.value_;
}
inline bool operator<=(Extended a, Extended b) {
  return a.value_ <= b.value_;
}

// The instructions themselves, so that no C library function decides a value.
inline Extended SquareRoot(Extended a) {
  long double v = a.value_;
  asm("fsqrt" : "+t"(v));
  return Extended(v, 0);
}
inline Extended Rint(Extended a) {
  long double v = a.value_;
  asm("frndint" : "+t"(v));
  return Extended(v, 0);
}
inline int16_t ToInt16(Extended a) {
  int16_t result;
  asm("fists %0" : "=m"(result) : "t"(a.value_));
  return result;
}
inline int32_t ToInt32(Extended a) {
  int32_t result;
  asm("fistl %0" : "=m"(result) : "t"(a.value_));
  return result;
}
inline int64_t ToInt64(Extended a) {
  // There is no 64-bit store without the pop.
  int64_t result;
  asm("fistpll %0" : "=m"(result) : "t"(a.value_) : "st");
  return result;
}

// ---- Portable: the software forms. -------------------------------------------------------------
#else

template <ExactInteger T>
inline Extended::Extended(T value) : bits_(portable::FromInt64(static_cast<int64_t>(value))) {}
inline Extended::Extended(float value) : bits_(portable::FromSingle(value)) {}
inline Extended::Extended(double value) : bits_(portable::FromDouble(value)) {}
inline Extended::operator float() const {
  return portable::ToSingle(bits_);
}

inline ExtendedBits Extended::bits() const {
  return bits_;
}
inline Extended Extended::FromBits(ExtendedBits bits) {
  return Extended(bits, 0);
}

// The sums inline at every use natively too: GCC keeps one shared copy of each operator (the sum
// with its rounding is large), so every sum was a call that saves and restores five registers
// before its first test. Not in WebAssembly: the page's short runs are spent largely before the
// browser's optimising compiler has finished the hot functions, and a sum inlined at every use
// makes those larger and that compile later (the short demo ran slower, the long one faster).
#if defined(__wasm__)
#define ORBFIELD_SUM_INLINE inline
#else
#define ORBFIELD_SUM_INLINE [[gnu::always_inline]] inline
#endif
ORBFIELD_SUM_INLINE Extended operator+(Extended a, Extended b) {
  return Extended(portable::Add(a.bits_, b.bits_), 0);
}
ORBFIELD_SUM_INLINE Extended operator-(Extended a, Extended b) {
  return Extended(portable::Subtract(a.bits_, b.bits_), 0);
}
#undef ORBFIELD_SUM_INLINE
inline Extended operator*(Extended a, Extended b) {
  return Extended(portable::Multiply(a.bits_, b.bits_), 0);
}
inline Extended operator/(Extended a, Extended b) {
  return Extended(portable::Divide(a.bits_, b.bits_), 0);
}
inline Extended operator-(Extended a) {
  return Extended(portable::Negate(a.bits_), 0);
}
inline bool operator==(Extended a, Extended b) {
  return portable::Compare(a.bits_, b.bits_) == portable::Order::equal;
}
inline bool operator<(Extended a, Extended b) {
  return portable::Compare(a.bits_, b.bits_) == portable::Order::less;
}
inline bool operator<=(Extended a, Extended b) {
  const portable::Order order = portable::Compare(a.bits_, b.bits_);
  return order == portable::Order::less || order == portable::Order::equal;
}

inline Extended SquareRoot(Extended a) {
  return Extended(portable::SquareRoot(a.bits_), 0);
}
inline Extended Rint(Extended a) {
  return Extended(portable::Rint(a.bits_), 0);
}
inline int16_t ToInt16(Extended a) {
  return portable::ToInt16(a.bits_);
}
inline int32_t ToInt32(Extended a) {
  return portable::ToInt32(a.bits_);
}
inline int64_t ToInt64(Extended a) {
  return portable::ToInt64(a.bits_);
}

#endif

inline Extended Abs(Extended a) {
  if (a < 0) return -a;
  if (a == 0) return Extended();
  return a;
}

inline Extended RoundDown(Extended a) {
  // The nearest whole number is at most one above: whole numbers that near are all exact.
  const Extended whole = Rint(a);
  return whole > a ? whole - 1 : whole;
}
