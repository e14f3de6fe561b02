// SPDX-License-Identifier: GPL-2.0-or-later
// The help over the window's picture (the help hotkey, F1): the game's keys and every hotkey as
// the player bound them, in the game's glyphs on a dark panel. Drawn by the window over the
// emulated screen, never into it, so screenshots, demos and digests never see it. Pure.
#pragma once

#include <string>
#include <vector>

#include "hosts/sdl/window.h"
#include "session/input/help_text.h"

// The panel, centred on the picture: a heading, the game's keys, the hotkeys, and `footer`
// (how to close it). A line too long for the picture keeps its start.
Overlay HelpOverlay(const std::vector<HelpLine>& gameKeys, const std::vector<HelpLine>& hotkeys,
                    const std::string& footer);
