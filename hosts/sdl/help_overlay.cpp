// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/sdl/help_overlay.h"

#include <algorithm>

#include "devices/screen.h"
#include "devices/text.h"

namespace {

constexpr int glyphWidth = 8;
constexpr int margin = 8;  // around the text, in picture pixels
constexpr int longestLine = (screenWidth - 2 * margin) / glyphWidth;
constexpr size_t pageLines = 20;
static_assert(pageLines * glyphHeight + 2 * margin <= screenHeight);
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

// The lines as a panel centred on the picture; a line too long keeps its start.
HelpPicture Panel(std::vector<Line> lines) {
  size_t widest = 0;
  for (Line& l : lines) {
    if (l.text.size() > longestLine) l.text.resize(longestLine);
    widest = std::max(widest, l.text.size());
  }
  HelpPicture overlay;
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

}  // namespace

std::vector<HelpPicture> HelpPages(const std::vector<HelpLine>& gameKeys,
                                   const std::vector<HelpLine>& hotkeys, const std::string& footer,
                                   const std::string& more) {
  std::vector<Line> body{{"The game's keys", true}};
  AddTable(&body, gameKeys);
  body.push_back({""});
  body.push_back({"Hotkeys (the game never sees them)", true});
  const size_t firstHotkey = body.size();
  AddTable(&body, hotkeys);
  // Each page ends in a blank line and its footer; a page after the first goes on with the
  // hotkeys under a heading of its own. A page of 20 lines leaves the game in sight around it.
  const size_t most = pageLines - 2;
  std::vector<HelpPicture> pages;
  size_t next = 0;
  while (next < body.size()) {
    std::vector<Line> lines;
    if (next > 0) lines.push_back({"Hotkeys, continued", true});
    size_t end = std::min(body.size(), next + most - lines.size());
    // A heading is never the last line of a page.
    if (end < body.size() && end == firstHotkey) end -= 2;
    lines.insert(lines.end(), body.begin() + static_cast<std::ptrdiff_t>(next),
                 body.begin() + static_cast<std::ptrdiff_t>(end));
    lines.push_back({""});
    lines.push_back({end < body.size() ? more : footer});
    pages.push_back(Panel(std::move(lines)));
    next = end;
  }
  return pages;
}
