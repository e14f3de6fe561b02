// The game's operations against their floors: for each, a benchmark of the least work that
// gives the same picture and state, on plain arrays, without the emulated machine's cost
// accounting or the VGA's plane layout. Each floor is checked once against the real operation
// before it is timed, so a ratio never compares different results.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "devices/clock.h"
#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"
#include "devices/speaker.h"
#include "devices/text.h"
#include "game/game.h"
#include "game/state.h"

namespace {

using Clock = std::chrono::steady_clock;
// The floors compute with the x87's own long double, the plainest arithmetic that gives the
// game's values on this machine.
using Plain = long double;

// Everything a game operation can change, so a measurement can start again from the same place.
struct Snapshot {
  GameState game;
  Screen screen;
  Machine machine;
  TextGrid textGrid;
  Keyboard keyboard;
  Speaker speaker;
  TimeOfDay timeOfDay;
  RandomGenerator randomGenerator;
};

void Take(Snapshot& s) {
  s.game = game;
  s.screen = screen;
  s.machine = machine;
  s.textGrid = textGrid;
  s.keyboard = keyboard;
  s.speaker = speaker;
  s.timeOfDay = timeOfDay;
  s.randomGenerator = randomGenerator;
}

void Restore(const Snapshot& s) {
  game = s.game;
  screen = s.screen;
  machine = s.machine;
  textGrid = s.textGrid;
  keyboard = s.keyboard;
  speaker = s.speaker;
  timeOfDay = s.timeOfDay;
  randomGenerator = s.randomGenerator;
}

// A fresh machine and a game just set up, as GameMain leaves it before the first pass.
void StartGame(Host* host = nullptr) {
  ResetMachine({.speed = 1.0, .host = host});
  StartClock(12, 0, 0, 0);
  OpenScreen();
  game = GameState{};
  game.lastShot = -1;
  SetKeyCodes();
  SetUpGame();
}

// `count` live shots on a ring around the field's centre, flying outwards, and the orbs in the
// corners: none of them leaves the field or hits an orb for some hundred calls, so every call
// does the full work of every shot. The first UpdateShots draws their dots.
void LaunchRing(int count) {
  static constexpr int16_t corners[orbCount][2] = {{20, 40},   {620, 40}, {20, 460},
                                                   {620, 460}, {320, 24}, {320, 476}};
  for (int o = 0; o < orbCount; ++o) {
    game.orbs[o] = Orb{corners[o][0], corners[o][1], 2};
  }
  for (int k = 0; k < count; ++k) {
    const Single heading = Single(Plain(k) * 6.28L / count);
    const Single x = Single(320 + Sine(heading) * 40);
    const Single y = Single(248 + Cosine(heading) * 40);
    LaunchShot(x, y, heading, Single(Sine(heading) * 2), Single(Cosine(heading) * 2));
  }
  ::UpdateShots();
}

// ---- Floors --------------------------------------------------------------------------------

// The generator itself, without its cost accounting.
struct PlainRandom {
  uint32_t state;
  Single Next() {
    state = static_cast<uint32_t>((uint64_t{state} * 0xFD43FD + 0xC39EC3) & 0xFFFFFF);
    return static_cast<Single>(state) / 16777216.0f;
  }
};

int PlainPixel(Single v) {
  return static_cast<int16_t>(static_cast<uint16_t>(std::lrint(v)));
}

bool OnField(int x, int y) {
  return x >= 0 && x < screenWidth && y >= 0 && y < screenHeight;
}

using Pixels = std::array<uint8_t, screenWidth * screenHeight>;

// The nebula into a plain column-major array: each point from its upper and left neighbours,
// the 1 105 points beyond the screen only drawing their random values. The colour is the game's
// extended RoundToInt((s + r * 3.75) / 2.25), taken the cheapest exact way, as the game takes
// it: with r = k / 2^24 it is the exact ratio (2^26 s + 15 k) / (9 * 2^24) rounded to nearest,
// ties to even, a step function of k with at most two steps for each s; the steps are found
// here on their own from that ratio.
struct PlainNebula {
  static constexpr int rows = 464;  // 16 to 479
  std::array<int16_t, screenWidth * rows> field;

