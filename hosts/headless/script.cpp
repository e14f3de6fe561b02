// SPDX-License-Identifier: GPL-2.0-or-later
// The script parser: one command a line, every problem named with its file and line.
#include "hosts/headless/script.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/host.h"
#include "devices/machine.h"
#include "session/text_file.h"
#include "session/time_travel.h"

namespace {

// Times beyond this are certainly mistakes, and keep every count far from overflow.
constexpr int64_t maxSeconds = 100000000;

// A script's words are split at blanks and tabs, and '#' starts a comment.
std::vector<std::string_view> Words(std::string_view line) {
  return SplitWords(line, " \t\r", true);
}

bool ParseCount(std::string_view text, uint64_t* value) {
  return text.size() <= 18 && ReadInteger(text, value);
}

// The rest of the line after the word `lastWordBefore`, trimmed: a path may hold blanks.
std::string_view Tail(std::string_view line, std::string_view lastWordBefore) {
  std::string_view rest = line.substr(lastWordBefore.data() + lastWordBefore.size() - line.data());
  // A comment begins with '#' after a blank or a tab, as it does between the words.
  for (size_t i = 1; i < rest.size(); ++i) {
    if (rest[i] == '#' && (rest[i - 1] == ' ' || rest[i - 1] == '\t')) {
      rest = rest.substr(0, i);
      break;
    }
  }
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
    rest.remove_prefix(1);
  while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t' || rest.back() == '\r')) {
    rest.remove_suffix(1);
  }
  return rest;
}

bool ParseCommand(std::string_view line, const std::vector<std::string_view>& words,
                  ScriptCommand* command, std::string* problem) {
  if (words[0] == "at") {
    if (words.size() < 2) return *problem = "'at' needs a time", false;
    if (!ParseTime(words[1], &command->atCounts, problem)) return false;
  } else if (words[0] == "poll") {
    if (words.size() < 2) return *problem = "'poll' needs a PollKey call number", false;
    if (!ParseCount(words[1], &command->pollCall) || command->pollCall == 0) {
      *problem = "bad PollKey call number '" + std::string(words[1]) + "' (1 is the first call)";
      return false;
    }
    command->byPoll = true;
  } else {
    *problem =
        "unknown command '" + std::string(words[0]) + "' (a line starts with 'at' or 'poll')";
    return false;
  }
  if (words.size() < 3)
    return *problem = "missing action after '" + std::string(words[1]) + "'", false;
  const std::string_view action = words[2];
  using Kind = ScriptCommand::Kind;
  struct Named {
    std::string_view name;
    Kind kind;
  };
  static constexpr Named actions[] = {
      {"press", Kind::press}, {"release", Kind::release},       {"tap", Kind::tap},
      {"type", Kind::type},   {"screenshot", Kind::screenshot}, {"dump", Kind::dump},
      {"end", Kind::end},     {"rewind", Kind::rewind},         {"save", Kind::save},
      {"load", Kind::load},   {"takeover", Kind::takeOver},
  };
  const auto found = std::find_if(std::begin(actions), std::end(actions),
                                  [&](const Named& n) { return n.name == action; });
  if (found == std::end(actions)) {
    *problem = "unknown action '" + std::string(action) +
               "' (press, release, tap, type, screenshot, dump, end, rewind, save, load, "
               "takeover)";
    return false;
  }
  command->kind = found->kind;
  // A save is the run up to a sync point, and a journey in time starts from one.
  if (command->byPoll && (EndsPart(command->kind) || command->kind == Kind::save)) {
    *problem = "'" + std::string(action) + "' is given by time: at TIME " + std::string(action);
    return false;
  }
  switch (command->kind) {
    case Kind::press:
    case Kind::release:
    case Kind::tap:
    case Kind::type:
      if (words.size() != 4) {
        *problem = "'" + std::string(action) + "' takes one key name";
        return false;
      }
      command->key.kind = command->kind == Kind::release ? KeyEvent::Kind::release
                          : command->kind == Kind::type  ? KeyEvent::Kind::type
                                                         : KeyEvent::Kind::press;
      if (command->kind == Kind::type && words[3].size() > 2 && words[3][0] == '0' &&
          (words[3][1] == 'x' || words[3][1] == 'X')) {
        if (!ReadInteger(words[3].substr(2), &command->key.code, 16)) {
          *problem = "bad key code '" + std::string(words[3]) + "' (0x0000 to 0xFFFF)";
          return false;
        }
        return true;
      }
      {
        PcKey key;
        if (!ParseKeyName(words[3], &key, problem)) return false;
        // What the keyboard takes of each: a release names only the key, a typed code only
        // the code.
        if (command->kind != Kind::type) command->key.physicalKey = key.physicalKey;
        if (command->kind != Kind::release) command->key.code = key.code;
      }
      return true;
    case Kind::rewind:
      if (words.size() != 4) return *problem = "'rewind' takes the time to go back to", false;
      return ParseTime(words[3], &command->toCounts, problem);
    case Kind::takeOver:
      if (words.size() != 3) return *problem = "'takeover' takes nothing after it", false;
      return true;
    case Kind::screenshot:
    case Kind::dump:
    case Kind::save:
    case Kind::load:
      command->path = std::string(Tail(line, words[2]));
      if (command->path.empty())
        return *problem = "'" + std::string(action) + "' needs a file name", false;
      return true;
    case Kind::end:
      if (words.size() != 3) return *problem = "'end' takes nothing after it", false;
      return true;
  }
  return true;
}

