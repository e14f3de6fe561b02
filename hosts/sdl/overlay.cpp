// SPDX-License-Identifier: GPL-2.0-or-later
// The overlay's pieces and their pictures.
#include "hosts/sdl/overlay.h"

#include <algorithm>
#include <cmath>

#include "devices/screen.h"
#include "devices/text.h"
#include "session/input/game_keys.h"

namespace {

// Turns the timer's lines, the held keys and the ghost's pose into small ARGB pictures with their
// places. Each Show method drops a call that changes nothing, otherwise builds the picture and
// hands it to Set, which raises the piece's version. TakeChanged compares those versions with the
// ones it last saw and returns the areas to redraw. An absent piece keeps an empty rectangle and
// no pixels, but still gets a new version so that its old place is cleared.
constexpr int glyphWidth = 8;
constexpr int margin = 4;            // around the text, in picture pixels
constexpr int fromEdge = 8;          // the panels' distance from the picture's edges
constexpr int belowStatusLine = 20;  // clear of the top text row
constexpr uint32_t panelColour = 0xB0000000u;
constexpr uint32_t textColour = 0xFFFFFFFFu;
constexpr uint32_t unlitColour = 0xFF808080u;
constexpr uint32_t litColour = 0xE0E0E0E0u;
constexpr uint32_t litTextColour = 0xFF000000u;
constexpr uint32_t ghostColour = 0xD0FFFFFFu;
constexpr int ghostSize = 33;  // the ship's 31 x 31 square and a pixel round it

struct KeyCell {
  GameKey key;
  const char* label;  // code page 437: 0x1B left, 0x18 up, 0x19 down, 0x1A right
};
constexpr KeyCell keyCells[] = {{GameKey::left, " \x1b "}, {GameKey::up, " \x18 "},
                                {GameKey::down, " \x19 "}, {GameKey::right, " \x1a "},
                                {GameKey::fire, " fire "}, {GameKey::escape, " esc "}};

int TextWidth(const std::string& text) {
  return static_cast<int>(text.size()) * glyphWidth;
}

void Fill(std::vector<uint32_t>& pixels, int stride, int x, int y, int w, int h, uint32_t c) {
  // There is no clipping here; the caller keeps the rectangle inside `pixels`.
  for (int row = y; row < y + h; ++row)
    std::fill_n(&pixels[static_cast<size_t>(row) * stride + x], w, c);
}

}  // namespace

std::vector<uint32_t> TimerPixels(const std::vector<std::string>& lines, BandRect* rect) {
  int widest = 0;
  for (const std::string& line : lines)
    widest = std::max(widest, TextWidth(line));
  const int w = widest + 2 * margin, h = static_cast<int>(lines.size()) * glyphHeight + 2 * margin;
  *rect = {screenWidth - fromEdge - w, belowStatusLine, w, h};
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, panelColour);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Each line starts as far left as its own width needs. With lines of 10 and 6 characters the
    // panel is 88 wide, and the shorter one starts at 88 - 4 - 48 = 36.
    DrawGlyphs(lines[i], textColour, pixels.data(), w, w - margin - TextWidth(lines[i]),
               margin + static_cast<int>(i) * glyphHeight);
  }
  return pixels;
}

std::vector<uint32_t> KeysPixels(uint8_t keys, BandRect* rect) {
  // Adds up the same steps as the drawing loop below, a cell and a margin each time, so the last
  // cell ends one margin short of the edge. The present labels have 23 characters, which makes 184
  // + 7 * 4 = 212 pixels.
  int w = margin;
  for (const KeyCell& cell : keyCells)
    w += TextWidth(cell.label) + margin;
  const int h = glyphHeight + 2 * margin;
  // Above the message band's place, which a long line takes the width of.
  const int band = MessageBand::RectOf("x").h;
  *rect = {fromEdge, screenHeight - fromEdge - band - margin - h, w, h};
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * h, panelColour);
  int x = margin;
  for (const KeyCell& cell : keyCells) {
    const int cellW = TextWidth(cell.label);
    const bool lit = (keys & GameKeyBit(cell.key)) != 0;
    // The fill must come before the glyphs: DrawGlyphs sets only the letters' dots, and a later
    // fill would cover them.
    if (lit) Fill(pixels, w, x, margin, cellW, glyphHeight, litColour);
    DrawGlyphs(cell.label, lit ? litTextColour : unlitColour, pixels.data(), w, x, margin);
    x += cellW + margin;
  }
  return pixels;
}

