// SPDX-License-Identifier: GPL-2.0-or-later
// Demos: the settings of a run, every input event with its emulated time, and digests of the
// screen and game state at every emulated second and at the end. Text, one record a line,
// described in docs/scripting.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "session/capture/digest.h"
#include "session/capture/output_file.h"
#include "session/text_file.h"

// Version 2 took the laned digest; version 1 demos, with the serial one, are still read and
// checked with their own.
constexpr int demoFormatVersion = 2;
constexpr int oldestDemoFormatVersion = 1;
// A checkpoint is taken at every emulated second, and only there.
constexpr int64_t framesPerCheckpoint = framesPerSecond;

struct DemoCheck {
  int64_t frame = 0;  // taken at this sync point
  int64_t counts = 0;
  Digest digest;
  int64_t line = 0;
  // A demo from a link keeps only a tag of each checkpoint (CheckTag of its counts and digest):
  // compared instead of them, it still tells where a run first went another way.
  std::optional<uint8_t> tag;
};

// A short tag of a checkpoint, for links: a different run has the same tag once in 256.
uint8_t CheckTag(int64_t counts, const Digest& digest);

// Where the recorded run ended: the program's own end with its exit code, or a stop at a sync
// point or at the start of a PollKey call (a script's end, a closed window).
struct DemoEnd {
  enum class Kind : uint8_t { exit, frame, poll };
  Kind kind = Kind::exit;
  int64_t value = 0;  // exit code, frame number or PollKey call number
  int64_t counts = 0;
  Digest digest;
  int64_t line = 0;
};

// The practice tools a run took up that changed how its keys met the emulated clock; a
// demo's header names them.
enum class Assist : uint8_t { frameAdvance = 1, slowMotion = 2, fastForward = 4 };
constexpr Assist allAssists[] = {Assist::frameAdvance, Assist::slowMotion, Assist::fastForward};
// "frame-advance", "slow-motion", "fast-forward": as a demo's header and the verdict name them.
const char* AssistName(Assist assist);

// What a demo says of its run beyond its keys: how often it was taken back (a rewind) or had a
// save loaded into it, and which assists it took up. All zero for a run played straight.
struct DemoMarks {
  int64_t rewinds = 0;
  int64_t loads = 0;
  uint8_t assists = 0;  // Assist bits
  void Mark(Assist assist) { assists |= static_cast<uint8_t>(assist); }
  bool Has(Assist assist) const { return (assists & static_cast<uint8_t>(assist)) != 0; }
  // A run played straight through, with nothing to say.
  bool Plain() const { return rewinds == 0 && loads == 0 && assists == 0; }
  // What `other` says added to this: the counts summed, the assists joined.
  void Add(const DemoMarks& other);
  bool operator==(const DemoMarks&) const = default;
};
// The assists' names in their fixed order, blank-separated; "" for none.
std::string AssistsText(uint8_t assists);

struct Demo {
  std::string fileName;
  int formatVersion = demoFormatVersion;
  std::string programVersion;
  double speed = 1.0;
  ClockTime startTime;
  Typematic typematic;
  DemoMarks marks;
  std::vector<KeyEvent> events;   // in time order
  std::vector<DemoCheck> checks;  // in frame order
  DemoEnd end;
};

// The digest form of a demo format version.
inline DigestForm DigestFormOf(int formatVersion) {
  return formatVersion == 1 ? DigestForm::serial : DigestForm::laned;
}

// Parses a demo. On a problem returns false with `error` as "FILE:LINE: problem".
bool ParseDemo(std::string_view text, const std::string& fileName, Demo* demo, std::string* error);
// `name` is how the lines name the demo, where that is not `path`.
bool LoadDemo(const std::string& path, Demo* demo, std::string* error,
              const std::string& name = "");

// A demo's text, as the parser reads it back; the marks are written only when there are any.
// Every checkpoint has its digest (a demo from a link has only tags, and is never written).
std::string DemoText(const Demo& demo);

// A demo as the run makes it, kept whole in memory: its header's marks are known only at the
// end (an assist may be taken up at any time), and the run so far can be had at any instant,
// for a link to it.
class DemoRecorder {
 public:
  void Start(double speed, const ClockTime& startTime, const Typematic& typematic);
  void Event(const KeyEvent& event);
  void Check(int64_t frame, int64_t counts, const Digest& digest);
  void End(const DemoEnd& end);
  bool started() const { return started_; }
  // Assists, rewinds and loads are marked here by the host as the run takes them.
  DemoMarks& marks() { return demo_.marks; }
  const DemoMarks& marks() const { return demo_.marks; }
  // The demo as far as it is made: with its end once End was called.
  const Demo& demo() const { return demo_; }
  // The run so far, as a demo stopped at `end`.
  Demo SoFar(const DemoEnd& end) const;
  // Goes back to the run as it stood when sync point `frame` (at `counts`) was reached: the
  // events before that instant and the checkpoints before that frame stay, the end goes.
  void CutBefore(int64_t frame, int64_t counts);

 private:
  Demo demo_;
  bool started_ = false;
};

// A demo's file: made when the run starts, so one that cannot be created stops the run before
// it begins, and written whole at its end; it appears under its name only when Finish succeeds.
// A demo it writes is one the reader takes: where the whole run would pass `maxBytes` (the
// reader's limit) it says so once and ends the demo at the last checkpoint that fits, where a
// playback stops as at the end of any run; the rest of the run is not kept.
class DemoWriter {
 public:
  // `maxBytes` is the reader's limit but in tests.
  explicit DemoWriter(size_t maxBytes = maxTextFileBytes) : maxBytes_(maxBytes) {}
  bool Open(const std::string& path, std::string* error) { return out_.Open(path, error); }
  bool Finish(const Demo& demo, std::string* error);
  bool isOpen() const { return out_.isOpen(); }
  const OutputFile& file() const { return out_; }
  // True once Finish found the run past the limit.
  bool full() const { return full_; }

 private:
  OutputFile out_;
  size_t maxBytes_;
  bool full_ = false;
};