const char* JourneyName(ScriptCommand::Kind kind) {
  using Kind = ScriptCommand::Kind;
  return kind == Kind::rewind ? "rewind" : kind == Kind::load ? "load" : "takeover";
}

std::string Seconds(int64_t counts) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", SecondsOf(counts));
  return text;
}

// The journey that ends each part, in time order among the part's own commands, and the
// instants the parts begin at: a timed command that could never come where it stands, with the
// problem, or null.
const ScriptCommand* PartsOutOfTime(const std::vector<ScriptCommand>& timed, std::string* problem) {
  using Kind = ScriptCommand::Kind;
  // Where the part being looked at begins, as far as the script alone tells it.
  int64_t partStart = 0;
  const ScriptCommand* startedBy = nullptr;
  for (size_t i = 0; i < timed.size(); ++i) {
    const ScriptCommand& c = timed[i];
    if (i > 0 && timed[i - 1].part != c.part) {
      const ScriptCommand& before = timed[i - 1];
      if (EndsPart(before.kind)) {
        startedBy = &before;
        partStart = before.kind == Kind::rewind ? FrameCounts(FrameAtOrAfter(before.toCounts))
                                                : before.atCounts;
      }
    }
    if (startedBy != nullptr && startedBy->part + 1 == c.part && c.atCounts < partStart) {
      *problem = Seconds(c.atCounts) + " is before " + Seconds(partStart) + ", where the '" +
                 JourneyName(startedBy->kind) + "' of line " + std::to_string(startedBy->line) +
                 " has the run";
      return &c;
    }
    if (c.kind == Kind::rewind && c.toCounts >= c.atCounts) {
      *problem =
          "'rewind' takes the run back to an instant before its own (" + Seconds(c.atCounts) + ")";
      return &c;
    }
    // What comes later in the part would never come: the journey goes first.
    if (EndsPart(c.kind) && i + 1 < timed.size() && timed[i + 1].part == c.part) {
      *problem = "at " + Seconds(timed[i + 1].atCounts) + ", after the '" + JourneyName(c.kind) +
                 "' of line " + std::to_string(c.line) + " at " + Seconds(c.atCounts) +
                 ": give it after that line";
      return &timed[i + 1];
    }
  }
  return nullptr;
}

}  // namespace

