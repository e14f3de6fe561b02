// SPDX-License-Identifier: GPL-2.0-or-later
// The help over the window's picture (the help hotkey, F1): the game's keys and every hotkey as
// the player bound them, in the game's glyphs on a dark panel. Drawn by the window over the
// emulated screen, never into it, so screenshots, demos and digests never see it. Pure.
#pragma once

#include <string>
#include <vector>

#include "hosts/sdl/window.h"
#include "session/input/help_text.h"

// The panels, centred on the picture, shown one after another: a heading, the game's keys, the
// hotkeys, as many pages as the picture needs, each ending in `more` but the last, which ends
// in `footer` (how to close it). A line too long for the picture keeps its start.
std::vector<HelpPicture> HelpPages(const std::vector<HelpLine>& gameKeys,
                                   const std::vector<HelpLine>& hotkeys, const std::string& footer,
                                   const std::string& more);
