// SPDX-License-Identifier: GPL-2.0-or-later
// Headless scripts: a text file of timed or PollKey-numbered commands that press keys, take
// screenshots and state dumps and end the run. The format is described in docs/scripting.md.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/keyboard.h"
#include "session/input/key_names.h"

struct ScriptCommand {
  enum class Kind : uint8_t { press, release, tap, type, screenshot, dump, end };
  Kind kind = Kind::end;
  bool byPoll = false;   // at the start of PollKey call `pollCall`, else at `atCounts`
  int64_t atCounts = 0;  // emulated time in timer counts
  uint64_t pollCall = 0;
  KeyEvent key;      // press, release, tap (a press; its release follows), type
  std::string path;  // screenshot, dump
  int64_t line = 0;  // where the command stands in the script, for messages
};

struct Script {
  std::string fileName;               // as messages show it (text_file.h's Printable)
  std::vector<ScriptCommand> timed;   // in time order, equal times in file order
  std::vector<ScriptCommand> polled;  // by call number, equal numbers in file order
};

// Parses a time: "1.5s", "250ms" or "65536counts" (timer counts); decimals are exact, rounded
// to the nearest count. Returns false with a one-line reason on anything else.
bool ParseTime(std::string_view text, int64_t* counts, std::string* error);

// Parses a whole script. On a problem returns false with `error` set to "FILE:LINE: problem".
bool ParseScript(std::string_view text, const std::string& fileName, Script* script,
                 std::string* error);
// Reads and parses the file; a file that cannot be read is reported as "FILE: reason".
bool LoadScript(const std::string& path, Script* script, std::string* error);
