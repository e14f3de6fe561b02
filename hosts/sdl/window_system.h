// SPDX-License-Identifier: GPL-2.0-or-later
// What the window system offers for drawing.
#pragma once

#include <SDL.h>

// True where copying the picture's changed pixels into the window's own is the cheapest way to
// the screen, false where a renderer (a GPU's, or the window system's only way) is.
bool DrawIntoWindow(SDL_Window* window);
