// SPDX-License-Identifier: GPL-2.0-or-later
// The short lines the desktop shows over the picture after a hotkey ("paused", "volume 70 %",
// where a screenshot went): drawn by the window on top of the emulated screen, never into it,
// so screenshots, demos and digests never see them. Pure: text and the wall clock in, what to
// draw out; the window turns that into one draw call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A rectangle in the picture's own pixels (640 x 480), scaled with the picture.
struct BandRect {
  int x = 0, y = 0, w = 0, h = 0;
  bool Empty() const { return w <= 0 || h <= 0; }
  bool operator==(const BandRect&) const = default;
};

constexpr int messageShownMs = 2000;    // at full strength
constexpr int messageFadeMs = 500;      // then fading out
constexpr int messageFadeSteps = 8;     // so a fade redraws the band only this many times
constexpr int messageLongestText = 76;  // characters; a longer text keeps its end

class MessageBand {
 public:
  explicit MessageBand(bool enabled = true) : enabled_(enabled) {}

  // Shows `text` from `nowMs` on for messageShownMs, then fades it out. It takes the place of
  // the line shown before; a held line comes back once it has faded.
  void Show(std::string_view text, int64_t nowMs);
  // A line that stays until Release (the machine paused), in the place of any line shown.
  void Hold(std::string_view text);
  void Release();

  // The line being shown at `nowMs` (empty: none) and its strength, 0 to 255.
  const std::string& TextAt(int64_t nowMs) const;
  uint8_t OpacityAt(int64_t nowMs) const;
  // Where the band of a text is drawn: centred, above the bottom of the picture.
  static BandRect RectOf(std::string_view text);

  // What must be drawn again since the last call: the band as it was and as it is at `nowMs`,
  // taken together, when the text or its strength changed; nothing when it did not.
  std::optional<BandRect> TakeChanged(int64_t nowMs);

 private:
  bool enabled_;
  std::string held_;
  std::string timed_;
  int64_t shownAtMs_ = 0;
  std::string drawnText_;
  uint8_t drawnOpacity_ = 0;
};

// The band's picture for `text`: RectOf(text).w x .h ARGB8888 pixels, row-major, the text in the
// game's 8 x 16 glyphs, white on a dark, slightly see-through band.
std::vector<uint32_t> BandPixels(std::string_view text);

// Draws `text` in the game's 8 x 16 glyphs in `colour` into `pixels`, `stride` pixels a row,
// from (x, y) on: the glyphs' dots only, the rest left as it is. The caller makes the room.
void DrawGlyphs(std::string_view text, uint32_t colour, uint32_t* pixels, int stride, int x, int y);
