// SPDX-License-Identifier: GPL-2.0-or-later
// The 640 x 480 16-colour screen and its drawing services, pixel for pixel as the VGA mode and
// its BIOS draw them: the position and colour rules, the clipped line, the midpoint circle and
// the plane-by-plane block images the game saves and puts back.
#include "devices/screen.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "devices/fault.h"
#include "devices/text.h"
#include "devices/timing.h"

Screen screen;

namespace {

constexpr std::array<PaletteEntry, 16> defaultPalette = {{
    {0, 0, 0},
    {0, 0, 42},
    {0, 42, 0},
    {0, 42, 42},
    {42, 0, 0},
    {42, 0, 42},
    {42, 21, 0},
    {42, 42, 42},
    {21, 21, 21},
    {21, 21, 63},
    {21, 63, 21},
    {21, 63, 63},
    {63, 21, 21},
    {63, 21, 63},
    {63, 63, 21},
    {63, 63, 63},
}};

// For lines and circles -1 is the text colour.
uint8_t DrawingAttribute(int16_t colour) {
  return colour == -1 ? screen.foreground : Attribute(colour);
}

void Plot(int x, int y, uint8_t attribute) {
  screen.pixels[y * screenWidth + x] = attribute;
  screen.rowChanged[y] = 1;
}

// The coordinate a at which the line from (a1, b1) to (a2, b2) crosses b = edge:
// a1 + (a2 - a1)(edge - b1) / (b2 - b1), exact, rounded to nearest with halves away from zero.
int64_t Crossing(int64_t a1, int64_t a2, int64_t b1, int64_t b2, int64_t edge) {
  int64_t numerator = a1 * (b2 - b1) + (a2 - a1) * (edge - b1);
  int64_t denominator = b2 - b1;
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  const int64_t magnitude = numerator < 0 ? -numerator : numerator;
  const int64_t rounded = (2 * magnitude + denominator) / (2 * denominator);
  return numerator < 0 ? -rounded : rounded;
}

enum Outcode : int { above = 1, below = 2, rightOf = 4, leftOf = 8 };

int OutcodeOf(int64_t x, int64_t y) {
  int code = 0;
  if (y < 0) code |= above;
  if (y > screenHeight - 1) code |= below;
  if (x > screenWidth - 1) code |= rightOf;
  if (x < 0) code |= leftOf;
  return code;
}

// Cohen-Sutherland: the first end is clipped before the second, one edge at a time in the order
// top, bottom, right, left, each crossing taken on the line between the ends as clipped so far.
// Every clip moves the end onto its edge with the other coordinate between the two ends, so the
// loop ends after at most four clips of each end.
bool ClipLine(int64_t& x1, int64_t& y1, int64_t& x2, int64_t& y2) {
  for (;;) {
    const int code1 = OutcodeOf(x1, y1);
    const int code2 = OutcodeOf(x2, y2);
    if ((code1 | code2) == 0) return true;
    if ((code1 & code2) != 0) return false;
    const int code = code1 != 0 ? code1 : code2;
    int64_t x;
    int64_t y;
    if (code & above) {
      y = 0;
      x = Crossing(x1, x2, y1, y2, y);
    } else if (code & below) {
      y = screenHeight - 1;
      x = Crossing(x1, x2, y1, y2, y);
    } else if (code & rightOf) {
      x = screenWidth - 1;
      y = Crossing(y1, y2, x1, x2, x);
    } else {
      x = 0;
      y = Crossing(y1, y2, x1, x2, x);
    }
    if (code == code1) {
      x1 = x;
      y1 = y;
    } else {
      x2 = x;
      y2 = y;
    }
  }
}

// The eight points of each step of the midpoint circle, those off the screen skipped one by one
// (unless the caller knows there are none); the number of points drawn.
template <bool clipped>
int64_t MidpointCircle(int cx, int cy, int r, uint8_t attribute) {
  int64_t points = 0;
  const auto plot = [&](int px, int py) {
    if (clipped && !OnScreen(px, py)) return;
    Plot(px, py, attribute);
    ++points;
  };
  int x = 0;
  int y = r;
  int d = 1 - r;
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
  return points;
}

void DrawCircleAt(int cx, int cy, Single radius, int16_t colour) {
  Spend(Service::drawCircle);
  if (radius < 0 || colour < -1) FatalError("Illegal function call", "DrawCircle");
  const int32_t r = WholeOf(radius, "DrawCircle");
  if (r > 32767) FatalError("Overflow", "DrawCircle");
  const uint8_t attribute = DrawingAttribute(colour);

  // Every point lies within r of the centre, so a circle whose square lies on the screen needs
  // no test per point, and each of its points counts. Shots and orbs are such circles.
  const bool wholly = cx - r >= 0 && cx + r < screenWidth && cy - r >= 0 && cy + r < screenHeight;
  int64_t points;
  if (wholly && r == 0) {
    // The first step's eight points all fall on the centre.
    Plot(cx, cy, attribute);
    points = 8;
  } else if (wholly && r == 1) {
    // Two steps of eight points, each on one of the four neighbours twice.
    Plot(cx, cy + 1, attribute);
    Plot(cx, cy - 1, attribute);
    Plot(cx + 1, cy, attribute);
    Plot(cx - 1, cy, attribute);
    points = 16;
  } else {
    points = wholly ? MidpointCircle<false>(cx, cy, r, attribute)
                    : MidpointCircle<true>(cx, cy, r, attribute);
  }
  Spend(Service::drawCirclePoint, points);
}

int64_t BlockBytes(int64_t width, int64_t height) {
  return height * 4 * ((width + 7) / 8);
}

// A group is eight pixels of a row, one byte each, the leftmost in the low byte.
static_assert(std::endian::native == std::endian::little, "block images are laid out as bytes");

// Byte k of spreadBits[b] is bit 7 - k of b: a plane byte opened up into a group.
constexpr std::array<uint64_t, 256> spreadBits = [] {
  std::array<uint64_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < 8; ++k)
      table[b] |= uint64_t{(b >> (7 - k)) & 1u} << (8 * k);
  }
  return table;
}();

