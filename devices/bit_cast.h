// SPDX-License-Identifier: GPL-2.0-or-later
// std::bit_cast, where the C++ library has it, and the compiler's own built-in where it does
// not yet: the libc++ 13 of emscripten 3.1.6, which the WebAssembly build uses.
#pragma once

#include <bit>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
