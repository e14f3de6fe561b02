// SPDX-License-Identifier: GPL-2.0-or-later
// The trace: one line per device event that shapes the game (keys returned, clock sets, tones,
// silences, fatal errors) and the program's exit, in emulated timer counts. The format is
// described in docs/scripting.md.
#pragma once

#include <cstdint>
#include <string>

#include "devices/host.h"
#include "session/capture/output_file.h"

class TraceWriter {
 public:
  // Creates the file and writes its first line; false with `error` when it cannot be created.
  bool Open(const std::string& path, std::string* error);
  bool isOpen() const { return out_.isOpen(); }
  const OutputFile& file() const { return out_; }
  void Event(const DeviceEvent& event);
  // The last line, then the file under its name; false with `error` when it cannot be written.
  bool Finish(int exitCode, int64_t counts, std::string* error);

 private:
  OutputFile out_;
};
