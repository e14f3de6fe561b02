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
    if (IsMark(words[0])) return Mark(words);
    bodyStarted_ = true;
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

  static bool IsMark(std::string_view word) {
    return word == "rewinds" || word == "loads" || word == "assists";
  }

  // The header's optional lines, after the settings and before the first event, each once.
  bool Mark(const std::vector<std::string_view>& words) {
    const std::string name(words[0]);
    if (bodyStarted_)
      return Problem("'" + name + "' belongs in the header, before the first event");
    const int bit = name == "rewinds" ? 1 : name == "loads" ? 2 : 4;
    if ((marksSeen_ & bit) != 0) return Problem("a second '" + name + "' line");
    marksSeen_ |= bit;
    DemoMarks& marks = demo_->marks;
    if (name != "assists") {
      int64_t* count = name == "rewinds" ? &marks.rewinds : &marks.loads;
      if (words.size() != 2 || !Integer(words[1], count) || *count < 0) {
        return Problem("'" + name + "' takes a count");
      }
      return true;
    }
    if (words.size() < 2) return Problem("'assists' takes the names of the assists");
    for (size_t i = 1; i < words.size(); ++i) {
      const Assist* found = std::find_if(std::begin(allAssists), std::end(allAssists),
                                         [&](Assist a) { return words[i] == AssistName(a); });
      if (found == std::end(allAssists)) {
        return Problem("unknown assist '" + std::string(words[i]) + "' (" + AssistsText(0xFF) +
                       ")");
      }
      if (marks.Has(*found)) return Problem("the assist '" + std::string(words[i]) + "' twice");
      marks.Mark(*found);
    }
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
  bool bodyStarted_ = false;
  int marksSeen_ = 0;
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

uint8_t CheckTag(int64_t counts, const Digest& digest) {
  uint64_t hash = 0x9e3779b97f4a7c15ull;
  for (const uint64_t word :
       {static_cast<uint64_t>(counts), digest.screen, static_cast<uint64_t>(digest.energy),
        digest.ship, digest.orbs, digest.shots, uint64_t{digest.randomState}, digest.randomDraws}) {
    hash = (hash ^ word) * 0xff51afd7ed558ccdull;
    hash ^= hash >> 33;
  }
  return static_cast<uint8_t>(hash >> 56);
}

const char* AssistName(Assist assist) {
  switch (assist) {
    case Assist::frameAdvance:
      return "frame-advance";
    case Assist::slowMotion:
      return "slow-motion";
    case Assist::fastForward:
      return "fast-forward";
  }
  return "";
}

std::string AssistsText(uint8_t assists) {
  std::string text;
  for (const Assist assist : allAssists) {
    if ((assists & static_cast<uint8_t>(assist)) == 0) continue;
    if (!text.empty()) text += ' ';
    text += AssistName(assist);
  }
  return text;
}

void DemoMarks::Add(const DemoMarks& other) {
  rewinds += other.rewinds;
  loads += other.loads;
  assists |= other.assists;
}

namespace {

void AppendLine(std::string* out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void AppendLine(std::string* out, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  out->append(line, static_cast<size_t>(std::clamp(length, 0, static_cast<int>(sizeof line) - 1)));
}

void AppendEvent(std::string* out, const KeyEvent& event) {
  switch (event.kind) {
    case KeyEvent::Kind::press:
      AppendLine(out, "press %" PRId64 " 0x%02x 0x%04x\n", event.atCounts, event.physicalKey,
                 event.code);
      break;
    case KeyEvent::Kind::release:
      AppendLine(out, "release %" PRId64 " 0x%02x\n", event.atCounts, event.physicalKey);
      break;
    case KeyEvent::Kind::type:
      AppendLine(out, "type %" PRId64 " 0x%04x\n", event.atCounts, event.code);
      break;
  }
}

}  // namespace

std::string DemoText(const Demo& demo) {
  std::string out;
  AppendLine(&out, "orbfield demo %d\nprogram %s\nspeed %.17g\nstart %s\n", demo.formatVersion,
             demo.programVersion.c_str(), demo.speed, ClockTimeText(demo.startTime).c_str());
  AppendLine(&out, "typematic %" PRId64 " %" PRId64 "\n", demo.typematic.delayCounts,
             demo.typematic.periodCounts);
  if (demo.marks.rewinds != 0) AppendLine(&out, "rewinds %" PRId64 "\n", demo.marks.rewinds);
  if (demo.marks.loads != 0) AppendLine(&out, "loads %" PRId64 "\n", demo.marks.loads);
  if (demo.marks.assists != 0) out += "assists " + AssistsText(demo.marks.assists) + "\n";
  // As the run wrote them: an event before the checkpoint of the sync point that handed it over.
  size_t next = 0;
  for (const DemoCheck& check : demo.checks) {
    while (next < demo.events.size() && demo.events[next].atCounts <= check.counts) {
      AppendEvent(&out, demo.events[next++]);
    }
    AppendLine(&out, "check %" PRId64 " %" PRId64 " %s\n", check.frame, check.counts,
               DigestText(check.digest).c_str());
  }
  while (next < demo.events.size())
    AppendEvent(&out, demo.events[next++]);
  static constexpr const char* kinds[] = {"exit", "frame", "poll"};
  const DemoEnd& end = demo.end;
  AppendLine(&out, "end %s %" PRId64 " %" PRId64 " %s\n", kinds[static_cast<int>(end.kind)],
             end.value, end.counts, DigestText(end.digest).c_str());
  return out;
}

namespace {

// A recorder takes room for an hour of play as it starts (a checkpoint a second, and far more
// keys than a player gives) and makes more only at a checkpoint, doubling it, once the room
// left could run out before the next one: so the vectors never move as a key comes in, and in
// play they grow at a checkpoint once in the second hour, once more by the fourth, and so on.
// Keys come at most a few per sync point (a press and a release of each key and pad control).
constexpr size_t eventsReserved = 16384;
constexpr size_t checksReserved = 3600;
constexpr size_t eventsBetweenChecksAtMost = 4096;

template <typename T>
void KeepRoom(std::vector<T>* list, size_t wanted) {
  if (list->capacity() - list->size() < wanted) list->reserve(2 * list->capacity() + wanted);
}

}  // namespace

void DemoRecorder::Start(double speed, const ClockTime& startTime, const Typematic& typematic) {
  demo_ = Demo{};
  demo_.programVersion = ORBFIELD_VERSION;
  demo_.speed = speed;
  demo_.startTime = startTime;
  demo_.typematic = typematic;
  demo_.events.reserve(eventsReserved);
  demo_.checks.reserve(checksReserved);
  started_ = true;
}

void DemoRecorder::Event(const KeyEvent& event) {
  demo_.events.push_back(event);
}

void DemoRecorder::Check(int64_t frame, int64_t counts, const Digest& digest) {
  DemoCheck check;
  check.frame = frame;
  check.counts = counts;
  check.digest = digest;
  demo_.checks.push_back(check);
  KeepRoom(&demo_.checks, 1);
  KeepRoom(&demo_.events, eventsBetweenChecksAtMost);
}

void DemoRecorder::End(const DemoEnd& end) {
  demo_.end = end;
}

Demo DemoRecorder::SoFar(const DemoEnd& end) const {
  Demo demo = demo_;
  demo.end = end;
  return demo;
}

void DemoRecorder::CutBefore(int64_t frame, int64_t counts) {
  std::vector<KeyEvent>& events = demo_.events;
  events.erase(std::find_if(events.begin(), events.end(),
                            [&](const KeyEvent& e) { return e.atCounts >= counts; }),
               events.end());
  std::vector<DemoCheck>& checks = demo_.checks;
  checks.erase(std::find_if(checks.begin(), checks.end(),
                            [&](const DemoCheck& c) { return c.frame >= frame; }),
               checks.end());
  demo_.end = DemoEnd{};
}

namespace {

// "64 MiB", or the bytes of a limit lowered below a mebibyte.
std::string SizeText(size_t bytes) {
  return bytes >= (size_t{1} << 20) ? std::to_string(bytes >> 20) + " MiB"
                                    : std::to_string(bytes) + " bytes";
}

// The run up to its checkpoint `last`, ended there as a playback stops at the end of any run.
Demo EndedAtCheck(const Demo& demo, size_t last) {
  Demo cut = demo;
  const DemoCheck& check = demo.checks[last];
  cut.events.erase(std::find_if(cut.events.begin(), cut.events.end(),
                                [&](const KeyEvent& e) { return e.atCounts > check.counts; }),
                   cut.events.end());
  cut.checks.resize(last);
  cut.end = DemoEnd{DemoEnd::Kind::frame, check.frame, check.counts, check.digest, 0};
  return cut;
}

}  // namespace

bool DemoWriter::Finish(const Demo& demo, std::string* error) {
  std::string text = DemoText(demo);
  full_ = text.size() > maxBytes_;
  if (full_) {
    // The latest checkpoint the demo can end at within the limit, found by halves.
    size_t fits = 0, over = demo.checks.size();
    std::string kept;
    while (fits < over) {
      const size_t mid = fits + (over - fits) / 2;
      std::string tried = DemoText(EndedAtCheck(demo, mid));
      if (tried.size() <= maxBytes_) {
        kept = std::move(tried);
        fits = mid + 1;
      } else {
        over = mid;
      }
    }
    if (fits == 0) {
      *error = Printable(out_.path()) + ": cannot write: the demo passed the " +
               SizeText(maxBytes_) + " a demo may be before its first checkpoint";
      out_.Abandon();
      return false;
    }
    std::fprintf(stderr,
                 "%s: the demo is full (the %s a demo may be); it ends at its last checkpoint, "
                 "%.3f s, and the rest of the run is not kept\n",
                 Printable(out_.path()).c_str(), SizeText(maxBytes_).c_str(),
                 SecondsOf(demo.checks[fits - 1].counts));
    text = std::move(kept);
  }
  out_.Write(text.data(), text.size());
  return out_.Commit(error);
}