// The plane's bit of the group's eight pixels, leftmost in bit 7. The multiplier moves bit 8k
// to bit 63 - k, and no two of its partial products meet, so nothing carries.
uint8_t PlaneByte(uint64_t group, int plane) {
  return static_cast<uint8_t>((((group >> plane) & 0x0101010101010101u) * 0x8040201008040201u) >>
                              56);
}

// `count` pixels of row y from x on; pixels off the screen, and those after `count`, are 0.
uint64_t GatherGroup(int x, int y, int count) {
  const uint8_t* line = screen.pixels.data() + y * screenWidth;
  uint64_t group = 0;
  if (x >= 0 && x + 8 <= screenWidth) {
    std::memcpy(&group, line + x, 8);
    return count == 8 ? group : group & ((uint64_t{1} << (8 * count)) - 1);
  }
  for (int k = 0; k < count; ++k) {
    if (x + k >= 0 && x + k < screenWidth) group |= uint64_t{line[x + k]} << (8 * k);
  }
  return group;
}

// Writes `count` pixels of the group to row y from x on, leaving out those off the screen.
void ScatterGroup(uint64_t group, int x, int y, int count) {
  uint8_t* line = screen.pixels.data() + y * screenWidth;
  screen.rowChanged[y] = 1;
  if (x >= 0 && x + 8 <= screenWidth) {
    // The eight bytes lie on the row; those past `count` are written back as they were.
    uint64_t old;
    std::memcpy(&old, line + x, 8);
    const uint64_t mask = count == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * count)) - 1;
    const uint64_t merged = (old & ~mask) | (group & mask);
    std::memcpy(line + x, &merged, 8);
    return;
  }
  for (int k = 0; k < count; ++k) {
    if (x + k >= 0 && x + k < screenWidth) line[x + k] = static_cast<uint8_t>(group >> (8 * k));
  }
}

// A block at most eight pixels wide, one slice a row, whose rows all lie on the screen with the
// eight bytes from its left edge inside each: the squares under the shots. Its rows need none
// of the tests per slice and per pixel.
bool InOneWordOnScreen(int left, int top, int width, int height) {
  return width <= 8 && left >= 0 && left + 8 <= screenWidth && top >= 0 &&
         top + height <= screenHeight;
}

