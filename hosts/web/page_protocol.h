// SPDX-License-Identifier: GPL-2.0-or-later
// What the page's script (page.js) and the program say to each other: the numbers of the
// messages in the script's queue, the modifier mask of a key, the pad controls, the hotkeys,
// the page's states, the exit codes it explains, the files it hands the program, the picture's
// size, and the help's words (the game's keys, the hotkeys and the first visit's hint).
// They are defined here only: the program hands them to the script as it starts
// (PageProtocolJson), and the script reads every number from there. Pure: no browser here.
#pragma once

#include <string>

#include "session/input/keymap.h"

// What the page's queue holds.
enum class Input : int {
  none = 0,
  keyDown = 1,     // code, fields[0] the modifiers (a ModifierMask)
  keyUp = 2,       // code
  releaseAll = 3,  // the page lost the focus or was hidden
  padButton = 4,   // fields[0] the control (PadControl), fields[1] down
  padStick = 5,    // fields[0] the axis, fields[1] its value
  touch = 6,       // fields[0] the control, fields[1] down
  command = 7,     // fields[0] a Command
};

enum class Command : int {
  screenshot = 1,
  pause = 2,
  record = 3,     // start a recorded run from power-on
  stop = 4,       // end the recording (or the demo being watched) and play on
  playback = 5,   // watch the demo the page put in the file system
  restart = 6,    // a new run after the program ended
  clip = 7,       // save the last seconds as a clip
  copyLink = 8,   // the run (so far) as a link in the address
  takeOver = 9,   // the demo being watched: its controls to the player from here, recorded
  show = 10,      // fields[1]: what is shown over the picture, 1 the timer, 2 the keys held
  rewind = 11,    // fields[1]: 1 as the rewind key or button goes down, 0 as it comes up
  save = 12,      // the run so far into slot fields[1] of the browser's storage
  load = 13,      // the save the page put in the file system (loadDemoPath), from slot fields[1]
  contrast = 14,  // fields[1]: the high-contrast colours on (1) or off (0)
  latch = 15,     // fields[1]: the arrows latched (1) or held (0)
};

// A key's modifiers, as bits of one number.
enum ModifierMask : int { shiftBit = 1, ctrlBit = 2, altBit = 4, capsLockBit = 8, numLockBit = 16 };
KeyModifiers ModifiersOfMask(int mask);

// What a run is, as the page shows it. A clip: the program is the page's clip worker, playing a
// demo back for its encoders. A link in the address is verified first (replayed as fast as the
// page allows, as a timedemo is), then watched.
enum class Mode : int { play = 1, record = 2, playback = 3, timedemo = 4, clip = 5, verify = 6 };
// The page's states besides a mode: paused, and ended (waiting for a key to start again).
constexpr int statePaused = 10, stateEnded = 11;

// Where the script puts a demo for the program: the one opened on the page, and the one the
// address names (?playback=, ?timedemo=), which it fetches before the program starts.
constexpr const char* openedDemoPath = "/demos/opened.demo";
constexpr const char* fetchedDemoPath = "/demos/fetched.demo";
// The clip worker's: the demo of the run so far it plays back, and the GIF it makes where the
// browser encodes no video.
constexpr const char* clipDemoPath = "/demos/clip.demo";
constexpr const char* clipGifPath = "/tmp/clip.gif";
// The link the address brings, as its text (the program reads it as a link, never as a file's
// name), and the best run the browser keeps for the page.
constexpr const char* linkPath = "/demos/link.txt";
constexpr const char* bestPath = "/data/best.demo";
// A save: the program writes the run so far here for the page to keep in the browser's
// storage, and the page puts a slot's save here for the program to load.
constexpr const char* savedDemoPath = "/demos/saved.demo";
constexpr const char* loadDemoPath = "/demos/load.demo";

// All of the above as one JSON object, with the picture's size, the stick's full travel and the
// largest demo the program reads (the page refuses a larger file before reading it).
std::string PageProtocolJson();
