// SPDX-License-Identifier: GPL-2.0-or-later
// The browser page's host: the emulated screen on the page's canvas, its speaker through
// WebAudio, the keyboard, gamepads and touch buttons as the PC's keyboard, and the emulated
// clock held level with the display's frames. The game's loop blocks, so each sync point
// suspends the program (asyncify) until the frame is due and resumes it from the browser.
#pragma once

// Runs the program for the page, one run after another, until the page closes.
int RunPage();
