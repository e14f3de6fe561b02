// SPDX-License-Identifier: GPL-2.0-or-later
// The software arithmetic of the extended numbers, on their plain bits (devices/extended_bits.h):
// integers alone, so that every CPU and compiler gives the same results. Each operation works out
// its exact result and rounds it once, to nearest with ties to even, into the 64-bit significand.
// Results are the x87's in its default mode (64-bit precision, round to nearest, exceptions
// masked): overflow gives infinity, underflow the rounded subnormal, an invalid operation the
// x87's default NaN (sign set, exponent all ones, significand C000000000000000), a NaN operand
// comes back quieted. The common case of the frequent operations is inline
// (devices/extended_portable_inline.h); the rest is in devices/extended_portable.cpp.
#pragma once

#include <cstdint>

#include "devices/extended_bits.h"

namespace portable {

inline ExtendedBits Add(ExtendedBits a, ExtendedBits b);
inline ExtendedBits Subtract(ExtendedBits a, ExtendedBits b);
inline ExtendedBits Multiply(ExtendedBits a, ExtendedBits b);
ExtendedBits Divide(ExtendedBits a, ExtendedBits b);
ExtendedBits SquareRoot(ExtendedBits a);
ExtendedBits Negate(ExtendedBits a);  // flips the sign, of a NaN too
ExtendedBits Rint(ExtendedBits a);    // the nearest whole number, ties to even; -0.5 gives -0

enum class Order { less, equal, greater, unordered };  // unordered: a NaN takes part
inline Order Compare(ExtendedBits a, ExtendedBits b);  // -0 equals +0

constexpr ExtendedBits FromInt64(int64_t value);  // exact
constexpr ExtendedBits FromSingle(float value);   // exact
constexpr ExtendedBits FromDouble(double value);  // exact
inline float ToSingle(ExtendedBits a);  // rounded once, to nearest even, subnormals included
// The nearest integer, ties to even, as the x87 stores one; out of range or NaN gives the
// type's least value (the x87's integer indefinite).
int16_t ToInt16(ExtendedBits a);
int32_t ToInt32(ExtendedBits a);
int64_t ToInt64(ExtendedBits a);

}  // namespace portable

#include "devices/extended_portable_inline.h"
