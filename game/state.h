// SPDX-License-Identifier: GPL-2.0-or-later
// Everything the game's operations share: one record, created zeroed at program start, with
// fixed-size tables that never grow, shrink or change owner while the program runs.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "devices/numbers.h"

struct Orb {
  int16_t x = 0;
  int16_t y = 0;
  int16_t hitPoints = 0;  // below 1: destroyed; the next RespawnOrbs re-creates it
  bool operator==(const Orb&) const = default;
};

struct Shot {
  Single dx = 0;  // step as launched; each advance moves dx / divisor
  Single dy = 0;
  Single heading = 0;  // kept with the shot, read by nothing
  Single x = 0;
  Single y = 0;
  int16_t life = 0;  // 300 when launched, 0 once it leaves the field or hits an orb
  bool operator==(const Shot&) const = default;
};

constexpr int orbCount = 6;
constexpr int shotSlots = 501;
constexpr int shotBackdropWords = 4008;  // eight words (one 3 x 3 BlockImage) per shot slot
constexpr int shipBackdropWords = 1301;  // one 31 x 31 BlockImage takes the first 250

struct GameState {
  Single shipX = 0;
  Single shipY = 0;
  Single shipHeading = 0;  // radians; 0 points down the screen, never reduced to one turn
  Single prevShipX = 0;
  Single prevShipY = 0;
  Single prevShipHeading = 0;
  Single flamePhaseA = 0;  // band phases of the two flame strips; never reset
  Single flamePhaseB = 0;
  int32_t energy = 0;     // KW
  int16_t fireReady = 0;  // 1 when the next fire key launches a shot
  int16_t lastShot = 0;   // last live slot of `shots`, -1 when none
  std::string keyUp;
  std::string keyDown;
  std::string keyLeft;
  std::string keyRight;
  std::string keyFire;
  std::array<Orb, orbCount> orbs{};
  std::array<Shot, shotSlots> shots{};
  std::array<int16_t, shotBackdropWords> shotBackdrops{};
  std::array<int16_t, shipBackdropWords> shipBackdrop{};
  // Field by field and exact, singles included: two runs of the same input must agree bit for
  // bit, so a replay can be checked against its recording.
  bool operator==(const GameState&) const = default;
};

// The one game state of the program. Tests start afresh with `game = GameState{}`.
extern GameState game;
