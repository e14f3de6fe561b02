// SPDX-License-Identifier: GPL-2.0-or-later
// The 640 x 480, 16-colour graphics screen with its 6-bit palette, and the drawing services the
// game uses. Pixels hold attributes 0 to 15; the host turns them into colours for display.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <span>

#if defined(__SSE__)
#include <immintrin.h>
#endif

#include "devices/numbers.h"

constexpr int screenWidth = 640;
constexpr int screenHeight = 480;

struct PaletteEntry {
  uint8_t red = 0, green = 0, blue = 0;  // levels 0 to 63
  bool operator==(const PaletteEntry&) const = default;
};

struct Screen {
  std::array<uint8_t, screenWidth * screenHeight> pixels{};  // row-major, y * 640 + x
  std::array<PaletteEntry, 16> palette{};
  uint8_t foreground = 15;      // drawing colour for the value -1; set by SetTextColour
  uint64_t paletteVersion = 0;  // grows with every palette change, so a host can re-upload
  // 1 for each row written since the host last cleared it: a window then redraws those rows
  // alone. Whatever writes `pixels` marks the rows it wrote.
  std::array<uint8_t, screenHeight> rowChanged{};
};
extern Screen screen;

void OpenScreen();  // clears to attribute 0, default palette, text grid home, text colour 15
// Packed colour red + 256 green + 65536 blue, levels 0 to 63; -1 leaves the entry.
void SetPaletteEntry(int16_t attribute, int32_t packedColour);
inline void SetPixel(Single x, Single y, int16_t colour);  // off screen: nothing
inline int16_t ReadPixel(Single x, Single y);              // off screen: -1
void DrawLine(Single x1, Single y1, Single x2, Single y2, int16_t colour);
void DrawCircle(Single x, Single y, Single radius, int16_t colour);
void DrawCircle(int16_t x, int16_t y, Single radius, int16_t colour);
// A BlockImage in the caller's table from `element` on: width, height, then rows of four plane
// slices (bit 0 first), leftmost pixel in bit 7, first byte in the low 8 bits of a word.
// Pixels of the rectangle that lie off the screen are saved as 0 and never put back.
void SaveBlock(Single x1, Single y1, Single x2, Single y2, std::span<int16_t> table, int element);
void PutBlock(Single x, Single y, std::span<const int16_t> table, int element);

// Rows top to bottom (inclusive) were written.
inline void MarkRowsChanged(int top, int bottom) {
  for (int y = top; y <= bottom; ++y)
    screen.rowChanged[y] = 1;
}

// Attribute at (x, y) of the screen, for hosts and tests; no cost, no checks beyond the bounds.
inline uint8_t PixelAt(int x, int y) {
  return screen.pixels[y * screenWidth + x];
}

// ---- The per-pixel services, inline; the fatal path is out of line in screen.cpp. ----------

[[noreturn]] void CoordinateOverflow(const char* where);

// Nearest whole number of a single, ties to even; it must fit an int32.
inline int32_t WholeOf(Single v, const char* where) {
#if defined(__SSE__)
  // One conversion instruction, rounding in the current mode. Every single in [-2^31, 2^31)
  // rounds to a value inside the int32 range; anything else, NaN included, converts to the
  // indefinite -2^31, which only -2^31 itself may legitimately give.
  const int32_t whole = _mm_cvtss_si32(_mm_set_ss(v));
  if (whole == INT32_MIN && v != -2147483648.0f) CoordinateOverflow(where);
  return whole;
#else
  if (!(v >= -2147483648.0f && v < 2147483648.0f)) CoordinateOverflow(where);
  return static_cast<int32_t>(std::lrint(v));
#endif
}

// A single position becomes a pixel by rounding (nearest, ties to even) and keeping the low 16
// bits, signed.
inline int PixelIn(Single v, const char* where) {
  return static_cast<int16_t>(static_cast<uint16_t>(WholeOf(v, where)));
}

inline bool OnScreen(int x, int y) {
  return x >= 0 && x < screenWidth && y >= 0 && y < screenHeight;
}

// Only the low 8 bits of a colour count, and anything above 15 draws 15.
inline uint8_t Attribute(int16_t colour) {
  const uint8_t low = static_cast<uint8_t>(colour);
  return low > 15 ? 15 : low;
}

inline void SetPixel(Single x, Single y, int16_t colour) {
  Spend(Service::setPixel);
  const int px = PixelIn(x, "SetPixel");
  const int py = PixelIn(y, "SetPixel");
  if (OnScreen(px, py)) {
    screen.pixels[py * screenWidth + px] = Attribute(colour);
    screen.rowChanged[py] = 1;
  }
}

inline int16_t ReadPixel(Single x, Single y) {
  Spend(Service::readPixel);
  const int px = PixelIn(x, "ReadPixel");
  const int py = PixelIn(y, "ReadPixel");
  return OnScreen(px, py) ? PixelAt(px, py) : -1;
}