std::vector<uint32_t> GhostPixels(const GhostPose& pose, BandRect* rect) {
  // The rectangle can only stand on whole pixels. The fraction left over is added back in `point`,
  // so for x = 100.4 the square is centred on 100 and the outline is shifted by 0.4 inside it.
  const int cx = static_cast<int>(std::lround(pose.x)), cy = static_cast<int>(std::lround(pose.y));
  const int half = ghostSize / 2;
  *rect = {cx - half, cy - half, ghostSize, ghostSize};
  std::vector<uint32_t> pixels(static_cast<size_t>(ghostSize) * ghostSize, 0);
  // The ship's frame: u along the heading (sin, cos), v across it, as the game draws it.
  const double sh = std::sin(pose.heading), ch = std::cos(pose.heading);
  // 1.57 is about a quarter turn in radians, which makes v perpendicular to u.
  const double sr = std::sin(pose.heading + 1.57), cr = std::cos(pose.heading + 1.57);
  // Maps ship coordinates to the square's pixels. At heading 0, u runs down the picture, so the
  // nose's tip (15, 0) lands at (16, 31) when the pose is on a whole pixel.
  const auto point = [&](double u, double v) {
    return std::pair{half + sh * u + sr * v + (pose.x - cx),
                     half + ch * u + cr * v + (pose.y - cy)};
  };
  const auto line = [&](std::pair<double, double> a, std::pair<double, double> b) {
    // One step more than the longer side's pixels, so neighbouring samples are less than a pixel
    // apart on both axes and the line has no gaps.
    const int steps = static_cast<int>(std::ceil(
                          std::max(std::abs(b.first - a.first), std::abs(b.second - a.second)))) +
                      1;
    for (int i = 0; i <= steps; ++i) {
      const int x = static_cast<int>(std::lround(a.first + (b.first - a.first) * i / steps));
      const int y = static_cast<int>(std::lround(a.second + (b.second - a.second) * i / steps));
      if (x >= 0 && y >= 0 && x < ghostSize && y < ghostSize) {
        pixels[static_cast<size_t>(y) * ghostSize + x] = ghostColour;
      }
    }
  };
  const auto a = point(-10, -8), b = point(10, -8), c = point(10, 8), d = point(-10, 8);
  line(a, b);
  line(b, c);
  line(c, d);
  line(d, a);
  // The hull's four sides are closed above; this is the nose, from the middle of the front edge
  // outwards.
  line(point(10, 0), point(15, 0));
  return pixels;
}

void Overlay::Set(Piece piece, BandRect rect, std::vector<uint32_t> pixels) {
  OverlayPiece& p = pieces_[piece];
  p.rect = rect;
  p.pixels = std::move(pixels);
  ++p.version;
}

void Overlay::ShowTimer(const std::vector<std::string>& lines) {
  // Version 0 means never set. Without that test a first call with no lines would match the empty
  // initial state and be dropped.
  if (lines == timerLines_ && pieces_[timer].version != 0) return;
  timerLines_ = lines;
  BandRect rect;
  std::vector<uint32_t> pixels;
  if (!lines.empty()) pixels = TimerPixels(lines, &rect);
  Set(timer, rect, std::move(pixels));
}

void Overlay::ShowKeys(std::optional<uint8_t> keys) {
  if (keys == keys_ && pieces_[Piece::keys].version != 0) return;
  keys_ = keys;
  BandRect rect;
  std::vector<uint32_t> pixels;
  if (keys) pixels = KeysPixels(*keys, &rect);
  Set(Piece::keys, rect, std::move(pixels));
}

void Overlay::ShowGhost(const std::optional<GhostPose>& pose) {
  // The has_value comparison comes first, so the coordinates are read only when both poses exist.
  // They are compared exactly: the slightest movement makes a new picture.
  const bool same =
      pose.has_value() == ghost_.has_value() &&
      (!pose || (pose->x == ghost_->x && pose->y == ghost_->y && pose->heading == ghost_->heading));
  if (same && pieces_[ghost].version != 0) return;
  ghost_ = pose;
  BandRect rect;
  std::vector<uint32_t> pixels;
  if (pose) pixels = GhostPixels(*pose, &rect);
  Set(ghost, rect, std::move(pixels));
}

// A ghost at x -10, y 100 and 33 pixels square gives {0, 100, 23, 33}; one wholly outside gives an
// empty rectangle.
BandRect InPicture(const BandRect& r) {
  const int left = std::max(r.x, 0), top = std::max(r.y, 0);
  const int right = std::min(r.x + r.w, screenWidth), bottom = std::min(r.y + r.h, screenHeight);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

std::vector<BandRect> Overlay::TakeChanged() {
  std::vector<BandRect> changed;
  for (size_t i = 0; i < pieceCount; ++i) {
    if (pieces_[i].version == drawnVersion_[i]) continue;
    // `drawn_` is the place at the last call, not at the last Set, so several moves between two
    // calls still clear the spot that was really drawn.
    if (!InPicture(drawn_[i]).Empty()) changed.push_back(InPicture(drawn_[i]));
    // Old and new place are kept as separate rectangles, so a piece that jumps far does not force
    // a redraw of everything between.
    if (!InPicture(pieces_[i].rect).Empty()) changed.push_back(InPicture(pieces_[i].rect));
    drawn_[i] = pieces_[i].rect;
    drawnVersion_[i] = pieces_[i].version;
  }
  return changed;
}
