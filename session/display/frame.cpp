// SPDX-License-Identifier: GPL-2.0-or-later
// Palette to RGB for the window, levels widened exactly (63 becomes 255).
#include "session/display/frame.h"

#include <algorithm>
#include <cstring>

#include "session/capture/png.h"

namespace {

// The first and one past the last column where two rows differ; left == right when none.
void DifferingColumns(const uint8_t* a, const uint8_t* b, int* left, int* right) {
  int l = 0, r = screenWidth;
  // Eight columns at a time: a changed row usually differs in a few dozen pixels.
  while (l + 8 <= r && std::memcmp(a + l, b + l, 8) == 0)
    l += 8;
  while (l < r && a[l] == b[l])
    ++l;
  while (r - 8 >= l && std::memcmp(a + r - 8, b + r - 8, 8) == 0)
    r -= 8;
  while (r > l && a[r - 1] == b[r - 1])
    --r;
  *left = l, *right = r;
}

PictureRect Union(const PictureRect& a, const PictureRect& b) {
  const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const int right = std::max(a.x + a.w, b.x + b.w), bottom = std::max(a.y + a.h, b.y + b.h);
  return {left, top, right - left, bottom - top};
}

}  // namespace

const std::vector<PictureRect>& FrameConverter::Convert() {
  changed_.clear();
  coloursChanged_ = screen.paletteVersion != paletteVersion_ || !converted_;
  converted_ = true;
  if (coloursChanged_) {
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
  int runTop = -1;  // the run of changed rows being gathered into one rectangle
  for (int y = 0; y < screenHeight; ++y) {
    const uint8_t* row = &screen.pixels[y * screenWidth];
    uint8_t* shown = &shown_[y * screenWidth];
    int left = 0, right = 0;
    if (coloursChanged_) {
      right = screenWidth;
    } else if (screen.rowChanged[y]) {
      DifferingColumns(row, shown, &left, &right);
    }
    if (right <= left) {
      runTop = -1;
      continue;
    }
    std::memcpy(shown + left, row + left, static_cast<size_t>(right - left));
    uint32_t* out = &rgb_[y * screenWidth];
    for (int x = left; x < right; ++x)
      out[x] = colours_[row[x] & 15];
    const PictureRect line{left, y, right - left, 1};
    if (runTop >= 0) {
      changed_.back() = Union(changed_.back(), line);
    } else if (changed_.size() == mostRects) {
      changed_.back() = Union(changed_.back(), line);
    } else {
      changed_.push_back(line);
    }
    runTop = y;
  }
  screen.rowChanged.fill(0);
  return changed_;
}

namespace {
int CeilDiv(int a, int b) {
  return (a + b - 1) / b;
}
}  // namespace

PictureRect ScaledRect(const PictureRect& r, const PictureRect& dest) {
  // Picture column c covers the window columns x with c <= x 640 / w < c + 1.
  const int left = CeilDiv(r.x * dest.w, screenWidth);
  const int right = CeilDiv((r.x + r.w) * dest.w, screenWidth);
  const int top = CeilDiv(r.y * dest.h, screenHeight);
  const int bottom = CeilDiv((r.y + r.h) * dest.h, screenHeight);
  return {dest.x + left, dest.y + top, right - left, bottom - top};
}

void DrawScaled(const uint32_t* picture, const PictureRect& r, const PictureRect& dest,
                uint32_t* out, int pitchPixels) {
  const PictureRect to = ScaledRect(r, dest);
  const int scale = dest.w / screenWidth;
  const bool whole = dest.w == scale * screenWidth;
  const uint32_t* lastIn = nullptr;
  const uint32_t* lastOut = nullptr;
  for (int y = to.y; y < to.y + to.h; ++y) {
    const uint32_t* in = picture + (y - dest.y) * screenHeight / dest.h * screenWidth;
    uint32_t* line = out + static_cast<ptrdiff_t>(y) * pitchPixels + to.x;
    // The rows a picture row covers are all alike: the first is drawn, the rest copied.
    if (in == lastIn) {
      std::memcpy(line, lastOut, static_cast<size_t>(to.w) * 4);
      continue;
    }
    if (whole) {
      uint32_t* o = line;
      for (int x = r.x; x < r.x + r.w; ++x)
        for (int k = 0; k < scale; ++k)
          *o++ = in[x];
    } else {
      for (int i = 0; i < to.w; ++i)
        line[i] = in[(to.x - dest.x + i) * screenWidth / dest.w];
    }
    lastIn = in, lastOut = line;
  }
}