  struct Steps {
    int16_t colour;
    int32_t first, second;
  };
  std::array<Steps, 33> steps;  // s from -2 to 30

  static int64_t Nearest(int64_t numerator) {
    constexpr int64_t denominator = int64_t{9} << 24;
    // Shifted by an even number of denominators, so the division is on a positive value.
    const int64_t shifted = numerator + 4 * denominator;
    int64_t quotient = shifted / denominator;
    const int64_t twice = 2 * (shifted % denominator);
    if (twice > denominator || (twice == denominator && quotient % 2 != 0)) ++quotient;
    return quotient - 4;
  }

  PlainNebula() {
    for (int s = -2; s <= 30; ++s) {
      const auto colourAt = [s](int64_t k) { return Nearest(int64_t{s} * (1 << 26) + 15 * k); };
      const auto firstReaching = [&](int64_t colour) {
        int64_t low = 0, high = int64_t{1} << 24;
        while (low < high) {
          const int64_t middle = (low + high) / 2;
          if (colourAt(middle) >= colour) {
            high = middle;
          } else {
            low = middle + 1;
          }
        }
        return static_cast<int32_t>(low);
      };
      const int64_t colour = colourAt(0);
      steps[s + 2] = {static_cast<int16_t>(colour), firstReaching(colour + 1),
                      firstReaching(colour + 2)};
    }
  }

  void Paint(PlainRandom& random, const uint8_t* row15) {
    int16_t* column = field.data();
    const int16_t* left = nullptr;
    for (int x = 0; x < screenWidth; ++x) {
      int16_t above = row15[x];
      for (int y = 0; y < rows; ++y) {
        const int16_t s = int16_t(above + (left != nullptr ? left[y] : -1));
        const int32_t k = static_cast<int32_t>(random.Next() * 16777216.0f);
        const Steps& step = steps[s + 2];
        const int16_t colour = int16_t(step.colour + (k >= step.first) + (k >= step.second));
        column[y] = colour;
        above = colour;
      }
      random.Next();  // row 480
      left = column;
      column += rows;
    }
    for (int y = 0; y <= rows; ++y)
      random.Next();  // column 640
  }
};

// One call of UpdateShots on plain arrays: the squares as bytes, the same arithmetic in the
// same precision. The benchmark's shots never hit or leave, so no index is printed.
struct PlainShot {
  Single x, y, dx, dy;
  int16_t life;
  std::array<uint8_t, 9> under;
  int underLeft, underTop;
};

struct PlainShots {
  Pixels* pixels;
  std::array<PlainShot, shotSlots> shots;
  std::array<Orb, orbCount> orbs;
  int lastShot;

  void From(const GameState& g, Pixels& screenPixels) {
    pixels = &screenPixels;
    lastShot = g.lastShot;
    orbs = g.orbs;
    for (int i = 0; i <= lastShot; ++i) {
      const Shot& s = g.shots[i];
      PlainShot& p = shots[i];
      p = PlainShot{s.x, s.y, s.dx, s.dy, s.life, {}, 0, 0};
      Save(p);
      // What the square held before the dot was drawn, as the game's own table records it.
      const int16_t* words = g.shotBackdrops.data() + 8 * i + 2;
      for (int row = 0; row < 3; ++row) {
        for (int col = 0; col < 3; ++col) {
          uint8_t attribute = 0;
          for (int plane = 0; plane < 4; ++plane) {
            const int byteIndex = row * 4 + plane;
            const uint8_t byte = static_cast<uint8_t>(static_cast<uint16_t>(words[byteIndex / 2]) >>
                                                      (byteIndex % 2 * 8));
            attribute |= ((byte >> (7 - col)) & 1) << plane;
          }
          p.under[row * 3 + col] = attribute;
        }
      }
    }
  }

