// SPDX-License-Identifier: GPL-2.0-or-later
// The soak: a seeded storm of keys (arrows, space, Escape, other and extended keys, bursts that
// overflow the 15-key buffer) driven through title menus, set-ups, play, both end screens, new
// games and new runs of the program, with the game state's invariants checked after every pass
// of the play loop and the resident memory watched throughout.
//
// Where the program is: the soak follows it from the keys PollKey hands out. A run starts in the
// title menu; the menu's selection moves with Up and Down and a space starts a game or ends the
// program; in play, Escape returns to the menu, and a pass that ends with the energy below 1 or
// at 4000 or more leads to the game-over or the arrival screen, which the next key leaves. Every
// PollKey call in play begins a pass, so the invariants are checked there; the menu marker and
// the end screens' texts are read off the screen to confirm the soak's idea of where it is.
//
// ORBFIELD_SOAK_PASSES sets the number of play passes (1 000 000 by default, 400 000 under the
// sanitizers), ORBFIELD_SOAK_SEED the seed. A failure names the seed of the program run that
// failed and writes that run's keys as a headless script, so it can be replayed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "game/state.h"
#include "session/exit_codes.h"
#include "session/session.h"
#include "support/game_probe.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

constexpr uint64_t defaultPasses = sanitized ? 400000 : 1000000;
constexpr uint64_t defaultSeed = 20240607;
constexpr uint64_t passBaselineAt = 100000;  // resident memory is measured from here on
constexpr double wallLimitSeconds = sanitized ? 600 : 240;
// The game waits only in PlayTone, for well under a second; the nebula takes a few seconds.
constexpr int64_t hangCounts = 60 * pitRateHz;
constexpr long rssGrowthLimitKb = 4096;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 0);
}

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The storm's own generator (splitmix64): the same seed gives the same keys on every library.
class Dice {
 public:
  explicit Dice(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  uint64_t state_;
};

// The text PollKey makes of a BIOS code: the keyboard's rule, restated for the soak's model.
std::string KeyText(BiosKey code) {
  const char character = static_cast<char>(code & 0xFF);
  const char scan = static_cast<char>(code >> 8);
  if (character == '\0' || (character == '\xE0' && scan != '\0')) return std::string{'\0', scan};
  return std::string(1, character);
}

const std::string upText{'\0', 'H'}, downText{'\0', 'P'}, leftText{'\0', 'K'}, rightText{'\0', 'M'};

// Every pixel an attribute 0 to 15. Built optimised even in Debug, as it runs after every pass:
// four wide accumulators let the compiler keep the whole screen in vector registers.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("O3")))
#endif
bool AllAttributesInPalette() {
  typedef uint64_t Lanes __attribute__((vector_size(16)));
  Lanes a{}, b{}, c{}, d{};
  const uint8_t* p = screen.pixels.data();
  static_assert(screenWidth * screenHeight % 64 == 0);
  for (size_t i = 0; i < screen.pixels.size(); i += 64) {
    Lanes w, x, y, z;
    std::memcpy(&w, p + i, 16);
    std::memcpy(&x, p + i + 16, 16);
    std::memcpy(&y, p + i + 32, 16);
    std::memcpy(&z, p + i + 48, 16);
    a |= w;
    b |= x;
    c |= y;
    d |= z;
  }
  const Lanes all = a | b | c | d;
  return ((all[0] | all[1]) & 0xF0F0F0F0F0F0F0F0ull) == 0;
}

struct SoakFigures {
  uint64_t passes = 0;
  uint64_t keysSent = 0;
  uint64_t keysLost = 0;  // typed into a full buffer
  uint64_t bursts = 0;
  uint64_t games = 0;
  uint64_t gameOvers = 0;
  uint64_t arrivals = 0;
  uint64_t escapes = 0;
  uint64_t programRuns = 0;
  uint64_t exits = 0;
  uint64_t shotsFired = 0;
  long rssBaselineKb = 0;
  long rssPeakKb = 0;
  long rssEndKb = 0;
};

class SoakHost : public Host {
 public:
  enum class Phase { menu, play, gameOver, arrival };

