// SPDX-License-Identifier: GPL-2.0-or-later
// Headless scripts: a text file of timed or PollKey-numbered commands that press keys, take
// screenshots and state dumps, take the run back, save it, load a save, take over a watched
// demo and end the run. The format is described in docs/scripting.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/keyboard.h"
#include "session/input/key_names.h"

struct ScriptCommand {
  enum class Kind : uint8_t {
    press,
    release,
    tap,
    type,
    screenshot,
    dump,
    end,
    rewind,    // back to `toCounts`
    save,      // the run so far into `path`, as a demo
    load,      // the demo in `path` in place of the run
    takeOver,  // the watched demo's keys stop, the script's count
  };
  Kind kind = Kind::end;
  bool byPoll = false;   // at the start of PollKey call `pollCall`, else at `atCounts`
  int64_t atCounts = 0;  // emulated time in timer counts
  uint64_t pollCall = 0;
  KeyEvent key;          // press, release, tap (a press; its release follows), type
  std::string path;      // screenshot, dump, save, load
  int64_t toCounts = 0;  // rewind
  // The part of the script it belongs to: a rewind, a load or a takeover ends one, and the
  // commands after it in the file are the next part's, timed on the run as it goes on from there.
  int part = 0;
  int64_t line = 0;  // where the command stands in the script, for messages
};

// The journeys in time, which end their part of a script.
inline bool EndsPart(ScriptCommand::Kind kind) {
  using Kind = ScriptCommand::Kind;
  return kind == Kind::rewind || kind == Kind::load || kind == Kind::takeOver;
}

struct Script {
  std::string fileName;               // as messages show it (text_file.h's Printable)
  std::vector<ScriptCommand> timed;   // part by part, in time order, equal times in file order
  std::vector<ScriptCommand> polled;  // part by part, by call number, equal numbers in file order
  int parts = 1;
};

// Parses a time: "1.5s", "250ms" or "65536counts" (timer counts); decimals are exact, rounded
// to the nearest count. Returns false with a one-line reason on anything else.
bool ParseTime(std::string_view text, int64_t* counts, std::string* error);

// Parses a whole script. On a problem returns false with `error` set to "FILE:LINE: problem".
bool ParseScript(std::string_view text, const std::string& fileName, Script* script,
                 std::string* error);
// Reads and parses the file; a file that cannot be read is reported as "FILE: reason".
bool LoadScript(const std::string& path, Script* script, std::string* error);