  void Save(PlainShot& p) {
    p.underLeft = PlainPixel(Single(Plain(p.x) - 1));
    p.underTop = PlainPixel(Single(Plain(p.y) - 1));
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        const int x = p.underLeft + col, y = p.underTop + row;
        p.under[row * 3 + col] = OnField(x, y) ? (*pixels)[y * screenWidth + x] : 0;
      }
    }
  }

  void Put(const PlainShot& p) {
    const int left = PlainPixel(Single(Plain(p.x) - 1));
    const int top = PlainPixel(Single(Plain(p.y) - 1));
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        const int x = left + col, y = top + row;
        if (OnField(x, y)) (*pixels)[y * screenWidth + x] = p.under[row * 3 + col];
      }
    }
  }

  void Dot(int x, int y, uint8_t colour) {
    if (OnField(x, y)) (*pixels)[y * screenWidth + x] = colour;
  }

  void Update() {
    for (int i = 0; i <= lastShot; ++i) {
      PlainShot& p = shots[i];
      Put(p);
      const int divisor = std::abs(lastShot - 15) * 2 + 2;
      p.x = Single(Plain(p.x) + Plain(p.dx) / divisor);
      p.y = Single(Plain(p.y) + Plain(p.dy) / divisor);
      if (Plain(p.x) - 1 < 0 || Plain(p.y) - 1 < 16 || Plain(p.x) + 1 > 639 ||
          Plain(p.y) + 1 > 479) {
        p.life = 0;
      }
      for (Orb& orb : orbs) {
        const Plain ax = Plain(p.x) - orb.x;
        const Plain ay = Plain(p.y) - orb.y;
        if (Single(std::sqrt(ax * ax + ay * ay)) < 6) {
          p.life = 0;
          orb.hitPoints = int16_t(orb.hitPoints - 1);
          break;
        }
      }
      if (p.life < 1) {
        p = shots[lastShot];
        --lastShot;
      } else {
        Save(p);
        const int cx = PlainPixel(p.x), cy = PlainPixel(p.y);
        Dot(cx, cy, 12);
        Dot(cx + 1, cy, 10);
        Dot(cx - 1, cy, 10);
        Dot(cx, cy + 1, 10);
        Dot(cx, cy - 1, 10);
      }
    }
  }
};

// Draws a text cell the way the text device does on attribute 0: glyph bits in colour 15.
void PlainGlyph(Pixels& pixels, int row, int column, unsigned char character) {
  uint8_t* cell = pixels.data() + (row - 1) * glyphHeight * screenWidth + (column - 1) * 8;
  for (int line = 0; line < glyphHeight; ++line) {
    const uint8_t bits = glyphs8x16[character][line];
    for (int dot = 0; dot < 8; ++dot)
      cell[dot] = (bits & (0x80 >> dot)) != 0 ? 15 : 0;
    cell += screenWidth;
  }
}

// The status line as ShowEnergy writes it: the blanks, then the label, the figure and the unit.
void PlainStatusLine(Pixels& pixels, int blankCount, int32_t energy) {
  for (int c = 1; c <= blankCount; ++c)
    PlainGlyph(pixels, 1, c, ' ');
  char text[24];
  const int length = std::snprintf(text, sizeof text, "Energy: %c%d KW", energy < 0 ? '-' : ' ',
                                   energy < 0 ? -energy : energy);
  for (int c = 0; c < length; ++c)
    PlainGlyph(pixels, 1, c + 1, text[c]);
}

Pixels plainPixels;
Snapshot start;

// The floor of the devices' RandomRoundToInt: the generator's step and the rounding alone.
void RandomRoundToIntFloor(benchmark::State& state) {
  PlainRandom random{327680};
  for (auto _ : state) {
    // Rounded in place rather than through lrintl, as the game's inline RoundToInt does.
    const int16_t colour = int16_t(double(std::rint(Plain(random.Next()) * 15)));
    benchmark::DoNotOptimize(colour);
  }
}
BENCHMARK(RandomRoundToIntFloor);