  SoakHost(uint64_t runSeed, uint64_t passBudget, SoakFigures* figures,
           std::vector<std::pair<uint64_t, BiosKey>>* record)
      : dice_(runSeed), passBudget_(passBudget), figures_(figures), record_(record) {}

  std::string failure;  // the first invariant that broke, with where
  bool exitChosen = false;
  bool stoppedBySoak = false;  // the pass budget ran out
  uint64_t lastCall = 0;
  uint64_t passesThisRun = 0;

  void Frame(int64_t) override {
    if (NowCounts() - lastPollCounts_ > hangCounts) Fail("no PollKey for 60 emulated seconds");
  }

  void Event(const DeviceEvent& event) override {
    if (event.kind == DeviceEvent::Kind::keyReturned) {
      returned_ = event.key;
      haveReturned_ = true;
      // The space on the second entry ends the program inside this PollKey's caller.
      if (phase_ == Phase::menu && KeyText(event.key) == " " && selection_ == 1) exitChosen = true;
    }
    if (event.kind == DeviceEvent::Kind::fatalError && failure.empty()) {
      failure = "fatal error: " + std::string(event.message);
    }
  }

  void PollKeyStarting(uint64_t call) override {
    lastCall = call;
    lastPollCounts_ = NowCounts();
    if (!failure.empty()) throw SessionStop{exitFatalError};
    if (exitChosen) Fail("the program went on after Exit was chosen");
    Follow();
    if (phase_ == Phase::play) CheckPass();
    CheckScreenOfPhase();
    if (passesThisRun >= passBudget_) {
      stoppedBySoak = true;
      throw SessionStop{exitOk};
    }
    Storm(call);
    haveReturned_ = false;
    fireReadyAtPoll_ = game.fireReady;
    phaseAtPoll_ = phase_;
  }

 private:
  enum class Style { pilot, storm, brief };

  [[noreturn]] void Fail(const std::string& what) {
    if (failure.empty()) failure = what;
    throw SessionStop{exitFatalError};
  }

  // Moves the soak's idea of the phase on by the key the last PollKey returned.
  void Follow() {
    const std::string key = haveReturned_ ? KeyText(returned_) : std::string();
    firedLastPass_ = false;
    switch (phaseAtPoll_) {
      case Phase::menu:
        if (key == upText) selection_ = std::max(0, selection_ - 1);
        if (key == downText) selection_ = std::min(1, selection_ + 1);
        if (key == " " && selection_ == 0) StartGame();
        break;
      case Phase::play:
        if (key == "\x1b") {
          ++figures_->escapes;
          EnterMenu();
          break;
        }
        if (key == upText || key == downText || key == leftText || key == rightText) moved_ = true;
        if (key == " " && fireReadyAtPoll_ == 1) firedLastPass_ = true, ++figures_->shotsFired;
        if (game.energy < 1) {
          phase_ = Phase::gameOver;
          ++figures_->gameOvers;
          endScreenFresh_ = true;
        } else if (game.energy >= 4000) {
          phase_ = Phase::arrival;
          ++figures_->arrivals;
          endScreenFresh_ = true;
        }
        break;
      case Phase::gameOver:
      case Phase::arrival:
        if (!key.empty()) EnterMenu();
        break;
    }
  }

  void StartGame() {
    phase_ = Phase::play;
    moved_ = false;
    ++figures_->games;
    const uint32_t roll = dice_.Below(10);
    style_ = roll < 4 ? Style::pilot : roll < 8 ? Style::storm : Style::brief;
    passesThisGame_ = 0;
  }

  void EnterMenu() {
    phase_ = Phase::menu;
    selection_ = 0;
    menuFresh_ = true;
  }

