// SPDX-License-Identifier: GPL-2.0-or-later
// Nothing may come from the heap while a game runs: every table has a fixed size and every text
// the game builds is short enough to stay inside its string. This binary replaces the global
// operator new to count the allocations made from the start of a set-up through 10 000 passes
// with thrusts, turns, printed keys, shots, hits and awards.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "devices/clock.h"
#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "game/game.h"
#include "game/state.h"
#include "support/test_host.h"

namespace {

bool counting = false;
uint64_t allocations = 0;

void* Allocate(std::size_t size) {
  if (counting) ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc{};
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (counting) ++allocations;
  const std::size_t align = static_cast<std::size_t>(alignment);
  const std::size_t rounded = (size + align - 1) / align * align;
#if defined(_WIN32)
  // Windows has no aligned_alloc; its aligned blocks have their own free.
  if (void* p = _aligned_malloc(rounded == 0 ? align : rounded, align)) return p;
#else
  if (void* p = std::aligned_alloc(align, rounded == 0 ? align : rounded)) return p;
#endif
  throw std::bad_alloc{};
}

void FreeAligned(void* p) {
#if defined(_WIN32)
  _aligned_free(p);
#else
  std::free(p);
#endif
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  FreeAligned(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  FreeAligned(p);
}

namespace {

constexpr uint64_t passes = 10000;

// Plays a busy game through the keyboard, with no container of its own: the host must not be
// the one that allocates. The play loop polls once per pass, so poll call n begins pass n.
class BusyPlayer : public Host {
 public:
  uint64_t shotsFired = 0;
  uint64_t orbsDestroyed = 0;
  int16_t mostShotsLive = 0;

  void Frame(int64_t) override {}

  void PollKeyStarting(uint64_t call) override {
    // A destroyed orb is seen here, between the hit and the RespawnOrbs that pays for it.
    for (const Orb& orb : game.orbs) {
      if (orb.hitPoints < 1) ++orbsDestroyed;
    }
    if (game.lastShot > mostShotsLive) mostShotsLive = game.lastShot;

    // The energy is held where neither end test can fire, however the pass goes.
    game.energy = 500;

    if (call > passes) {
      TypeKey(keys::escape, NowCounts());
      return;
    }
    if (call % 40 == 0 && game.fireReady == 1) {
      TypeKey(keys::space, NowCounts());
      ++shotsFired;
    } else if (call % 9 == 0) {
      TypeKey(call % 2 == 0 ? keys::left : keys::right, NowCounts());
    } else if (call % 11 == 0) {
      TypeKey(keys::up, NowCounts());
    } else if (call % 997 == 0) {
      TypeKey(call % 2 == 0 ? keys::letterA : keys::f1, NowCounts());
    }

    // Puts orb 1 where the oldest shot is, so hits, their printed index and the award sweep
    // that follows come often and for certain.
    if (call % 150 == 0 && game.lastShot >= 0) {
      game.orbs[1].x = static_cast<int16_t>(std::lround(game.shots[0].x));
      game.orbs[1].y = static_cast<int16_t>(std::lround(game.shots[0].y));
    }
  }
};

TEST(NoAllocation, SetUpAndTenThousandBusyPassesTakeNothingFromTheHeap) {
  BusyPlayer player;
  ResetMachine({.speed = 1.0, .host = &player});
  StartClock(12, 0, 0, 0);
  OpenScreen();
  game = GameState{};
  game.lastShot = -1;
  SetKeyCodes();

  allocations = 0;
  counting = true;
  SetUpGame();
  PlayLoop();
  counting = false;

  EXPECT_EQ(allocations, 0u);
  // The run must have gone through the paths it is meant to cover.
  EXPECT_GE(player.shotsFired, 5u);
  EXPECT_GE(player.mostShotsLive, 1);
  EXPECT_GE(player.orbsDestroyed, 3u);
  EXPECT_GT(machine.pollKeyCalls, passes);
}

}  // namespace