// Times `calls` runs of `body` as one iteration of a manually timed benchmark; the "calls"
// counter lets the summary show the time of one call.
template <typename Body>
void TimeSample(benchmark::State& state, int calls, Body body) {
  const auto begin = Clock::now();
  for (int k = 0; k < calls; ++k)
    body();
  const std::chrono::duration<double> elapsed = Clock::now() - begin;
  state.SetIterationTime(elapsed.count());
  state.counters["calls"] = calls;
}

// ---- The nebula ----------------------------------------------------------------------------

void DrawBackdrop(benchmark::State& state) {
  StartGame();
  for (auto _ : state)
    ::DrawBackdrop();
  state.SetLabel("298 065 points");
}
BENCHMARK(DrawBackdrop)->Unit(benchmark::kMicrosecond);

void DrawBackdropFloor(benchmark::State& state) {
  StartGame();
  std::array<uint8_t, screenWidth> row15;
  std::memcpy(row15.data(), screen.pixels.data() + 15 * screenWidth, screenWidth);
  static PlainNebula nebula;
  PlainRandom random{randomGenerator.state};
  ::DrawBackdrop();
  nebula.Paint(random, row15.data());
  for (int x = 0; x < screenWidth; ++x) {
    for (int y = 0; y < PlainNebula::rows; ++y) {
      if (nebula.field[x * PlainNebula::rows + y] != PixelAt(x, y + 16)) {
        state.SkipWithError("the plain nebula differs from DrawBackdrop's");
        return;
      }
    }
  }
  if (random.state != randomGenerator.state) {
    state.SkipWithError("the plain nebula drew a different number of random values");
    return;
  }
  for (auto _ : state) {
    nebula.Paint(random, row15.data());
    benchmark::DoNotOptimize(nebula.field.data());
  }
}
BENCHMARK(DrawBackdropFloor)->Unit(benchmark::kMicrosecond);

// ---- Shots ---------------------------------------------------------------------------------

constexpr int shotCalls = 100;

void UpdateShots(benchmark::State& state) {
  StartGame();
  LaunchRing(static_cast<int>(state.range(0)));
  Take(start);
  for (auto _ : state) {
    Restore(start);
    TimeSample(state, shotCalls, [] { ::UpdateShots(); });
  }
  if (game.lastShot != start.game.lastShot) state.SkipWithError("a shot ended during the run");
}
BENCHMARK(UpdateShots)->Arg(1)->Arg(16)->Arg(501)->UseManualTime()->Unit(benchmark::kMicrosecond);

void UpdateShotsFloor(benchmark::State& state) {
  StartGame();
  LaunchRing(static_cast<int>(state.range(0)));
  Take(start);
  static PlainShots plain;
  plainPixels = screen.pixels;
  plain.From(game, plainPixels);
  for (int k = 0; k < shotCalls; ++k) {
    ::UpdateShots();
    plain.Update();
  }
  for (int i = 0; i <= game.lastShot; ++i) {
    if (plain.shots[i].x != game.shots[i].x || plain.shots[i].y != game.shots[i].y) {
      state.SkipWithError("the plain shots moved differently from UpdateShots'");
      return;
    }
  }
  if (plainPixels != screen.pixels) {
    state.SkipWithError("the plain shots drew differently from UpdateShots");
    return;
  }
  static PlainShots startPlain;
  static Pixels startPixels;
  startPixels = start.screen.pixels;
  startPlain.From(start.game, startPixels);
  for (auto _ : state) {
    plainPixels = startPixels;
    plain = startPlain;
    plain.pixels = &plainPixels;
    TimeSample(state, shotCalls, [] { plain.Update(); });
  }
}
BENCHMARK(UpdateShotsFloor)
    ->Arg(1)
    ->Arg(16)
    ->Arg(501)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// ---- One pass of the play loop -------------------------------------------------------------

// Ends PlayLoop with Escape after a given number of passes, and holds the energy where neither
// end test fires.
class PassCounter : public Host {
 public:
  uint64_t escapeAtCall = 0;
  void Frame(int64_t) override {}
  void PollKeyStarting(uint64_t call) override {
    game.energy = 2000;
    if (call >= escapeAtCall) TypeKey(0x011B, NowCounts());
  }
};

