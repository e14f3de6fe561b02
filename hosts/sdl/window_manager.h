// SPDX-License-Identifier: GPL-2.0-or-later
// Whether a window manager runs on the desktop the window opened on. Without one, nobody makes
// the window fullscreen when it asks, nor draws a frame around it: the window does both itself.
#pragma once

#include <SDL.h>

// True unless this is an X display with no window manager (the X server alone, a bare Xvfb).
bool WindowManaged(SDL_Window* window);
