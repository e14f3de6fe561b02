// SPDX-License-Identifier: GPL-2.0-or-later
// The window system going away under the game (the X server ended, the Wayland compositor
// gone): the run then ends as a closed window ends it, its files completed, with exit code 1.
#pragma once

#include <SDL.h>

// Called once the window is open. On X, replaces Xlib's reaction to a lost connection (a line
// and exit() from inside whatever call met it, every file left unfinished) by a note the host
// reads at its next sync point; the connection's calls return at once until then.
void WatchForDisplayLoss(SDL_Window* window);
// True once the connection to the window system is gone. On Wayland SDL then sends its quit
// event, which a closed window sends too: this tells them apart.
bool DisplayLost();
// Called when the run is over and its files are complete, before the window closes: a
// connection found lost from then on ends the program at once with `code`, since closing a
// window on X waits for an answer a lost server never sends.
void EndAtDisplayLossWhileClosing(int code);