PassCounter passCounter;

void PlayPass(benchmark::State& state) {
  StartGame(&passCounter);
  const int live = static_cast<int>(state.range(0));
  if (live > 0) LaunchRing(live);
  // One pass first, so the clock tick of a game's first pass is behind.
  passCounter.escapeAtCall = machine.pollKeyCalls + 2;
  ::PlayLoop();
  Take(start);
  const int passes = live > 0 ? 20 : 1000;
  for (auto _ : state) {
    Restore(start);
    passCounter.escapeAtCall = machine.pollKeyCalls + passes + 1;
    // The PollKey that returns Escape is counted with the passes.
    TimeSample(state, 1, [] { ::PlayLoop(); });
  }
  state.counters["calls"] = passes;
  state.SetLabel("no key, per pass");
}
BENCHMARK(PlayPass)->Arg(0)->Arg(501)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A pass without a key: the keyboard and the clock looked at, and the shots moved.
void PlayPassFloor(benchmark::State& state) {
  StartGame();
  const int live = static_cast<int>(state.range(0));
  if (live > 0) LaunchRing(live);
  static PlainShots startPlain, plain;
  static Pixels startPixels;
  startPixels = screen.pixels;
  startPlain.From(game, startPixels);
  const int passes = live > 0 ? 20 : 1000;
  volatile int keysWaiting = 0;
  volatile int64_t ticks = 0;
  int64_t ticksSeen = 0;
  for (auto _ : state) {
    plainPixels = startPixels;
    plain = startPlain;
    plain.pixels = &plainPixels;
    TimeSample(state, passes, [&] {
      if (keysWaiting != 0) ++ticksSeen;
      if (ticks != ticksSeen) ticksSeen = ticks;
      plain.Update();
    });
  }
}
BENCHMARK(PlayPassFloor)->Arg(0)->Arg(501)->UseManualTime()->Unit(benchmark::kMicrosecond);

// ---- The ship ------------------------------------------------------------------------------

// The pixels an operation left changed, as (index, attribute) pairs.
struct PixelList {
  std::array<uint32_t, screenWidth * screenHeight> index;
  std::array<uint8_t, screenWidth * screenHeight> colour;
  int count = 0;

  void Between(const Pixels& before, const Pixels& after) {
    count = 0;
    for (uint32_t i = 0; i < before.size(); ++i) {
      if (before[i] != after[i]) {
        index[count] = i;
        colour[count] = after[i];
        ++count;
      }
    }
  }
  void Store(Pixels& pixels) const {
    for (int k = 0; k < count; ++k)
      pixels[index[k]] = colour[k];
  }
};

// DrawShip's floor: the sines and cosines its picture needs (the pose's four, the barrel's two
// and two strip colours for each of the 101 hull steps) and the stores of its pixels.
struct PlainShip {
  PixelList pixels;
  Single heading = 0, phaseA = 0, phaseB = 0;
  Plain sums = 0;

  void Record() {
    // No drawing sets an attribute above 15, so every pixel the ship sets shows against 0xEE.
    static Pixels before;
    screen.pixels.fill(0xEE);
    before = screen.pixels;
    ::DrawShip();
    pixels.Between(before, screen.pixels);
    heading = game.shipHeading;
    phaseA = game.flamePhaseA;
    phaseB = game.flamePhaseB;
  }

  void Draw(Pixels& out) {
    const Plain h = heading;
    const Plain r = Single(h + 1.57f);
    Plain total = std::sin(h) + std::cos(h) + std::sin(r) + std::cos(r);
    total += std::sin(h + 1.57f) + std::cos(h + 1.57f);
    for (Single a = -10; !(a > 10); a = Single(Plain(a) + 0.2f)) {
      total += std::sin(Plain(a) + phaseA) + std::sin(Plain(a) + phaseB);
    }
    sums = total;
    pixels.Store(out);
  }
};

