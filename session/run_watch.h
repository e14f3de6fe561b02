// SPDX-License-Identifier: GPL-2.0-or-later
// Where the game is, seen from outside it: the title menu, a game being set up, in play, on an
// end screen. A run's time is kept for each game from its first key to its end, with splits as
// the energy first reaches 1000, 2000, 3000 and 4000 KW. The watch follows the game the way the
// game follows its keys (the menu's selection, Escape, the end tests at the start of each pass),
// so it needs every PollKey call's start, every key PollKey returns and every key event the
// keyboard accepts; it never touches the run.
//
// The instants, all emulated:
// - play begins at the first PollKey call after the menu took the space bar on Play Game (the
//   set-up reads no keys);
// - the run's time starts at the first key pressed or typed in play, or as play begins when a
//   key is waiting or held then (one pressed during the set-up);
// - a split, the arrival and GAME OVER fall at the start of the first PollKey call that finds
//   the energy there: the game tests it at the end of each pass, and an award comes last in a
//   pass, so the call after it is the next pass or the end screen;
// - Escape ends a game as PollKey returns it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "devices/host.h"
#include "devices/keyboard.h"

constexpr std::array<int32_t, 4> splitEnergies = {1000, 2000, 3000, 4000};

enum class GameResult : uint8_t {
  none,      // no game was started
  playing,   // the run ended (or is) in play
  arrived,   // at 4000 KW
  gameOver,  // below 1 KW
  left,      // Escape
};

// "arrived at 4000 KW", "game over", "left the game" (also for a run that stopped in play),
// "no game".
const char* GameResultText(GameResult result);

struct GameRecord {
  int number = 0;  // 1 for the first game after power-on; 0 for none
  int64_t playStartCounts = -1;
  int64_t clockStartCounts = -1;  // -1 until the first key of the game
  int64_t endCounts = -1;         // -1 while the game goes on
  std::array<int64_t, splitEnergies.size()> splitCounts{-1, -1, -1, -1};
  GameResult result = GameResult::none;
  int32_t energy = 0;  // at its end, or at the last PollKey call in play

  // The run's time at `nowCounts`, and at its end once it ended; -1 before its first key.
  int64_t TimeCounts(int64_t nowCounts) const;
  // The time at split `i`, -1 if the game never got there.
  int64_t SplitTimeCounts(size_t i) const;
};

class RunWatch {
 public:
  enum class Phase : uint8_t { menu, setUp, play, endScreen, exited };

  // As a PollKey call begins, before it reads the buffer: the game's energy then, and whether a
  // key waits in the buffer or is held (asked only as play begins, WantsKeysWaiting).
  void PollStarting(int64_t nowCounts, int32_t energy, bool keyWaiting);
  bool WantsKeysWaiting() const { return phase_ == Phase::setUp; }
  void KeyReturned(BiosKey code, int64_t nowCounts);
  void KeyAccepted(const KeyEvent& event);
  // The run stopped at `nowCounts` (its demo's end, a closed window): a game still being set
  // up or played ends there, its result left as playing.
  void RunStopped(int64_t nowCounts);
  // The same as a host hears them: a PollKey call starting now (the demo's keys fed to the
  // keyboard), with the game's energy and the keyboard read here; and a device event, of which
  // the keys returned and accepted count.
  void PollKeyStartingNow();
  void Take(const DeviceEvent& event);

  Phase phase() const { return phase_; }
  // The first game after power-on: its field is the same in every run, so it is the one runs
  // are compared by. Number 0 while none was started.
  const GameRecord& firstGame() const { return first_; }
  // The game being played or last played.
  const GameRecord& currentGame() const { return current_; }

 private:
  void EndGame(GameResult result, int64_t nowCounts);

  Phase phase_ = Phase::menu;
  int selection_ = 0;  // the menu's: 0 Play Game, 1 Exit
  int gamesStarted_ = 0;
  GameRecord first_;
  GameRecord current_;
};

// A host that hands everything on to `inner` and feeds `watch` from it. It asks for every
// PollKey call's start.
class WatchedHost : public Host {
 public:
  WatchedHost(Host& inner, RunWatch& watch) : inner_(inner), watch_(watch) {}
  void Frame(int64_t frameNumber) override { inner_.Frame(frameNumber); }
  void PollKeyStarting(uint64_t callNumber) override;
  PollKeyDue NextPollKeyStarting() const override { return {}; }
  void Event(const DeviceEvent& event) override;

 private:
  Host& inner_;
  RunWatch& watch_;
};

// A run's time as the timer shows it, to the hundredth below: "1:03.27", "0:09.50".
std::string RunTimeText(int64_t counts);
// In seconds to the hundredth below, as the verdict gives it: "63.27".
std::string RunSecondsText(int64_t counts);
