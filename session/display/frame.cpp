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

// Where a window pixel of a sharp picture starts in the picture (a column or a row), and the
// share of it that comes from there, in 1024ths; the rest comes from the next one.
constexpr int shareBits = 10, wholeShare = 1 << shareBits;

struct Tap {
  int first = 0, next = 0;
  uint32_t share = 0;
};

// Window pixel `u` of a picture `size` window pixels across (or down) that shows `count`
// picture pixels. In units of 1 / size picture pixels, picture pixel c spans c size to (c + 1)
// size and window pixel u spans u count to (u + 1) count, at most two of them.
Tap TapOf(int u, int size, int count) {
  const int first = u * count / size;
  const int covered = std::min((first + 1) * size, (u + 1) * count) - u * count;
  const auto share = static_cast<uint32_t>((covered * wholeShare * 2 + count) / (2 * count));
  return {first, std::min(first + 1, count - 1), share};
}

// A pixel's three colour bytes in lanes of 21 bits, room for a byte times a share and the sum
// of two such.
constexpr int laneBits = 21;
constexpr uint64_t laneMask = (uint64_t{1} << laneBits) - 1;
uint64_t Spread(uint32_t p) {
  return (p & 0xFF) | uint64_t{p >> 8 & 0xFF} << laneBits |
         uint64_t{p >> 16 & 0xFF} << (2 * laneBits);
}

// A picture row scaled across: each window pixel's two picture pixels in their shares, in
// lanes. `spread`: room for the row's pixels in lanes.
void Across(const uint32_t* in, const std::vector<Tap>& columns, uint64_t* spread, uint64_t* out) {
  const int from = columns.front().first, to = columns.back().next;
  for (int x = from; x <= to; ++x)
    spread[x] = Spread(in[x]);
  for (size_t i = 0; i < columns.size(); ++i) {
    const Tap& c = columns[i];
    out[i] = spread[c.first] * c.share + spread[c.next] * (wholeShare - c.share);
  }
}

uint32_t Lane(uint64_t lanes, int k) {
  return static_cast<uint32_t>(lanes >> (k * laneBits) & laneMask);
}

// A window row wholly within one picture row: the sums rounded to bytes.
void Rounded(const uint64_t* across, int n, uint32_t* line) {
  constexpr uint32_t half = wholeShare / 2;
  for (int i = 0; i < n; ++i) {
    const uint64_t v = across[i];
    line[i] = 0xFF000000u | (Lane(v, 0) + half) >> shareBits |
              ((Lane(v, 1) + half) >> shareBits) << 8 | ((Lane(v, 2) + half) >> shareBits) << 16;
  }
}

// A window row across two picture rows, the upper taking `share`. The first and third lanes
// are blended together, as two 32-bit lanes of one word: each sum is below 2^28.
void Blended(const uint64_t* upper, const uint64_t* lower, uint32_t share, int n, uint32_t* line) {
  constexpr uint64_t half = uint64_t{1} << (2 * shareBits - 1);
  constexpr uint64_t halves = half | half << 32;
  const uint64_t rest = wholeShare - share;
  const auto outer = [](uint64_t v) { return (v & laneMask) | (v >> (2 * laneBits)) << 32; };
  for (int i = 0; i < n; ++i) {
    const uint64_t ends = outer(upper[i]) * share + outer(lower[i]) * rest + halves;
    const uint64_t middle = Lane(upper[i], 1) * uint64_t{share} + Lane(lower[i], 1) * rest + half;
    line[i] = 0xFF000000u | static_cast<uint32_t>(ends >> (2 * shareBits) & 0xFF) |
              static_cast<uint32_t>(middle >> (2 * shareBits)) << 8 |
              static_cast<uint32_t>(ends >> (32 + 2 * shareBits) & 0xFF) << 16;
  }
}

// Each window pixel of ReachOf(r, dest) from the picture pixels it covers: the picture rows it
// needs are scaled across once each (two at a time are kept), then each window row is one of
// them rounded, a copy of the row above, or two of them blended.
void DrawSharp(const uint32_t* picture, const PictureRect& r, const PictureRect& dest,
               uint32_t* out, int pitchPixels) {
  const PictureRect to = ReachOf(r, dest);
  if (to.w <= 0 || to.h <= 0) return;
  std::vector<Tap> columns(static_cast<size_t>(to.w));
  for (int i = 0; i < to.w; ++i)
    columns[i] = TapOf(to.x - dest.x + i, dest.w, screenWidth);
  std::vector<uint64_t> rows[2] = {std::vector<uint64_t>(columns.size()),
                                   std::vector<uint64_t>(columns.size())};
  std::vector<uint64_t> spread(screenWidth);
  int rowOf[2] = {-1, -1};  // the picture row each holds
  const auto across = [&](int y) -> const uint64_t* {
    std::vector<uint64_t>& row = rows[y & 1];
    if (rowOf[y & 1] != y) {
      Across(picture + y * screenWidth, columns, spread.data(), row.data());
      rowOf[y & 1] = y;
    }
    return row.data();
  };
  int lastWhole = -1;  // the picture row the last window row wholly within one showed
  const uint32_t* lastLine = nullptr;
  for (int y = to.y; y < to.y + to.h; ++y) {
    const Tap row = TapOf(y - dest.y, dest.h, screenHeight);
    uint32_t* line = out + static_cast<ptrdiff_t>(y) * pitchPixels + to.x;
    if (row.share == wholeShare && row.first == lastWhole) {
      std::memcpy(line, lastLine, static_cast<size_t>(to.w) * 4);
    } else if (row.share == wholeShare) {
      Rounded(across(row.first), to.w, line);
      lastWhole = row.first, lastLine = line;
    } else {
      Blended(across(row.first), across(row.next), row.share, to.w, line);
    }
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