PlainShip plainShip;

void DrawShip(benchmark::State& state) {
  StartGame();
  for (auto _ : state)
    ::DrawShip();
}
BENCHMARK(DrawShip)->Unit(benchmark::kMicrosecond);

void DrawShipFloor(benchmark::State& state) {
  StartGame();
  plainShip.Record();
  for (auto _ : state) {
    plainShip.Draw(plainPixels);
    benchmark::DoNotOptimize(plainShip.sums);
  }
}
BENCHMARK(DrawShipFloor)->Unit(benchmark::kMicrosecond);

// MoveShip at the pose it has, again and again: the square put back and saved, the six trail
// points darkened, the ship drawn and the status line written.
void MoveShip(benchmark::State& state) {
  StartGame();
  ::MoveShip();
  for (auto _ : state)
    ::MoveShip();
}
BENCHMARK(MoveShip)->Unit(benchmark::kMicrosecond);

struct PlainMove {
  std::array<uint8_t, 31 * 31> under;
  int left = 0, top = 0;
  Single x = 0, y = 0, heading = 0;
  int32_t energy = 0;

  void Move(Pixels& pixels, PlainRandom& random) {
    for (int row = 0; row < 31; ++row) {
      std::memcpy(pixels.data() + (top + row) * screenWidth + left, under.data() + row * 31, 31);
    }
    const Plain r = Plain(heading) + 1.57f;
    const Single p = Single(std::sin(r));
    const Single q = Single(std::cos(r));
    for (Single f = 5; f <= 7; f = f + 1) {
      const Single x1 = Single(Plain(x) - Plain(f) * p);
      const Single y1 = Single(Plain(y) - Plain(f) * q);
      const int i1 = PlainPixel(y1) * screenWidth + PlainPixel(x1);
      const Single c1 = Single((pixels[i1] - 1) - Plain(random.Next()));
      const Single x2 = Single(Plain(p) * f + x);
      const Single y2 = Single(Plain(q) * f + y);
      const int i2 = PlainPixel(y2) * screenWidth + PlainPixel(x2);
      const Single c2 = Single((pixels[i2] - 1) - Plain(random.Next()));
      if (c1 >= 0) pixels[i1] = static_cast<uint8_t>(std::lrint(c1));
      if (c2 >= 0) pixels[i2] = static_cast<uint8_t>(std::lrint(c2));
    }
    for (int row = 0; row < 31; ++row) {
      std::memcpy(under.data() + row * 31, pixels.data() + (top + row) * screenWidth + left, 31);
    }
    plainShip.Draw(pixels);
    PlainStatusLine(pixels, 18, energy);
  }
};

void MoveShipFloor(benchmark::State& state) {
  StartGame();
  ::MoveShip();
  Take(start);
  plainShip.Record();
  Restore(start);
  static PlainMove plain;
  plain.x = game.shipX;
  plain.y = game.shipY;
  plain.heading = game.shipHeading;
  plain.energy = game.energy;
  plain.left = PlainPixel(Single(Plain(game.shipX) - 15));
  plain.top = PlainPixel(Single(Plain(game.shipY) - 15));
  for (int row = 0; row < 31; ++row) {
    for (int col = 0; col < 31; ++col) {
      // The square under the ship, read back from the block the game saved.
      const int sliceBytes = 4;
      const int byteBase = row * 4 * sliceBytes + col / 8;
      uint8_t attribute = 0;
      for (int plane = 0; plane < 4; ++plane) {
        const int b = byteBase + plane * sliceBytes;
        const uint8_t byte = static_cast<uint8_t>(
            static_cast<uint16_t>(game.shipBackdrop[2 + b / 2]) >> (b % 2 * 8));
        attribute |= ((byte >> (7 - col % 8)) & 1) << plane;
      }
      plain.under[row * 31 + col] = attribute;
    }
  }
  plainPixels = screen.pixels;
  PlainRandom random{randomGenerator.state};
  ::MoveShip();
  plain.Move(plainPixels, random);
  if (plainPixels != screen.pixels || random.state != randomGenerator.state) {
    state.SkipWithError("the plain move differs from MoveShip's");
    return;
  }
  for (auto _ : state)
    plain.Move(plainPixels, random);
}
BENCHMARK(MoveShipFloor)->Unit(benchmark::kMicrosecond);

