// SPDX-License-Identifier: GPL-2.0-or-later
// The clock the desktop paces by and its sleep, on every system the program runs on: a sleep
// lasts until its deadline by a second clock as well (a sleep the system refused without
// sleeping once let the Windows desktop run hundreds of times too fast), a deadline already
// past or out of range returns at once, and a signal cuts a sleep short and says so.
#include "session/platform/os.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#if defined(__linux__)
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>
#endif

namespace {

constexpr int64_t msNs = 1'000'000;

TEST(MonotonicClock, SleepsUntilTheDeadlineByItselfAndByTheLibrarysSteadyClock) {
  const auto from = std::chrono::steady_clock::now();
  const int64_t deadlineNs = MonotonicNs() + 50 * msNs;
  EXPECT_TRUE(SleepUntilNs(deadlineNs));
  EXPECT_GE(MonotonicNs(), deadlineNs);
  EXPECT_GE(std::chrono::steady_clock::now() - from, std::chrono::milliseconds(50));
}

TEST(MonotonicClock, ADeadlinePastOrOutOfRangeReturnsAtOnce) {
  // A hang here is the failure: the test's timeout catches it.
  for (const int64_t deadlineNs : {MonotonicNs() - 1'000 * msNs, MonotonicNs(), int64_t{0},
                                   int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
    EXPECT_TRUE(SleepUntilNs(deadlineNs)) << deadlineNs;
  }
}

#if defined(__linux__)
TEST(MonotonicClock, ASignalCutsTheSleepShortAndSaysSo) {
  struct sigaction action {
  }, old{};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, &old);
  const int64_t deadlineNs = MonotonicNs() + 10'000 * msNs;
  const pthread_t sleeper = pthread_self();
  // Again and again, in case one comes before the sleep has begun.
  std::atomic<bool> woken{false};
  std::thread waker([sleeper, &woken] {
    while (!woken) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      pthread_kill(sleeper, SIGUSR1);
    }
  });
  const bool slept = SleepUntilNs(deadlineNs);
  const int64_t wokeNs = MonotonicNs();
  woken = true;
  waker.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_FALSE(slept);
  EXPECT_LT(wokeNs, deadlineNs);
}
#endif

}  // namespace
