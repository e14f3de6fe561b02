// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/sdl/help_overlay.h"

#include <algorithm>

#include "devices/screen.h"
#include "devices/text.h"

namespace {

constexpr int glyphWidth = 8;
constexpr int margin = 8;  // around the text, in picture pixels
constexpr int longestLine = (screenWidth - 2 * margin) / glyphWidth;
constexpr uint32_t panelColour = 0xE8000000u;  // black, nearly opaque
constexpr uint32_t textColour = 0xFFFFFFFFu;
constexpr uint32_t headingColour = 0xFFFFE070u;  // a warm yellow, so the parts stand apart

struct Line {
  std::string text;
  bool heading = false;
};

// The lines of a table, the keys in a column as wide as the widest of them.
void AddTable(std::vector<Line>* lines, const std::vector<HelpLine>& table) {
  size_t width = 0;
  for (const HelpLine& l : table)
    width = std::max(width, l.keys.size());
  for (const HelpLine& l : table)
    lines->push_back({" " + l.keys + std::string(width - l.keys.size() + 2, ' ') + l.action});
}

}  // namespace

Overlay HelpOverlay(const std::vector<HelpLine>& gameKeys, const std::vector<HelpLine>& hotkeys,
                    const std::string& footer) {
  std::vector<Line> lines{{"The game's keys", true}};
  AddTable(&lines, gameKeys);
  lines.push_back({""});
  lines.push_back({"Hotkeys (the game never sees them)", true});
  AddTable(&lines, hotkeys);
  lines.push_back({""});
  lines.push_back({footer});
  const int most = (screenHeight - 2 * margin) / glyphHeight;
  if (static_cast<int>(lines.size()) > most) lines.resize(static_cast<size_t>(most));
  size_t widest = 0;
  for (Line& l : lines) {
    if (l.text.size() > longestLine) l.text.resize(longestLine);
    widest = std::max(widest, l.text.size());
  }
  Overlay overlay;
  overlay.rect.w = static_cast<int>(widest) * glyphWidth + 2 * margin;
  overlay.rect.h = static_cast<int>(lines.size()) * glyphHeight + 2 * margin;
  overlay.rect.x = (screenWidth - overlay.rect.w) / 2;
  overlay.rect.y = (screenHeight - overlay.rect.h) / 2;
  overlay.pixels.assign(static_cast<size_t>(overlay.rect.w * overlay.rect.h), panelColour);
  for (size_t i = 0; i < lines.size(); ++i) {
    DrawGlyphs(lines[i].text, lines[i].heading ? headingColour : textColour, overlay.pixels.data(),
               overlay.rect.w, margin, margin + static_cast<int>(i) * glyphHeight);
  }
  return overlay;
}
