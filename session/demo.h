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
};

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

struct Demo {
  std::string fileName;
  int formatVersion = demoFormatVersion;
  std::string programVersion;
  double speed = 1.0;
  ClockTime startTime;
  Typematic typematic;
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

// Writes a demo as the run goes; the file appears under its name only when Finish succeeds.
// A demo it writes is one the reader takes: it holds the lines since the last checkpoint until
// the next, and where one more would take the file past `maxBytes` (the reader's limit) it says
// so once and ends the demo at its last checkpoint instead, where a playback stops as at the
// end of any run; the rest of the run is not kept.
class DemoWriter {
 public:
  // `maxBytes` is the reader's limit but in tests.
  explicit DemoWriter(size_t maxBytes = maxTextFileBytes) : maxBytes_(maxBytes) {}
  bool Open(const std::string& path, double speed, const ClockTime& startTime,
            const Typematic& typematic, std::string* error);
  void Event(const KeyEvent& event);
  void Check(int64_t frame, int64_t counts, const Digest& digest);
  bool Finish(const DemoEnd& end, std::string* error);
  bool isOpen() const { return out_.isOpen(); }
  const OutputFile& file() const { return out_; }
  // True once the demo reached its limit and stopped growing (said once on standard error).
  bool full() const { return full_; }

 private:
  // `line` after what is held, unless it would pass the limit.
  void Hold(const std::string& line);
  void Full();

  OutputFile out_;
  size_t maxBytes_;
  size_t written_ = 0;
  std::string held_;  // the lines since the last checkpoint written
  // The last checkpoint, its line not written yet: where the demo ends if it is full.
  std::optional<DemoEnd> lastCheck_;
  std::string lastCheckLine_;
  bool full_ = false;
};
