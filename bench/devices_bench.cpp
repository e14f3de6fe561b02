// SPDX-License-Identifier: GPL-2.0-or-later
// The device services the game leans on hardest: the random draw and rounding of every nebula
// point, pixel writes and reads, the block save and put of every shot advance and the small
// circles of the shots and orbs. The floors do the same memory work with no rules applied.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "devices/extended.h"
#include "devices/extended_math.h"
#include "devices/extended_portable.h"
#include "devices/host.h"
#include "devices/machine.h"
#include "devices/numbers.h"
#include "devices/screen.h"

namespace {

void RandomRoundToInt(benchmark::State& state) {
  ResetMachine({});
  for (auto _ : state) {
    const int16_t colour = RoundToInt(Extended(Random()) * 15);
    benchmark::DoNotOptimize(colour);
  }
}
BENCHMARK(RandomRoundToInt);

// One write and one read at positions that walk the whole screen.
void SetPixelReadPixel(benchmark::State& state) {
  ResetMachine({});
  int x = 0, y = 16;
  for (auto _ : state) {
    SetPixel(Single(x), Single(y), int16_t(x & 15));
    benchmark::DoNotOptimize(ReadPixel(Single(x + 1), Single(y)));
    if (++x == screenWidth) {
      x = 0;
      if (++y == screenHeight) y = 16;
    }
  }
}
BENCHMARK(SetPixelReadPixel);

void SetPixelReadPixelFloor(benchmark::State& state) {
  ResetMachine({});
  int x = 0, y = 16;
  for (auto _ : state) {
    screen.pixels[y * screenWidth + x] = uint8_t(x & 15);
    benchmark::DoNotOptimize(screen.pixels[y * screenWidth + (x + 1) % screenWidth]);
    if (++x == screenWidth) {
      x = 0;
      if (++y == screenHeight) y = 16;
    }
  }
}
BENCHMARK(SetPixelReadPixelFloor);

// Put back the square saved before, save the one beside it: the ship's 31 x 31 square, or a
// shot's 3 x 3.
void SaveBlockPutBlock(benchmark::State& state) {
  ResetMachine({});
  for (int i = 0; i < screenWidth * screenHeight; ++i)
    screen.pixels[i] = uint8_t(i * 7 % 16);
  const Single side = Single(state.range(0) - 1);
  std::array<int16_t, 1301> backdrop{};
  SaveBlock(300, 200, 300 + side, 200 + side, backdrop, 0);
  for (auto _ : state) {
    PutBlock(300, 200, backdrop, 0);
    SaveBlock(302, 201, 302 + side, 201 + side, backdrop, 0);
    benchmark::DoNotOptimize(backdrop.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(SaveBlockPutBlock)->Arg(3)->Arg(31);

void SaveBlockPutBlockFloor(benchmark::State& state) {
  ResetMachine({});
  const int side = static_cast<int>(state.range(0));
  std::array<uint8_t, 31 * 31> saved{};
  for (auto _ : state) {
    for (int row = 0; row < side; ++row) {
      std::memcpy(&screen.pixels[(200 + row) * screenWidth + 300], &saved[row * side], side);
    }
    for (int row = 0; row < side; ++row) {
      std::memcpy(&saved[row * side], &screen.pixels[(201 + row) * screenWidth + 302], side);
    }
    benchmark::DoNotOptimize(saved.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(SaveBlockPutBlockFloor)->Arg(3)->Arg(31);

void DrawCircleRadius5(benchmark::State& state) {
  ResetMachine({});
  for (auto _ : state) {
    DrawCircle(Single(320), Single(240), 5, 12);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(DrawCircleRadius5);

// The ship's angles: 256 headings in [0, 6.28) as singles, each also 1.57 further unrounded, so
// the memo of Sine never answers; the floor is the C library's long double sine of the same.
std::array<ExtendedBits, 512> ShipAngles() {
  std::array<ExtendedBits, 512> angles;
  for (int i = 0; i < 256; ++i) {
    const Extended heading = Single(Extended(i * 40503 % 65536) / 65536 * 6.28f);
    for (int side = 0; side < 2; ++side) {
      const Extended angle = side == 0 ? heading : heading + 1.57f;
      std::memcpy(&angles[2 * i + side].significand, &angle, 8);
      std::memcpy(&angles[2 * i + side].signExponent,
                  reinterpret_cast<const unsigned char*>(&angle) + 8, 2);
    }
  }
  return angles;
}

void SineOfShipAngles(benchmark::State& state) {
  const auto angles = ShipAngles();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SineOfBits(angles[i]));
    i = (i + 1) % angles.size();
  }
}
BENCHMARK(SineOfShipAngles);

void CosineOfShipAngles(benchmark::State& state) {
  const auto angles = ShipAngles();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(CosineOfBits(angles[i]));
    i = (i + 1) % angles.size();
  }
}
BENCHMARK(CosineOfShipAngles);

void SineOfShipAnglesPrecisely(benchmark::State& state) {
  const auto angles = ShipAngles();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SineOfBitsPrecisely(angles[i]));
    i = (i + 1) % angles.size();
  }
}
BENCHMARK(SineOfShipAnglesPrecisely);

void SineOfShipAnglesFloor(benchmark::State& state) {
  const auto bits = ShipAngles();
  std::array<long double, 512> angles;
  for (size_t k = 0; k < bits.size(); ++k) {
    angles[k] = 0;
    std::memcpy(&angles[k], &bits[k].significand, 8);
    std::memcpy(reinterpret_cast<unsigned char*>(&angles[k]) + 8, &bits[k].signExponent, 2);
  }
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::sin(angles[i]));
    i = (i + 1) % angles.size();
  }
}
BENCHMARK(SineOfShipAnglesFloor);

// The software forms of + - * / on operands as the game makes them (singles, small whole
// numbers and full 64-bit results of earlier operations, in turn), every build: the portable
// builds, the other machines and the browser compute every expression with these.
std::array<ExtendedBits, 256> GameOperands() {
  std::array<ExtendedBits, 256> operands;
  uint32_t seed = 12345;
  for (size_t i = 0; i < operands.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    const float single = static_cast<float>(seed >> 8) / 65536.0f;
    switch (i % 3) {
      case 0:
        operands[i] = portable::FromSingle(single);
        break;
      case 1:
        operands[i] = portable::FromInt64(static_cast<int64_t>(seed >> 22) - 512);
        break;
      default:
        operands[i] = portable::Divide(portable::FromSingle(single), portable::FromInt64(7));
    }
  }
  return operands;
}

template <ExtendedBits (*operation)(ExtendedBits, ExtendedBits)>
void SoftwareOperation(benchmark::State& state) {
  const auto operands = GameOperands();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(operation(operands[i], operands[(i + 101) % operands.size()]));
    i = (i + 1) % operands.size();
  }
}
BENCHMARK(SoftwareOperation<portable::Add>)->Name("SoftwareAdd");
BENCHMARK(SoftwareOperation<portable::Subtract>)->Name("SoftwareSubtract");
BENCHMARK(SoftwareOperation<portable::Multiply>)->Name("SoftwareMultiply");
BENCHMARK(SoftwareOperation<portable::Divide>)->Name("SoftwareDivide");

// The general power, which the game never reaches: the square and the root have exact forms.
void PowerOfBitsGeneral(benchmark::State& state) {
  const auto bases = ShipAngles();
  const ExtendedBits exponent{0xB333333333333333, 16383};  // 1.4
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(PowerOfBits(bases[i], exponent));
    i = (i + 1) % bases.size();
  }
}
BENCHMARK(PowerOfBitsGeneral);

}  // namespace
