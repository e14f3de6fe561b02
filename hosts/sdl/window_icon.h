// SPDX-License-Identifier: GPL-2.0-or-later
// The window's icon: the picture of the installed 16 to 32 pixel icons (the ship and an orb on
// black) at 64 x 64, drawn by the game's own code (tools/generate/make-icons writes
// window_icon.cpp). Built into the program, so a window has its
// icon wherever the program runs from, installed or not. For SDL: a surface of RGB24 pixels,
// windowIconSize * 3 bytes a row.
#pragma once

#include <cstdint>

constexpr int windowIconSize = 64;
extern const uint8_t windowIconRgb[windowIconSize * windowIconSize * 3];
