// SPDX-License-Identifier: GPL-2.0-or-later
// The watch's steps, each the one the game takes at the same key or pass.
#include "session/run_watch.h"

#include <cinttypes>
#include <cstdio>

#include "devices/timing.h"
#include "game/state.h"
#include "session/input/game_keys.h"

namespace {

int64_t Hundredths(int64_t counts) {
  return counts * 100 / pitRateHz;
}

}  // namespace

const char* GameResultText(GameResult result) {
  switch (result) {
    case GameResult::none:
      return "no game";
    case GameResult::arrived:
      return "arrived at 4000 KW";
    case GameResult::gameOver:
      return "game over";
    case GameResult::playing:
    case GameResult::left:
      return "left the game";
  }
  return "";
}

int64_t GameRecord::TimeCounts(int64_t nowCounts) const {
  if (clockStartCounts < 0) return -1;
  return (endCounts >= 0 ? endCounts : nowCounts) - clockStartCounts;
}

int64_t GameRecord::SplitTimeCounts(size_t i) const {
  if (clockStartCounts < 0 || splitCounts[i] < 0) return -1;
  return splitCounts[i] - clockStartCounts;
}

void RunWatch::PollStarting(int64_t nowCounts, int32_t energy, bool keyWaiting) {
  if (phase_ == Phase::setUp) {
    phase_ = Phase::play;
    current_.playStartCounts = nowCounts;
    if (keyWaiting) current_.clockStartCounts = nowCounts;
  }
  if (phase_ != Phase::play) return;
  current_.energy = energy;
  // The game's end tests, game over first, as the last step of the pass before this call.
  if (energy < 1) return EndGame(GameResult::gameOver, nowCounts);
  for (size_t i = 0; i < splitEnergies.size(); ++i) {
    if (energy >= splitEnergies[i] && current_.splitCounts[i] < 0) {
      current_.splitCounts[i] = nowCounts;
    }
  }
  if (energy >= splitEnergies.back()) EndGame(GameResult::arrived, nowCounts);
  if (current_.number == 1) first_ = current_;
}

void RunWatch::KeyReturned(BiosKey code, int64_t nowCounts) {
  const GameKey key = GameKeyOf(code);
  switch (phase_) {
    case Phase::menu:
      // The marker stops at either end; the space bar takes the line it is on.
      if (key == GameKey::up) selection_ = 0;
      if (key == GameKey::down) selection_ = 1;
      if (key == GameKey::fire) {
        if (selection_ == 1) {
          phase_ = Phase::exited;
          return;
        }
        phase_ = Phase::setUp;
        current_ = GameRecord{};
        current_.number = ++gamesStarted_;
        current_.result = GameResult::playing;
        if (current_.number == 1) first_ = current_;
      }
      return;
    case Phase::play:
      if (key == GameKey::escape) EndGame(GameResult::left, nowCounts);
      return;
    case Phase::endScreen:
      // Any key leaves an end screen, and the game cycle goes back to the menu.
      phase_ = Phase::menu;
      selection_ = 0;
      return;
    case Phase::setUp:
    case Phase::exited:
      return;
  }
}

void RunWatch::KeyAccepted(const KeyEvent& event) {
  if (phase_ != Phase::play || current_.clockStartCounts >= 0) return;
  if (event.kind == KeyEvent::Kind::release) return;
  if (event.atCounts < current_.playStartCounts) return;
  current_.clockStartCounts = event.atCounts;
  if (current_.number == 1) first_ = current_;
}

void RunWatch::RunStopped(int64_t nowCounts) {
  if (phase_ != Phase::setUp && phase_ != Phase::play) return;
  current_.endCounts = nowCounts;
  if (current_.number == 1) first_ = current_;
}

void RunWatch::EndGame(GameResult result, int64_t nowCounts) {
  current_.result = result;
  current_.endCounts = nowCounts;
  if (current_.number == 1) first_ = current_;
  // Escape goes straight back to the menu; the end tests show an end screen first.
  phase_ = result == GameResult::left ? Phase::menu : Phase::endScreen;
  selection_ = 0;
}

void RunWatch::PollKeyStartingNow() {
  // KeysWaiting brings the keyboard up to now, as the call is about to do itself.
  const bool waiting = WantsKeysWaiting() && (KeysWaiting() > 0 || keyboard.holding);
  PollStarting(NowCounts(), game.energy, waiting);
}

void RunWatch::Take(const DeviceEvent& event) {
  if (event.kind == DeviceEvent::Kind::keyReturned) KeyReturned(event.key, event.nowCounts);
  if (event.kind == DeviceEvent::Kind::keyAccepted) KeyAccepted(event.input);
}

void WatchedHost::PollKeyStarting(uint64_t callNumber) {
  inner_.PollKeyStarting(callNumber);
  watch_.PollKeyStartingNow();
}

void WatchedHost::Event(const DeviceEvent& event) {
  watch_.Take(event);
  inner_.Event(event);
}

std::string RunTimeText(int64_t counts) {
  const int64_t h = Hundredths(counts);
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ".%02" PRId64, h / 6000, h / 100 % 60,
                h % 100);
  return text;
}

std::string RunSecondsText(int64_t counts) {
  const int64_t h = Hundredths(counts);
  char text[32];
  std::snprintf(text, sizeof text, "%" PRId64 ".%02" PRId64, h / 100, h % 100);
  return text;
}