// The low `width` bytes of a group, for a width from 1 to 8.
uint64_t PixelMask(int width) {
  return width == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * width)) - 1;
}

}  // namespace

void CoordinateOverflow(const char* where) {
  FatalError("Overflow", where);
}

void OpenScreen() {
  Spend(Service::clearScreen);
  screen.pixels.fill(0);
  MarkRowsChanged(0, screenHeight - 1);
  screen.palette = defaultPalette;
  ++screen.paletteVersion;
  screen.foreground = 15;
  textGrid.row = 1;
  textGrid.column = 1;
}

void SetPaletteEntry(int16_t attribute, int32_t packedColour) {
  Spend(Service::setPalette);
  const uint8_t index = static_cast<uint8_t>(attribute);
  const bool levelsFit = packedColour >= 0 && (packedColour & ~0x3F3F3F) == 0;
  if (index > 15 || (packedColour != -1 && !levelsFit)) {
    FatalError("Illegal function call", "SetPaletteEntry");
  }
  if (packedColour == -1) return;
  screen.palette[index] = PaletteEntry{static_cast<uint8_t>(packedColour & 0xFF),
                                       static_cast<uint8_t>((packedColour >> 8) & 0xFF),
                                       static_cast<uint8_t>((packedColour >> 16) & 0xFF)};
  ++screen.paletteVersion;
}

void DrawLine(Single x1, Single y1, Single x2, Single y2, int16_t colour) {
  Spend(Service::drawLine);
  int64_t ax = PixelIn(x1, "DrawLine");
  int64_t ay = PixelIn(y1, "DrawLine");
  int64_t bx = PixelIn(x2, "DrawLine");
  int64_t by = PixelIn(y2, "DrawLine");
  const uint8_t attribute = DrawingAttribute(colour);
  if (!ClipLine(ax, ay, bx, by)) return;

  int startX = static_cast<int>(ax), startY = static_cast<int>(ay);
  int endX = static_cast<int>(bx), endY = static_cast<int>(by);
  if (startX > endX) {
    std::swap(startX, endX);
    std::swap(startY, endY);
  }
  const int dx = endX - startX;
  const int dy = endY > startY ? endY - startY : startY - endY;
  const int yStep = endY < startY ? -1 : 1;
  const bool yMajor = dy >= dx;
  const int major = yMajor ? dy : dx;
  const int minor = yMajor ? dx : dy;
  // The minor offset of point j is (4 minor j + 3 major) / (4 major), rounded down: kept as a
  // quotient and a remainder, the numerator growing by 4 minor, at most the divisor, a step.
  const int divisor = 4 * major;
  int offset = 0;
  int remainder = 3 * major;
  for (int j = 0; j <= major; ++j) {
    if (j > 0) {
      remainder += 4 * minor;
      if (remainder >= divisor) {
        remainder -= divisor;
        ++offset;
      }
    }
    if (yMajor) {
      Plot(startX + offset, startY + yStep * j, attribute);
    } else {
      Plot(startX + j, startY + yStep * offset, attribute);
    }
  }
  Spend(Service::drawLinePoint, major + 1);
}

void DrawCircle(Single x, Single y, Single radius, int16_t colour) {
  DrawCircleAt(PixelIn(x, "DrawCircle"), PixelIn(y, "DrawCircle"), radius, colour);
}

void DrawCircle(int16_t x, int16_t y, Single radius, int16_t colour) {
  DrawCircleAt(x, y, radius, colour);
}

