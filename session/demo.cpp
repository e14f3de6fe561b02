// SPDX-License-Identifier: GPL-2.0-or-later
// Demo reading and writing. The reader checks everything before a playback starts, so a bad
// demo is refused with its line before any of it is played.
#include "session/demo.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "session/settings.h"
#include "session/text_file.h"

namespace {

// A demo's words are split at blanks only (a tab is part of a word).
constexpr std::string_view demoBlanks = " \r";

bool Integer(std::string_view text, int64_t* value) {
  return ReadInteger(text, value);
}

bool Hex16(std::string_view text, uint16_t* value) {
  return text.size() >= 3 && text.substr(0, 2) == "0x" && ReadInteger(text.substr(2), value, 16);
}

std::string Join(const std::vector<std::string_view>& words, size_t from) {
  std::string out;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

class DemoParser {
 public:
  DemoParser(const std::string& fileName, Demo* demo) : fileName_(fileName), demo_(demo) {}

  bool Parse(std::string_view text, std::string* error) {
    demo_->fileName = fileName_;
    if (text.rfind(byteOrderMark, 0) == 0) {
      problem_ = byteOrderMarkProblem;
      return Fail(error, 1);
    }
    bool good = true;
    const int64_t lineNumber = ForEachLine(
        text, [&](std::string_view line, int64_t number) { return good = Line(line, number); });
    if (!good) return Fail(error, lineNumber);
    if (lineNumber == 0) {
      problem_ = "empty file, not an orbfield demo";
      return Fail(error, 1);
    }
    if (stage_ < 5) {
      problem_ = std::string("truncated: the '") + headerNames[stage_] + "' line is missing";
      return Fail(error, lineNumber);
    }
    if (!ended_) {
      problem_ = "truncated: the demo has no 'end' line";
      return Fail(error, lineNumber);
    }
    return true;
  }

 private:
  static constexpr const char* headerNames[] = {"orbfield demo", "program", "speed", "start",
                                                "typematic"};

  bool Fail(std::string* error, int64_t line) {
    *error = Printable(fileName_ + ":" + std::to_string(line) + ": " + problem_);
    return false;
  }
  bool Problem(std::string text) {
    problem_ = std::move(text);
    return false;
  }

  bool Line(std::string_view line, int64_t number) {
    if (line.find('\0') != std::string_view::npos) {
      return Problem(stage_ == 0 ? "not an orbfield demo" : "not a text line");
    }
    const std::vector<std::string_view> words = SplitWords(line, demoBlanks);
    if (stage_ == 0) return Signature(words);
    if (words.empty() || words[0].front() == '#') return true;
    if (stage_ < 5) return Header(words);
    if (ended_) return Problem("a line after the 'end' line");
    return Body(words, number);
  }

  bool Signature(const std::vector<std::string_view>& words) {
    if (words.size() != 3 || words[0] != "orbfield" || words[1] != "demo") {
      return Problem("not an orbfield demo (the first line is not 'orbfield demo " +
                     std::to_string(demoFormatVersion) + "')");
    }
    int64_t version = 0;
    if (!Integer(words[2], &version))
      return Problem("bad demo format version '" + std::string(words[2]) + "'");
    if (version < oldestDemoFormatVersion || version > demoFormatVersion) {
      return Problem("demo format version " + std::string(words[2]) +
                     ", this program reads versions " + std::to_string(oldestDemoFormatVersion) +
                     " to " + std::to_string(demoFormatVersion));
    }
    demo_->formatVersion = static_cast<int>(version);
    stage_ = 1;
    return true;
  }

  bool Header(const std::vector<std::string_view>& words) {
    const std::string_view expected = headerNames[stage_];
    if (words[0] != expected) {
      return Problem("expected the '" + std::string(expected) + "' line, found '" +
                     std::string(words[0]) + "'");
    }
    switch (stage_) {
      case 1:
        if (words.size() != 2) return Problem("'program' takes the program version");
        demo_->programVersion = std::string(words[1]);
        break;
      case 2: {
        if (words.size() != 2) return Problem("'speed' takes one number");
        const std::string text(words[1]);
        char* end = nullptr;
        errno = 0;
        const double speed = std::strtod(text.c_str(), &end);
        if (errno != 0 || end != text.c_str() + text.size() || !speedRange.Holds(speed)) {
          return Problem("bad speed '" + text + "' (" + speedRange.Text() + ")");
        }
        demo_->speed = speed;
        break;
      }
      case 3: {
        const std::optional<ClockTime> start =
            words.size() == 2 ? ParseClockTime(words[1]) : std::nullopt;
        if (!start) return Problem("bad start time '" + Join(words, 1) + "' (HH:MM:SS)");
        demo_->startTime = *start;
        break;
      }
      case 4:
        if (words.size() != 3 || !Integer(words[1], &demo_->typematic.delayCounts) ||
            !Integer(words[2], &demo_->typematic.periodCounts) ||
            !typematicDelayRange.Holds(demo_->typematic.delayCounts) ||
            !typematicPeriodRange.Holds(demo_->typematic.periodCounts)) {
          return Problem("bad typematic settings '" + Join(words, 1) + "' (delay " +
                         typematicDelayRange.Text() + ", period " + typematicPeriodRange.Text() +
                         " timer counts: 250 to 1000 ms, 2 to 30 repeats a second)");
        }
        break;
    }
    ++stage_;
    return true;
  }

  // Events, checkpoints and the end each come in time order among themselves.
  bool Time(std::string_view text, int64_t* counts, int64_t* last) {
    if (!Integer(text, counts) || *counts < 0) {
      return Problem("bad time '" + std::string(text) + "' (timer counts)");
    }
    if (*counts < *last) {
      return Problem("out of time order (" + std::string(text) + " after " + std::to_string(*last) +
                     ")");
    }
    *last = *counts;
    return true;
  }

  bool Body(const std::vector<std::string_view>& words, int64_t number) {
    const std::string_view kind = words[0];
    if (kind == "press" || kind == "release" || kind == "type") {
      KeyEvent event;
      const size_t want = kind == "press" ? 4 : 3;
      if (words.size() != want) {
        std::string problem(1, '\'');
        problem += kind;
        problem += "' takes ";
        problem += kind == "press"     ? "a time, a key and a code"
                   : kind == "release" ? "a time and a key"
                                       : "a time and a code";
        return Problem(problem);
      }
      if (!Time(words[1], &event.atCounts, &lastEventCounts_)) return false;
      if (kind == "press") {
        event.kind = KeyEvent::Kind::press;
        if (!Hex16(words[2], &event.physicalKey) || !Hex16(words[3], &event.code)) {
          return Problem("bad key '" + Join(words, 2) + "' (hex, as 0x48 0x4800)");
        }
      } else if (kind == "release") {
        event.kind = KeyEvent::Kind::release;
        if (!Hex16(words[2], &event.physicalKey))
          return Problem("bad key '" + std::string(words[2]) + "'");
      } else {
        event.kind = KeyEvent::Kind::type;
        if (!Hex16(words[2], &event.code))
          return Problem("bad code '" + std::string(words[2]) + "'");
      }
      demo_->events.push_back(event);
      return true;
    }
    if (kind == "check") {
      DemoCheck check;
      check.line = number;
      if (words.size() < 4 || !Integer(words[1], &check.frame) || check.frame <= lastFrame_) {
        return Problem("bad checkpoint (check FRAME COUNTS DIGEST, frames rising)");
      }
      // A playback compares only there: a checkpoint between would pass unchecked.
      if (check.frame % framesPerCheckpoint != 0) {
        return Problem("bad checkpoint at frame " + std::string(words[1]) + " (one every " +
                       std::to_string(framesPerCheckpoint) + " frames)");
      }
      if (!Time(words[2], &check.counts, &lastCheckCounts_)) return false;
      if (std::string bad = ReadDigest(words, 3, &check.digest); !bad.empty()) return Problem(bad);
      lastFrame_ = check.frame;
      demo_->checks.push_back(check);
      return true;
    }
    if (kind == "end") {
      DemoEnd& end = demo_->end;
      end.line = number;
      if (words.size() < 5) return Problem("bad end line (end exit|frame|poll N COUNTS DIGEST)");
      if (words[1] == "exit") {
        end.kind = DemoEnd::Kind::exit;
      } else if (words[1] == "frame") {
        end.kind = DemoEnd::Kind::frame;
      } else if (words[1] == "poll") {
        end.kind = DemoEnd::Kind::poll;
      } else {
        return Problem("bad end kind '" + std::string(words[1]) + "' (exit, frame or poll)");
      }
      if (!Integer(words[2], &end.value) || end.value < 0) return Problem("bad end number");
      int64_t last = std::max(lastEventCounts_, lastCheckCounts_);
      if (!Time(words[3], &end.counts, &last)) return false;
      if (std::string bad = ReadDigest(words, 4, &end.digest); !bad.empty()) return Problem(bad);
      ended_ = true;
      return true;
    }
    return Problem("unknown record '" + std::string(kind) + "'");
  }

  std::string fileName_;
  Demo* demo_;
  std::string problem_;
  int stage_ = 0;
  bool ended_ = false;
  int64_t lastEventCounts_ = 0;
  int64_t lastCheckCounts_ = 0;
  int64_t lastFrame_ = 0;
};

}  // namespace

bool ParseDemo(std::string_view text, const std::string& fileName, Demo* demo, std::string* error) {
  Demo parsed;
  DemoParser parser(fileName, &parsed);
  if (!parser.Parse(text, error)) return false;
  *demo = std::move(parsed);
  return true;
}

bool LoadDemo(const std::string& path, Demo* demo, std::string* error, const std::string& name) {
  const std::string& shown = name.empty() ? path : name;
  std::string text;
  if (!ReadTextFile(path, &text, error, "a demo")) {
    // The reader's line starts with the path it read.
    *error = Printable(shown) + error->substr(Printable(path).size());
    return false;
  }
  return ParseDemo(text, shown, demo, error);
}

namespace {

// Room kept for the end line, longer than any: "end frame", two 19-digit numbers and a digest.
constexpr size_t endLineRoom = 256;

std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
  std::va_list args, again;
  va_start(args, format);
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(static_cast<size_t>(std::max(length, 0)) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.pop_back();
  return text;
}

// "64 MiB", or the bytes of a limit lowered below a mebibyte.
std::string SizeText(size_t bytes) {
  return bytes >= (size_t{1} << 20) ? std::to_string(bytes >> 20) + " MiB"
                                    : std::to_string(bytes) + " bytes";
}

std::string EndLine(const DemoEnd& end) {
  static constexpr const char* kinds[] = {"exit", "frame", "poll"};
  return Line("end %s %" PRId64 " %" PRId64 " %s\n", kinds[static_cast<int>(end.kind)], end.value,
              end.counts, DigestText(end.digest).c_str());
}

}  // namespace

bool DemoWriter::Open(const std::string& path, double speed, const ClockTime& startTime,
                      const Typematic& typematic, std::string* error) {
  if (!out_.Open(path, error)) return false;
  written_ = 0;
  held_.clear();
  lastCheck_.reset();
  lastCheckLine_.clear();
  full_ = false;
  Hold(Line("orbfield demo %d\nprogram %s\nspeed %.17g\nstart %s\n", demoFormatVersion,
            ORBFIELD_VERSION, speed, ClockTimeText(startTime).c_str()));
  Hold(Line("typematic %" PRId64 " %" PRId64 "\n", typematic.delayCounts, typematic.periodCounts));
  return true;
}

void DemoWriter::Hold(const std::string& line) {
  if (full_) return;
  if (written_ + lastCheckLine_.size() + held_.size() + line.size() + endLineRoom > maxBytes_) {
    Full();
    return;
  }
  held_ += line;
}

void DemoWriter::Full() {
  full_ = true;
  held_.clear();
  // Before the first checkpoint there is nowhere to end: Finish says so.
  if (!lastCheck_) return;
  std::fprintf(stderr,
               "%s: the demo is full (the %s a demo may be); it ends at its last checkpoint, "
               "%.3f s, and the rest of the run is not kept\n",
               Printable(out_.path()).c_str(), SizeText(maxBytes_).c_str(),
               SecondsOf(lastCheck_->counts));
}

void DemoWriter::Event(const KeyEvent& event) {
  switch (event.kind) {
    case KeyEvent::Kind::press:
      Hold(
          Line("press %" PRId64 " 0x%02x 0x%04x\n", event.atCounts, event.physicalKey, event.code));
      break;
    case KeyEvent::Kind::release:
      Hold(Line("release %" PRId64 " 0x%02x\n", event.atCounts, event.physicalKey));
      break;
    case KeyEvent::Kind::type:
      Hold(Line("type %" PRId64 " 0x%04x\n", event.atCounts, event.code));
      break;
  }
}

void DemoWriter::Check(int64_t frame, int64_t counts, const Digest& digest) {
  if (full_) return;
  const std::string line =
      Line("check %" PRId64 " %" PRId64 " %s\n", frame, counts, DigestText(digest).c_str());
  Hold(line);
  if (full_) return;
  // What came before this checkpoint is kept for good; its own line waits, so that the demo can
  // still end here.
  held_.resize(held_.size() - line.size());
  const std::string out = lastCheckLine_ + held_;
  out_.Write(out.data(), out.size());
  written_ += out.size();
  held_.clear();
  lastCheckLine_ = line;
  lastCheck_ = DemoEnd{DemoEnd::Kind::frame, frame, counts, digest, 0};
}

bool DemoWriter::Finish(const DemoEnd& end, std::string* error) {
  if (full_ && !lastCheck_) {
    *error = Printable(out_.path()) + ": cannot write: the demo passed the " + SizeText(maxBytes_) +
             " a demo may be before its first checkpoint";
    out_.Abandon();
    return false;
  }
  const std::string out = full_ ? EndLine(*lastCheck_) : lastCheckLine_ + held_ + EndLine(end);
  out_.Write(out.data(), out.size());
  return out_.Commit(error);
}