  void CheckPass() {
    ++figures_->passes;
    ++passesThisRun;
    ++passesThisGame_;
    auto fail = [&](const std::string& what) {
      Fail(what + " at pass " + std::to_string(passesThisGame_) + " of game " +
           std::to_string(figures_->games) + " (PollKey call " + std::to_string(lastCall) + ")");
    };
    if (game.lastShot < -1 || game.lastShot > 500) {
      fail("lastShot " + std::to_string(game.lastShot));
    }
    if (game.fireReady != 0 && game.fireReady != 1) {
      fail("fireReady " + std::to_string(game.fireReady));
    }
    if (game.prevShipX != game.shipX || game.prevShipY != game.shipY ||
        game.prevShipHeading != game.shipHeading) {
      fail("the previous pose differs from the pose as the pass begins");
    }
    if (moved_ &&
        !(game.shipX >= 15 && game.shipX <= 624 && game.shipY >= 31 && game.shipY <= 464)) {
      fail("ship at (" + std::to_string(game.shipX) + ", " + std::to_string(game.shipY) +
           ") outside the clamp after its first move");
    }
    // A shot launched in the last pass may not have taken its first step yet: the removal of an
    // earlier shot moves it into that slot unadvanced. It then still stands on its launch point.
    const Single launchX = static_cast<Single>(game.shipX + Sine(game.shipHeading) * 10);
    const Single launchY = static_cast<Single>(game.shipY + Cosine(game.shipHeading) * 10);
    bool launchExempted = false;
    for (int i = 0; i <= game.lastShot && game.lastShot <= 500; ++i) {
      const Shot& shot = game.shots[i];
      if (shot.life < 1)
        fail("shot " + std::to_string(i) + " live with life " + std::to_string(shot.life));
      const bool inside = shot.x >= 1 && shot.x <= 638 && shot.y >= 17 && shot.y <= 478;
      if (inside) continue;
      if (firedLastPass_ && !launchExempted && shot.x == launchX && shot.y == launchY) {
        launchExempted = true;
        continue;
      }
      fail("shot " + std::to_string(i) + " at (" + std::to_string(shot.x) + ", " +
           std::to_string(shot.y) + ") outside the field");
    }
    if (textGrid.row < 1 || textGrid.row > textRows || textGrid.column < 1 ||
        textGrid.column > textColumns + 1) {
      fail("text cursor off the grid");
    }
    if (!AllAttributesInPalette()) fail("a pixel holds an attribute above 15");
    if (figures_->passes % 4096 == 0) {
      const long rss = ResidentKb();
      figures_->rssPeakKb = std::max(figures_->rssPeakKb, rss);
      if (figures_->rssBaselineKb == 0 && figures_->passes >= passBaselineAt) {
        figures_->rssBaselineKb = rss;
      }
    }
  }

  void CheckScreenOfPhase() {
    switch (phase_) {
      case Phase::menu:
        if (menuFresh_) {
          menuFresh_ = false;
          if (!RowShows(15, 21, "Play Game") || !RowShows(16, 21, "Exit")) {
            Fail("the title menu's entries are not on the screen");
          }
        }
        if (!CellShows(15 + selection_, 20, '>') || !CellShows(16 - selection_, 20, ' ')) {
          Fail("the menu marker is not at entry " + std::to_string(selection_));
        }
        break;
      case Phase::gameOver:
        if (endScreenFresh_ && !RowShows(1, 1, "GAME OVER")) Fail("no GAME OVER on row 1");
        endScreenFresh_ = false;
        break;
      case Phase::arrival:
        if (endScreenFresh_ && !RowShows(1, 1, "When you arrive at the space station")) {
          Fail("no arrival text on row 1");
        }
        endScreenFresh_ = false;
        break;
      case Phase::play:
        break;
    }
  }

  void Type(uint64_t call, BiosKey code) {
    if (KeysWaiting() >= keyBufferSize) ++figures_->keysLost;
    TypeKey(code, NowCounts());
    ++figures_->keysSent;
    if (record_ != nullptr) record_->emplace_back(call, code);
  }

  BiosKey RandomKey() {
    static constexpr BiosKey arrows[] = {0x4800, 0x5000, 0x4B00, 0x4D00,
                                         0x48E0, 0x50E0, 0x4BE0, 0x4DE0};
    const uint32_t roll = dice_.Below(100);
    if (roll < 40) return arrows[dice_.Below(8)];
    if (roll < 55) return 0x3920;
    if (roll < 57) return 0x011B;
    if (roll < 70) return static_cast<BiosKey>(0x1000 | (32 + dice_.Below(224)));  // characters
    if (roll < 78) return static_cast<BiosKey>(0x1E00 | (1 + dice_.Below(31)));    // controls
    if (roll < 90) return static_cast<BiosKey>(dice_.Below(256) << 8);  // extended, Ctrl+Break
    return static_cast<BiosKey>(dice_.Next());                          // anything at all
  }