// ---- The orbs ------------------------------------------------------------------------------

// All six orbs destroyed and re-created, with their six award sweeps of ten tones and ten
// status lines each.
void RespawnOrbs(benchmark::State& state) {
  StartGame();
  for (auto _ : state) {
    for (Orb& orb : game.orbs)
      orb.hitPoints = 0;
    game.energy = 100;
    ::RespawnOrbs();
  }
  state.SetLabel("six orbs");
}
BENCHMARK(RespawnOrbs)->Unit(benchmark::kMicrosecond);

void PlainCircle(Pixels& pixels, int cx, int cy, int r, uint8_t colour) {
  auto plot = [&](int x, int y) {
    if (OnField(x, y)) pixels[y * screenWidth + x] = colour;
  };
  int x = 0, y = r, d = 1 - r;
  for (;;) {
    plot(cx + x, cy + y);
    plot(cx - x, cy + y);
    plot(cx + x, cy - y);
    plot(cx - x, cy - y);
    plot(cx + y, cy + x);
    plot(cx - y, cy + x);
    plot(cx + y, cy - x);
    plot(cx - y, cy - x);
    if (x >= y) break;
    if (d < 0) {
      d += 2 * x + 3;
    } else {
      d += 2 * (x - y) + 5;
      --y;
    }
    ++x;
  }
}

struct PlainOrbs {
  std::array<Orb, orbCount> orbs;
  int32_t energy = 0;
  std::array<int16_t, 10 * orbCount> tones;

  void Respawn(Pixels& pixels, PlainRandom& random) {
    int toneCount = 0;
    for (Orb& orb : orbs) {
      if (orb.hitPoints >= 1) continue;
      energy = static_cast<int32_t>(
          std::lrint(Plain(energy + 20) + std::floor(Plain(random.Next()) * 500)));
      for (int t = 1; t <= 10; ++t) {
        tones[toneCount++] = int16_t(t * 1000);
        PlainStatusLine(pixels, 17, energy);
      }
      orb.hitPoints = int16_t(std::lrint(std::floor(Plain(random.Next()) * 2) + 1));
      for (int r = 0; r <= 5; ++r)
        PlainCircle(pixels, orb.x, orb.y, r, uint8_t(r * 2 + 5));
      orb.x = int16_t(std::lrint(std::floor(Plain(random.Next()) * 639)));
      orb.y = int16_t(std::lrint(std::floor(Plain(random.Next()) * 463) + 21));
      for (int r = 0; r <= 5; ++r) {
        PlainCircle(pixels, orb.x, orb.y, r, uint8_t(std::abs(r - 5) * 2 + 5));
      }
    }
  }
};

void RespawnOrbsFloor(benchmark::State& state) {
  StartGame();
  static PlainOrbs plain;
  plain.orbs = game.orbs;
  for (Orb& orb : plain.orbs)
    orb.hitPoints = 0;
  for (Orb& orb : game.orbs)
    orb.hitPoints = 0;
  game.energy = plain.energy = 100;
  plainPixels = screen.pixels;
  PlainRandom random{randomGenerator.state};
  ::RespawnOrbs();
  plain.Respawn(plainPixels, random);
  if (plainPixels != screen.pixels || plain.orbs != game.orbs || plain.energy != game.energy) {
    state.SkipWithError("the plain re-creation differs from RespawnOrbs'");
    return;
  }
  for (auto _ : state) {
    for (Orb& orb : plain.orbs)
      orb.hitPoints = 0;
    plain.energy = 100;
    plain.Respawn(plainPixels, random);
    benchmark::DoNotOptimize(plain.tones.data());
  }
}
BENCHMARK(RespawnOrbsFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
