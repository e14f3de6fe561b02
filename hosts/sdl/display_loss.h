// SPDX-License-Identifier: GPL-2.0-or-later
// The window system going away under the game (the X server ended, the Wayland compositor
// gone), or refusing one of its requests: the run then ends as a closed window ends it, its
// files completed, with one line and exit code 1, at whatever instant it came.
#pragma once

#include <SDL.h>

#include <string>

// Called before SDL opens the display. On X, replaces Xlib's own reactions, each a line and
// exit() from inside whatever call met the problem with every file left unfinished: a
// connection lost while the window opens ends the program at once with one line, the files
// not yet written removed; a request refused then is let go.
void PrepareForDisplayLoss();
// Called once the window is open.
void WatchForDisplayLoss(SDL_Window* window);
// Called as the game's frames begin (the game calls the window system nowhere else while it
// runs): from here a connection found lost on X ends the program from inside the call that met
// it, `finish` first saying so and completing the run's files as at a stop at that sync point;
// the window system's code is not safe to go on in once its connection is gone. A request the
// server refused is a note the host reads at its next sync point.
void WhileTheGameRuns(void (*finish)(void*), void* context);
// True once the connection to the window system is gone. On Wayland SDL then sends its quit
// event, which a closed window sends too: this tells them apart.
bool DisplayLost();
// What the window system refused while the game ran ("BadWindow (invalid Window parameter)"),
// or "" while all is well: the game can no longer count on its window.
std::string WindowSystemRefusal();
// Called when the run is over and its files are complete, before the window closes: a
// connection found lost from then on ends the program at once with `code`, since closing a
// window on X waits for an answer a lost server never sends; a request refused as the window
// closes is let go, and the run keeps its own code.
void EndAtDisplayLossWhileClosing(int code);
