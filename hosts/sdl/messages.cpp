// SPDX-License-Identifier: GPL-2.0-or-later
// The message band's timing and picture.
#include "hosts/sdl/messages.h"

#include <algorithm>

#include "devices/screen.h"
#include "devices/text.h"

namespace {

constexpr int marginX = 8, marginY = 4;  // around the text, in picture pixels
constexpr int glyphWidth = 8;
constexpr int aboveBottom = 8;                // clear of the picture's last row of text
constexpr uint32_t bandColour = 0xD8000000u;  // black, most of the way opaque
constexpr uint32_t textColour = 0xFFFFFFFFu;

std::string Fitted(std::string_view text) {
  if (text.size() <= messageLongestText) return std::string(text);
  return "..." + std::string(text.substr(text.size() - (messageLongestText - 3)));
}

const std::string noText;

}  // namespace

void MessageBand::Show(std::string_view text, int64_t nowMs) {
  if (!enabled_) return;
  timed_ = Fitted(text);
  shownAtMs_ = nowMs;
}

void MessageBand::Hold(std::string_view text) {
  if (!enabled_) return;
  held_ = Fitted(text);
  timed_.clear();
}

void MessageBand::Release() {
  held_.clear();
}

const std::string& MessageBand::TextAt(int64_t nowMs) const {
  if (!timed_.empty() && nowMs - shownAtMs_ < messageShownMs + messageFadeMs) return timed_;
  return held_.empty() ? noText : held_;
}

uint8_t MessageBand::OpacityAt(int64_t nowMs) const {
  const std::string& text = TextAt(nowMs);
  if (text.empty()) return 0;
  if (&text == &held_) return 255;
  const int64_t fadingMs = nowMs - shownAtMs_ - messageShownMs;
  if (fadingMs < 0) return 255;
  // Whole steps down from full strength; the last step is the band gone.
  const int64_t step = fadingMs * messageFadeSteps / messageFadeMs + 1;
  return static_cast<uint8_t>(255 * (messageFadeSteps - std::min<int64_t>(step, messageFadeSteps)) /
                              messageFadeSteps);
}

BandRect MessageBand::RectOf(std::string_view text) {
  if (text.empty()) return {};
  const int w = static_cast<int>(text.size()) * glyphWidth + 2 * marginX;
  const int h = glyphHeight + 2 * marginY;
  return {(screenWidth - w) / 2, screenHeight - aboveBottom - h, w, h};
}

std::optional<BandRect> MessageBand::TakeChanged(int64_t nowMs) {
  const uint8_t opacity = OpacityAt(nowMs);
  const std::string& text = opacity == 0 ? noText : TextAt(nowMs);
  if (text == drawnText_ && opacity == drawnOpacity_) return std::nullopt;
  const BandRect was = RectOf(drawnText_), now = RectOf(text);
  drawnText_ = text;
  drawnOpacity_ = opacity;
  if (was.Empty()) return now;
  if (now.Empty()) return was;
  const int left = std::min(was.x, now.x), top = std::min(was.y, now.y);
  const int right = std::max(was.x + was.w, now.x + now.w);
  const int bottom = std::max(was.y + was.h, now.y + now.h);
  return BandRect{left, top, right - left, bottom - top};
}

std::vector<uint32_t> BandPixels(std::string_view text) {
  const BandRect rect = MessageBand::RectOf(text);
  std::vector<uint32_t> pixels(static_cast<size_t>(std::max(rect.w * rect.h, 0)), bandColour);
  DrawGlyphs(text, textColour, pixels.data(), rect.w, marginX, marginY);
  return pixels;
}

void DrawGlyphs(std::string_view text, uint32_t colour, uint32_t* pixels, int stride, int x,
                int y) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto character = static_cast<unsigned char>(text[i]);
    for (int line = 0; line < glyphHeight; ++line) {
      const uint8_t bits = glyphs8x16[character][line];
      uint32_t* row =
          &pixels[static_cast<size_t>(y + line) * stride + x + static_cast<int>(i) * glyphWidth];
      for (int dot = 0; dot < glyphWidth; ++dot) {
        if (bits & (0x80 >> dot)) row[dot] = colour;
      }
    }
  }
}
