// SPDX-License-Identifier: GPL-2.0-or-later
// The attribute screen turned into 32-bit pixels for the window or the page's canvas, in the
// game's colours or in the high-contrast ones (contrast.h), and drawn scaled into a window.
// Only the rows the screen marked as written are looked at, and of those only the columns that
// really differ from what was last shown are redone; every row after a change of the colours.
// No window system here, so the work can be measured on its own.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "devices/screen.h"

// A rectangle of the 640 x 480 picture.
struct PictureRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const PictureRect&) const = default;
};

// How a pixel's 32 bits hold its colour: as the window's texture takes a word (alpha, red, green,
// blue from the top byte down), or as the canvas's bytes red, green, blue, alpha in memory order.
enum class PixelOrder : uint8_t { argb, rgbaBytes };

class FrameConverter {
 public:
  explicit FrameConverter(PixelOrder order = PixelOrder::argb) : order_(order) {}
  // Shows the screen in the high-contrast colours, or in its own again, from the next Convert.
  // Only what is shown changes: the screen and its palette stay the game's.
  void SetHighContrast(bool on);
  bool HighContrast() const { return highContrast_; }
  // Brings `Pixels()` up to date with the screen and clears its marks. Returns the rectangles
  // that changed (empty when nothing did): runs of neighbouring changed rows, each as wide as
  // the columns that changed in them; the whole picture after a palette change.
  const std::vector<PictureRect>& Convert();
  // The last Convert changed the colours, so every pixel of the window is stale.
  bool ColoursChanged() const { return coloursChanged_; }
  // In the converter's pixel order, row-major, 640 x 480.
  const uint32_t* Pixels() const { return rgb_.data(); }

 private:
  // So many rectangles cost more to hand over one by one than their bounding box does.
  static constexpr size_t mostRects = 32;

  PixelOrder order_;
  bool converted_ = false;
  bool coloursChanged_ = false;
  bool highContrast_ = false;
  uint64_t paletteVersion_ = 0;
  std::array<uint32_t, 16> colours_{};
  std::vector<uint8_t> shown_ = std::vector<uint8_t>(screenWidth * screenHeight);
  std::vector<uint32_t> rgb_ = std::vector<uint32_t>(screenWidth * screenHeight);
  std::vector<PictureRect> changed_;
};

// Where the picture's rectangle `r` lands in a window whose picture fills `dest` (window
// pixels): window pixel (x, y) is nearest to picture pixel ((x - dest.x) 640 / dest.w,
// (y - dest.y) 480 / dest.h), rounded down, so every window pixel belongs to exactly one picture
// pixel.
PictureRect ScaledRect(const PictureRect& r, const PictureRect& dest);

// Whether a picture filling `dest` is drawn sharp rather than by the nearest picture pixel:
// larger than 640 x 480 and no whole multiple of it. Each window pixel then takes the picture
// pixels it covers in the proportion it covers them (it covers at most two a side), so a
// picture pixel is a block of whole window pixels with at most one blended row and column at
// each of its edges: as sharp as a picture at such a size can be, the pixels all alike, none
// of the blur of a linear stretch. At a whole multiple that is every pixel's own colour.
bool DrawnSharp(const PictureRect& dest);
// The window pixels whose colour comes from the picture's rectangle `r`, in whole or in part:
// ScaledRect, and where the picture is drawn sharp the blended row or column beside it.
PictureRect ReachOf(const PictureRect& r, const PictureRect& dest);
// Draws the window pixels ReachOf(r, dest) of `picture` (640 x 480) into `out`, a window of
// `pitchPixels` 32-bit pixels a row whose picture fills `dest`, inside `dest`.
void DrawScaled(const uint32_t* picture, const PictureRect& r, const PictureRect& dest,
                uint32_t* out, int pitchPixels);