void SaveBlock(Single x1, Single y1, Single x2, Single y2, std::span<int16_t> table, int element) {
  Spend(Service::saveBlock);
  int left = PixelIn(x1, "SaveBlock"), top = PixelIn(y1, "SaveBlock");
  int right = PixelIn(x2, "SaveBlock"), bottom = PixelIn(y2, "SaveBlock");
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  const int width = right - left + 1;
  const int height = bottom - top + 1;
  const int64_t bytes = BlockBytes(width, height);
  if (element < 0 || 2 + (bytes + 1) / 2 > static_cast<int64_t>(table.size()) - element) {
    FatalError("Illegal function call", "SaveBlock");
  }
  Spend(Service::blockByte, bytes);

  table[element] = static_cast<int16_t>(width);
  table[element + 1] = static_cast<int16_t>(height);
  // Bytes go out in order, the first of each pair in the low half of its word; a row has a
  // multiple of four bytes, so every row starts on a word.
  auto* data = reinterpret_cast<uint8_t*>(table.data() + element + 2);
  const int sliceBytes = (width + 7) / 8;
  if (InOneWordOnScreen(left, top, width, height)) {
    const uint64_t mask = PixelMask(width);
    const uint8_t* line = screen.pixels.data() + top * screenWidth + left;
    for (int row = 0; row < height; ++row, line += screenWidth) {
      uint64_t group;
      std::memcpy(&group, line, 8);
      group &= mask;
      const uint8_t planes[4] = {PlaneByte(group, 0), PlaneByte(group, 1), PlaneByte(group, 2),
                                 PlaneByte(group, 3)};
      std::memcpy(data + 4 * row, planes, 4);
    }
    return;
  }
  for (int row = 0; row < height; ++row) {
    uint8_t* planes = data + int64_t{row} * 4 * sliceBytes;
    const int y = top + row;
    for (int slice = 0; slice < sliceBytes; ++slice) {
      const int count = width - slice * 8 < 8 ? width - slice * 8 : 8;
      const uint64_t group =
          y >= 0 && y < screenHeight ? GatherGroup(left + slice * 8, y, count) : 0;
      for (int plane = 0; plane < 4; ++plane)
        planes[plane * sliceBytes + slice] = PlaneByte(group, plane);
    }
  }
}

void PutBlock(Single x, Single y, std::span<const int16_t> table, int element) {
  Spend(Service::putBlock);
  const int left = PixelIn(x, "PutBlock");
  const int top = PixelIn(y, "PutBlock");
  // The image must lie inside the table: its size words are read before anything is drawn.
  if (element < 0 || static_cast<int64_t>(table.size()) - element < 2) {
    FatalError("Illegal function call", "PutBlock");
  }
  const int width = table[element];
  const int height = table[element + 1];
  const int64_t bytes = width < 0 || height < 0 ? -1 : BlockBytes(width, height);
  if (bytes < 0 || 2 + (bytes + 1) / 2 > static_cast<int64_t>(table.size()) - element) {
    FatalError("Illegal function call", "PutBlock");
  }
  Spend(Service::blockByte, bytes);

  const auto* data = reinterpret_cast<const uint8_t*>(table.data() + element + 2);
  const int sliceBytes = (width + 7) / 8;
  if (InOneWordOnScreen(left, top, width, height)) {
    const uint64_t mask = PixelMask(width);
    MarkRowsChanged(top, top + height - 1);
    uint8_t* line = screen.pixels.data() + top * screenWidth + left;
    for (int row = 0; row < height; ++row, line += screenWidth) {
      const uint8_t* planes = data + 4 * row;
      const uint64_t group = spreadBits[planes[0]] | spreadBits[planes[1]] << 1 |
                             spreadBits[planes[2]] << 2 | spreadBits[planes[3]] << 3;
      uint64_t old;
      std::memcpy(&old, line, 8);
      const uint64_t merged = (old & ~mask) | (group & mask);
      std::memcpy(line, &merged, 8);
    }
    return;
  }
  for (int row = 0; row < height; ++row) {
    const int py = top + row;
    if (py < 0 || py >= screenHeight) continue;
    const uint8_t* planes = data + int64_t{row} * 4 * sliceBytes;
    for (int slice = 0; slice < sliceBytes; ++slice) {
      const int count = width - slice * 8 < 8 ? width - slice * 8 : 8;
      uint64_t group = 0;
      for (int plane = 0; plane < 4; ++plane) {
        group |= spreadBits[planes[plane * sliceBytes + slice]] << plane;
      }
      ScatterGroup(group, left + slice * 8, py, count);
    }
  }
}