bool ParseTime(std::string_view text, int64_t* counts, std::string* error) {
  const auto bad = [&](const std::string& why) {
    *error = "bad time '" + std::string(text) + "': " + why;
    return false;
  };
  size_t digitsEnd = 0;
  while (digitsEnd < text.size() &&
         ((text[digitsEnd] >= '0' && text[digitsEnd] <= '9') || text[digitsEnd] == '.')) {
    ++digitsEnd;
  }
  const std::string_view number = text.substr(0, digitsEnd);
  const std::string_view unit = text.substr(digitsEnd);
  if (number.empty()) return bad("a time is a number and a unit: 1.5s, 250ms or 65536counts");
  const size_t dot = number.find('.');
  if (dot != number.rfind('.') || number == ".") return bad("not a number");
  std::string_view whole = number.substr(0, dot);
  std::string_view fraction = dot == std::string_view::npos ? "" : number.substr(dot + 1);
  if (fraction.size() > 9) return bad("at most nine decimals");
  uint64_t wholeValue = 0;
  if (!whole.empty() && !ParseCount(whole, &wholeValue)) return bad("too large");
  uint64_t fractionValue = 0;
  uint64_t scale = 1;
  for (char c : fraction) {
    fractionValue = fractionValue * 10 + static_cast<uint64_t>(c - '0');
    scale *= 10;
  }
  // counts = (whole + fraction / scale) * perUnit / divisor, rounded half up, in exact integers.
  uint64_t perUnit = 0, divisor = 1;
  if (unit == "s") {
    perUnit = pitRateHz;
  } else if (unit == "ms") {
    perUnit = pitRateHz;
    divisor = 1000;
  } else if (unit == "counts") {
    perUnit = 1;
    if (!fraction.empty()) return bad("counts are whole numbers");
  } else if (unit.empty()) {
    return bad("the unit is missing (s, ms or counts)");
  } else {
    return bad("unknown unit '" + std::string(unit) + "' (s, ms or counts)");
  }
  const uint64_t limit = perUnit == 1 ? maxSeconds * pitRateHz : maxSeconds * divisor;
  if (wholeValue > limit) return bad("too large");
  const unsigned __int128 numerator =
      (static_cast<unsigned __int128>(wholeValue) * scale + fractionValue) * perUnit;
  const unsigned __int128 denominator = static_cast<unsigned __int128>(scale) * divisor;
  *counts = static_cast<int64_t>((numerator * 2 + denominator) / (denominator * 2));
  return true;
}

bool ParseScript(std::string_view text, const std::string& fileName, Script* script,
                 std::string* error) {
  if (text.rfind(byteOrderMark, 0) == 0) {
    *error = Printable(fileName) + ":1: " + std::string(byteOrderMarkProblem);
    return false;
  }
  Script parsed;
  parsed.fileName = Printable(fileName);
  int64_t endLine = 0;
  int part = 0;
  bool good = true;
  std::string problem;
  const int64_t lastLine = ForEachLine(text, [&](std::string_view line, int64_t lineNumber) {
    good = false;
    if (line.find('\0') != std::string_view::npos) {
      problem = "not a text file";
      return false;
    }
    const std::vector<std::string_view> words = Words(line);
    if (words.empty()) return good = true;
    ScriptCommand command;
    command.line = lineNumber;
    if (!ParseCommand(line, words, &command, &problem)) return false;
    if (command.kind == ScriptCommand::Kind::end) {
      if (endLine != 0) {
        problem = "a second 'end' (the first is on line " + std::to_string(endLine) + ")";
        return false;
      }
      endLine = lineNumber;
    }
    command.part = part;
    if (EndsPart(command.kind)) ++part;
    (command.byPoll ? parsed.polled : parsed.timed).push_back(std::move(command));
    return good = true;
  });
  if (!good) {
    *error = Printable(fileName + ":" + std::to_string(lastLine) + ": " + problem);
    return false;
  }
  std::stable_sort(parsed.timed.begin(), parsed.timed.end(),
                   [](const ScriptCommand& a, const ScriptCommand& b) {
                     return a.part != b.part ? a.part < b.part : a.atCounts < b.atCounts;
                   });
  std::stable_sort(parsed.polled.begin(), parsed.polled.end(),
                   [](const ScriptCommand& a, const ScriptCommand& b) {
                     return a.part != b.part ? a.part < b.part : a.pollCall < b.pollCall;
                   });
  parsed.parts = part + 1;
  if (const ScriptCommand* bad = PartsOutOfTime(parsed.timed, &problem)) {
    *error = fileName + ":" + std::to_string(bad->line) + ": " + problem;
    return false;
  }
  *script = std::move(parsed);
  return true;
}

bool LoadScript(const std::string& path, Script* script, std::string* error) {
  std::string text;
  return ReadTextFile(path, &text, error, "a script") && ParseScript(text, path, script, error);
}
