// The attribute screen turned into 32-bit pixels for the window or the page's canvas. Only the
// rows that changed since the last conversion are redone, every row after a palette change. No
// window system here, so the work can be measured on its own.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "devices/screen.h"

// How a pixel's 32 bits hold its colour: as the window's texture takes a word (alpha, red, green,
// blue from the top byte down), or as the canvas's bytes red, green, blue, alpha in memory order.
enum class PixelOrder : uint8_t { argb, rgbaBytes };

class FrameConverter {
 public:
  explicit FrameConverter(PixelOrder order = PixelOrder::argb) : order_(order) {}
  // Brings `Pixels()` up to date with the screen. Returns false when nothing changed, else the
  // changed band of rows [*first, *last].
  bool Convert(int* first, int* last);
  // In the converter's pixel order, row-major, 640 x 480.
  const uint32_t* Pixels() const { return rgb_.data(); }

 private:
  PixelOrder order_;
  bool converted_ = false;
  uint64_t paletteVersion_ = 0;
  std::array<uint32_t, 16> colours_{};
  std::vector<uint8_t> shown_ = std::vector<uint8_t>(screenWidth * screenHeight);
  std::vector<uint32_t> rgb_ = std::vector<uint32_t>(screenWidth * screenHeight);
};
