// Palette to RGB for the window, levels widened exactly (63 becomes 255).
#include "session/frame.h"

#include <algorithm>
#include <cstring>

#include "session/png.h"

bool FrameConverter::Convert(int* first, int* last) {
  const bool paletteChanged = screen.paletteVersion != paletteVersion_ || !converted_;
  if (paletteChanged) {
    for (int i = 0; i < 16; ++i) {
      const PaletteEntry& p = screen.palette[i];
      const uint32_t red = WidenLevel(p.red), green = WidenLevel(p.green),
                     blue = WidenLevel(p.blue);
      // Both orders are read by a little-endian machine: the canvas's first byte is the
      // word's lowest.
      colours_[i] = order_ == PixelOrder::argb ? 0xFF000000u | red << 16 | green << 8 | blue
                                               : 0xFF000000u | blue << 16 | green << 8 | red;
    }
    paletteVersion_ = screen.paletteVersion;
  }
  int top = screenHeight, bottom = -1;
  for (int y = 0; y < screenHeight; ++y) {
    const uint8_t* row = &screen.pixels[y * screenWidth];
    if (paletteChanged || std::memcmp(row, &shown_[y * screenWidth], screenWidth) != 0) {
      top = std::min(top, y), bottom = y;
    }
  }
  converted_ = true;
  if (bottom < top) return false;
  std::memcpy(&shown_[top * screenWidth], &screen.pixels[top * screenWidth],
              static_cast<size_t>(bottom - top + 1) * screenWidth);
  for (int y = top; y <= bottom; ++y) {
    uint32_t* out = &rgb_[y * screenWidth];
    const uint8_t* in = &screen.pixels[y * screenWidth];
    for (int x = 0; x < screenWidth; ++x)
      out[x] = colours_[in[x] & 15];
  }
  *first = top;
  *last = bottom;
  return true;
}