  void Storm(uint64_t call) {
    switch (phase_) {
      case Phase::menu:
        if (dice_.OneIn(40)) {
          // Mostly a new game; now and then Down and space, which ends the program.
          const uint32_t roll = dice_.Below(100);
          if (roll < 6) {
            Type(call, 0x5000);
          } else if (roll < 60) {
            Type(call, 0x3920);
          } else {
            Type(call, RandomKey());
          }
        }
        break;
      case Phase::gameOver:
      case Phase::arrival:
        if (dice_.OneIn(500)) Type(call, dice_.OneIn(2) ? 0x3920 : RandomKey());
        break;
      case Phase::play:
        StormInPlay(call);
        break;
    }
    if (dice_.OneIn(phase_ == Phase::play ? 20000 : 2000)) {
      ++figures_->bursts;
      const uint32_t length = 16 + dice_.Below(25);
      for (uint32_t i = 0; i < length; ++i)
        Type(call, RandomKey());
    }
  }

  void StormInPlay(uint64_t call) {
    switch (style_) {
      case Style::brief:
        if (passesThisGame_ > 3000 && dice_.OneIn(500)) Type(call, 0x011B);
        if (dice_.OneIn(30)) Type(call, RandomKey());
        break;
      case Style::storm:
        if (dice_.OneIn(60000)) Type(call, 0x011B);
        if (dice_.OneIn(40)) {
          BiosKey key = RandomKey();
          if (key == 0x011B) key = 0x3920;
          Type(call, key);
        }
        break;
      case Style::pilot:
        if (KeysWaiting() == 0 && dice_.OneIn(8)) Type(call, PilotKey());
        break;
    }
  }

  // Turns toward the nearest standing orb, closes in and fires when the line is true enough.
  BiosKey PilotKey() {
    if (dice_.OneIn(50)) {
      BiosKey key = RandomKey();
      return key == 0x011B ? 0x3920 : key;
    }
    const Orb* target = nullptr;
    double best = 1e30;
    for (const Orb& orb : game.orbs) {
      const double d = std::hypot(orb.x - game.shipX, orb.y - game.shipY);
      if (orb.hitPoints >= 1 && d > 20 && d < best) best = d, target = &orb;
    }
    if (target == nullptr) return 0x4800;
    const double want = std::atan2(target->x - game.shipX, target->y - game.shipY);
    double off = std::remainder(want - game.shipHeading, 2 * std::numbers::pi);
    if (std::abs(off) > 0.05) return off > 0 ? 0x4B00 : 0x4D00;
    if (best * std::abs(std::sin(off)) < 4 && best < 250) {
      return game.fireReady == 1 ? 0x3920 : 0x0000;
    }
    return 0x4800;
  }

