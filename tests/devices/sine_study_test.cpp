// SPDX-License-Identifier: GPL-2.0-or-later
// How often the C library's long double sine and cosine (on x86-64 the x87's own) differ from
// the correctly rounded value over the angles the game takes, and whether a difference reaches
// the single the game stores. A study, not a check: it prints its figures and is disabled, so
// the suite never waits for it. Run it with
//   devices_tests --gtest_also_run_disabled_tests --gtest_filter='*SineStudy*'
// on x86-64 (on other machines the library's long double is another format).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "devices/extended_math.h"

namespace {

ExtendedBits BitsOf(long double x) {
  ExtendedBits b;
  std::memcpy(&b.significand, &x, 8);
  std::memcpy(&b.signExponent, reinterpret_cast<const unsigned char*>(&x) + 8, 2);
  return b;
}

long double FromBits(ExtendedBits b) {
  long double x = 0;
  std::memcpy(&x, &b.significand, 8);
  std::memcpy(reinterpret_cast<unsigned char*>(&x) + 8, &b.signExponent, 2);
  return x;
}

float SingleOf(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

struct Tally {
  std::atomic<uint64_t> arguments{0}, differ{0}, differSingle{0}, worstUlps{0};
  void Add(uint64_t a, uint64_t d, uint64_t s, uint64_t w) {
    arguments += a;
    differ += d;
    differSingle += s;
    uint64_t old = worstUlps;
    while (w > old && !worstUlps.compare_exchange_weak(old, w)) {
    }
  }
};

// Compares both functions at one argument; the local counts are summed per thread.
struct Local {
  uint64_t arguments = 0, differ = 0, differSingle = 0, worst = 0;
  void Compare(long double x, bool cosine) {
    ++arguments;
    const long double library = cosine ? std::cos(x) : std::sin(x);
    const ExtendedBits exact = cosine ? CosineOfBits(BitsOf(x)) : SineOfBits(BitsOf(x));
    const ExtendedBits got = BitsOf(library);
    if (got == exact) return;
    ++differ;
    if (static_cast<float>(library) != static_cast<float>(FromBits(exact))) ++differSingle;
    const uint64_t ulps = got.significand > exact.significand ? got.significand - exact.significand
                                                              : exact.significand - got.significand;
    if (got.signExponent == exact.signExponent) worst = std::max(worst, ulps);
  }
};

// Runs `body(bits, local)` for every single pattern in [first, last) across six threads.
template <typename Body>
void OverSingles(uint32_t first, uint32_t last, uint32_t stride, Tally& tally, Body body) {
  std::vector<std::thread> threads;
  constexpr int count = 6;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      Local local;
      for (uint64_t bits = first + uint64_t{stride} * t; bits < last;
           bits += uint64_t{stride} * count)
        body(static_cast<uint32_t>(bits), local);
      tally.Add(local.arguments, local.differ, local.differSingle, local.worst);
    });
  }
  for (auto& thread : threads)
    thread.join();
}

void Print(const char* what, const Tally& t) {
  std::printf(
      "%-44s %12llu arguments, %10llu differ (%.4f%%), %6llu change the single, "
      "worst %llu ulp\n",
      what, static_cast<unsigned long long>(t.arguments.load()),
      static_cast<unsigned long long>(t.differ.load()),
      100.0 * static_cast<double>(t.differ.load()) / static_cast<double>(t.arguments.load()),
      static_cast<unsigned long long>(t.differSingle.load()),
      static_cast<unsigned long long>(t.worstUlps.load()));
}

TEST(SineStudy, DISABLED_LibraryAgainstCorrectlyRounded) {
  if (std::numeric_limits<long double>::digits != 64) GTEST_SKIP() << "needs the x87's long double";
  // Headings: every single of magnitude 2^-20 to 512 (a heading starts in [0, 6.28) and a game
  // turns it by 0.1 at most a few thousand times); the side angle 1.57 further, in extended
  // precision as the trail and the barrel take it (the hull's rounded one is a heading again).
  const uint32_t from = 0x35800000, to = 0x44000000;  // 2^-20, 512
  Tally sine, cosine, sideSine, sideCosine, negative;
  OverSingles(from, to, 1, sine, [](uint32_t b, Local& l) { l.Compare(SingleOf(b), false); });
  Print("sine of headings", sine);
  OverSingles(from, to, 1, cosine, [](uint32_t b, Local& l) { l.Compare(SingleOf(b), true); });
  Print("cosine of headings", cosine);
  OverSingles(from, to, 1, sideSine, [](uint32_t b, Local& l) {
    l.Compare(static_cast<long double>(SingleOf(b)) + 1.57f, false);
  });
  Print("sine of heading + 1.57", sideSine);
  OverSingles(from, to, 1, sideCosine, [](uint32_t b, Local& l) {
    l.Compare(static_cast<long double>(SingleOf(b)) + 1.57f, true);
  });
  Print("cosine of heading + 1.57", sideCosine);
  OverSingles(from, to, 97, negative, [](uint32_t b, Local& l) {
    l.Compare(-static_cast<long double>(SingleOf(b)), false);
    l.Compare(-static_cast<long double>(SingleOf(b)), true);
    l.Compare(-static_cast<long double>(SingleOf(b)) + 1.57f, false);
    l.Compare(-static_cast<long double>(SingleOf(b)) + 1.57f, true);
  });
  Print("negative headings, every 97th, all four", negative);

  // The flame strips: a + phase for the 101 values a takes from -10 by 0.2 in single
  // precision, and every 4096th single phase of either sign from 2^-20 to 4096.
  std::vector<float> strip;
  for (float a = -10; !(a > 10); a = static_cast<float>(static_cast<long double>(a) + 0.2f))
    strip.push_back(a);
  Tally strips;
  OverSingles(0x35800000, 0x45800000, 4096, strips, [&](uint32_t b, Local& l) {
    for (const float a : strip) {
      l.Compare(static_cast<long double>(a) + SingleOf(b), false);
      l.Compare(static_cast<long double>(a) - SingleOf(b), false);
    }
  });
  Print("sine of strip a + phase", strips);
}

}  // namespace
