// SPDX-License-Identifier: GPL-2.0-or-later
// Palette to RGB for the window, levels widened exactly (63 becomes 255), and the picture
// scaled into a window.
#include "session/display/frame.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "session/capture/png.h"
#include "session/display/contrast.h"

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

void FrameConverter::SetHighContrast(bool on) {
  if (on == highContrast_) return;
  highContrast_ = on;
  converted_ = false;  // every pixel again, in the other colours
}

const std::vector<PictureRect>& FrameConverter::Convert() {
  changed_.clear();
  coloursChanged_ = screen.paletteVersion != paletteVersion_ || !converted_;
  converted_ = true;
  if (coloursChanged_) {
    const std::array<ShownColour, 16> contrast = HighContrastColours(screen.palette);
    for (int i = 0; i < 16; ++i) {
      const PaletteEntry& p = screen.palette[i];
      uint32_t red = WidenLevel(p.red), green = WidenLevel(p.green), blue = WidenLevel(p.blue);
      if (highContrast_) red = contrast[i].red, green = contrast[i].green, blue = contrast[i].blue;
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

// Where a window pixel of a sharp picture starts in the picture (a column or a row) and the
// share of its width it takes from there, in `total`ths; the rest from the next one.
struct Tap {
  int first = 0;
  int share = 0;
};

// Window pixel `u` of a picture `size` window pixels across (or down) that shows `count`
// picture pixels, each window pixel `total` = `count` units wide.
Tap TapOf(int u, int size, int count) {
  const int first = u * count / size;
  const int share = std::min((first + 1) * size, (u + 1) * count) - u * count;
  return {std::min(first, count - 1), share};
}

// The three colour bytes of `a` and `b` taken `share` and `total - share`: each byte's sum,
// up to 255 `total`.
struct Sums {
  uint32_t c0 = 0, c1 = 0, c2 = 0;
};
Sums Blend(uint32_t a, uint32_t b, int share, int total) {
  const auto s = static_cast<uint32_t>(share), t = static_cast<uint32_t>(total - share);
  return {(a & 0xFF) * s + (b & 0xFF) * t, (a >> 8 & 0xFF) * s + (b >> 8 & 0xFF) * t,
          (a >> 16 & 0xFF) * s + (b >> 16 & 0xFF) * t};
}

void DrawSharp(const uint32_t* picture, const PictureRect& r, const PictureRect& dest,
               uint32_t* out, int pitchPixels) {
  const PictureRect to = ReachOf(r, dest);
  std::vector<Tap> columns(static_cast<size_t>(std::max(to.w, 0)));
  for (int i = 0; i < to.w; ++i)
    columns[i] = TapOf(to.x - dest.x + i, dest.w, screenWidth);
  constexpr uint32_t whole = screenWidth * screenHeight, half = whole / 2;
  const uint32_t* lastIn = nullptr;
  const uint32_t* lastOut = nullptr;
  for (int y = to.y; y < to.y + to.h; ++y) {
    const Tap row = TapOf(y - dest.y, dest.h, screenHeight);
    const uint32_t* top = picture + row.first * screenWidth;
    const uint32_t* bottom = top + (row.first + 1 < screenHeight ? screenWidth : 0);
    uint32_t* line = out + static_cast<ptrdiff_t>(y) * pitchPixels + to.x;
    // A row wholly within one picture row is the same as the last such row of it.
    const bool oneRow = row.share == screenHeight;
    if (oneRow && top == lastIn) {
      std::memcpy(line, lastOut, static_cast<size_t>(to.w) * 4);
      continue;
    }
    for (int i = 0; i < to.w; ++i) {
      const Tap c = columns[i];
      const int next = std::min(c.first + 1, screenWidth - 1);
      const Sums upper = Blend(top[c.first], top[next], c.share, screenWidth);
      const Sums lower = Blend(bottom[c.first], bottom[next], c.share, screenWidth);
      const auto s = static_cast<uint32_t>(row.share), t = screenHeight - s;
      const uint32_t c0 = (upper.c0 * s + lower.c0 * t + half) / whole;
      const uint32_t c1 = (upper.c1 * s + lower.c1 * t + half) / whole;
      const uint32_t c2 = (upper.c2 * s + lower.c2 * t + half) / whole;
      line[i] = 0xFF000000u | c2 << 16 | c1 << 8 | c0;
    }
    if (oneRow) lastIn = top, lastOut = line;
  }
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

bool DrawnSharp(const PictureRect& dest) {
  const bool whole = dest.w % screenWidth == 0 && dest.h % screenHeight == 0 &&
                     dest.w / screenWidth == dest.h / screenHeight;
  return !whole && dest.w > screenWidth && dest.h > screenHeight;
}

PictureRect ReachOf(const PictureRect& r, const PictureRect& dest) {
  if (!DrawnSharp(dest)) return ScaledRect(r, dest);
  // Window column x takes from the picture columns x 640 / w up to (x + 1) 640 / w.
  const int left = r.x * dest.w / screenWidth;
  const int right = CeilDiv((r.x + r.w) * dest.w, screenWidth);
  const int top = r.y * dest.h / screenHeight;
  const int bottom = CeilDiv((r.y + r.h) * dest.h, screenHeight);
  return {dest.x + left, dest.y + top, right - left, bottom - top};
}

void DrawScaled(const uint32_t* picture, const PictureRect& r, const PictureRect& dest,
                uint32_t* out, int pitchPixels) {
  if (DrawnSharp(dest)) return DrawSharp(picture, r, dest, out, pitchPixels);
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