  Dice dice_;
  uint64_t passBudget_;
  SoakFigures* figures_;
  std::vector<std::pair<uint64_t, BiosKey>>* record_;
  Phase phase_ = Phase::menu;
  Phase phaseAtPoll_ = Phase::menu;
  Style style_ = Style::storm;
  int selection_ = 0;
  bool menuFresh_ = true;
  bool endScreenFresh_ = false;
  bool moved_ = false;
  bool firedLastPass_ = false;
  int16_t fireReadyAtPoll_ = 0;
  BiosKey returned_ = 0;
  bool haveReturned_ = false;
  int64_t lastPollCounts_ = 0;
  uint64_t passesThisGame_ = 0;
};

struct RunResult {
  int exitCode = 0;
  bool stoppedBySoak = false;
  bool exitChosen = false;
  std::string failure;
  uint64_t passes = 0;
  uint64_t lastCall = 0;
};

RunResult RunProgram(uint64_t runSeed, uint64_t passBudget, SoakFigures* figures,
                     std::vector<std::pair<uint64_t, BiosKey>>* record) {
  SoakHost host(runSeed, passBudget, figures, record);
  SessionOptions options;
  options.startTime = ClockTime{12, 0, 0};
  RunResult result;
  result.exitCode = RunSession(host, options);
  result.stoppedBySoak = host.stoppedBySoak;
  result.failure = host.failure;
  result.exitChosen = host.exitChosen;
  result.passes = host.passesThisRun;
  result.lastCall = host.lastCall;
  return result;
}

// Plays the failing run again with its keys written down, as a script the headless host takes.
std::string WriteReplayScript(uint64_t runSeed, uint64_t passBudget) {
  SoakFigures scratch;
  std::vector<std::pair<uint64_t, BiosKey>> keys;
  const RunResult again = RunProgram(runSeed, passBudget, &scratch, &keys);
  const std::string path = "soak-" + std::to_string(runSeed) + ".script";
  std::FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return "(could not write " + path + ")";
  std::fprintf(out, "# soak run %llu: %s\n", static_cast<unsigned long long>(runSeed),
               again.failure.c_str());
  for (const auto& [call, code] : keys) {
    std::fprintf(out, "poll %llu type 0x%04X\n", static_cast<unsigned long long>(call), code);
  }
  std::fprintf(out, "poll %llu dump soak-%llu.json\npoll %llu end\n",
               static_cast<unsigned long long>(again.lastCall),
               static_cast<unsigned long long>(runSeed),
               static_cast<unsigned long long>(again.lastCall + 1));
  std::fclose(out);
  return path;
}

TEST(Soak, KeyStormKeepsEveryInvariantAndMemoryFlat) {
  const uint64_t passTarget = EnvNumber("ORBFIELD_SOAK_PASSES", defaultPasses);
  const uint64_t seed = EnvNumber("ORBFIELD_SOAK_SEED", defaultSeed);
  std::printf("soak: seed %llu, %llu passes%s\n", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(passTarget), sanitized ? " (sanitized build)" : "");
  SoakFigures figures;
  const auto start = std::chrono::steady_clock::now();
  uint64_t runSeed = seed;
  while (figures.passes < passTarget) {
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_LT(elapsed, wallLimitSeconds)
        << "the soak ran out of time after " << figures.passes << " passes";
    ++figures.programRuns;
    const uint64_t budget = passTarget - figures.passes;
    const RunResult run = RunProgram(runSeed, budget, &figures, nullptr);
    std::string problem = run.failure;
    if (problem.empty() && !run.stoppedBySoak && !(run.exitChosen && run.exitCode == exitOk)) {
      problem = "the program ended with exit code " + std::to_string(run.exitCode) +
                " without Exit being chosen";
    }
    if (!problem.empty()) {
      const std::string script = WriteReplayScript(runSeed, budget);
      FAIL() << problem << "\nrun seed " << runSeed << " (ORBFIELD_SOAK_SEED=" << runSeed
             << " repeats it first); its keys: " << script << " (orbfield --headless --script "
             << script << ")";
    }
    if (run.exitChosen) ++figures.exits;
    ++runSeed;
  }
  figures.rssEndKb = ResidentKb();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf(
      "soak: %llu passes in %.1f s, %llu keys sent (%llu lost to a full buffer, %llu bursts), "
      "%llu games (%llu game over, %llu arrival, %llu Escape), %llu shots, %llu program runs "
      "(%llu ended by Exit); resident %ld kB after %llu passes, %ld kB peak, %ld kB at the end\n",
      static_cast<unsigned long long>(figures.passes), seconds,
      static_cast<unsigned long long>(figures.keysSent),
      static_cast<unsigned long long>(figures.keysLost),
      static_cast<unsigned long long>(figures.bursts),
      static_cast<unsigned long long>(figures.games),
      static_cast<unsigned long long>(figures.gameOvers),
      static_cast<unsigned long long>(figures.arrivals),
      static_cast<unsigned long long>(figures.escapes),
      static_cast<unsigned long long>(figures.shotsFired),
      static_cast<unsigned long long>(figures.programRuns),
      static_cast<unsigned long long>(figures.exits), figures.rssBaselineKb,
      static_cast<unsigned long long>(passBaselineAt), figures.rssPeakKb, figures.rssEndKb);
  EXPECT_GE(figures.passes, passTarget);
  if (!sanitized && figures.rssBaselineKb > 0) {
    EXPECT_LE(figures.rssEndKb - figures.rssBaselineKb, rssGrowthLimitKb)
        << "resident memory grew from " << figures.rssBaselineKb << " kB to " << figures.rssEndKb
        << " kB";
  }
}

}  // namespace
