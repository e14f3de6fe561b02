// SPDX-License-Identifier: GPL-2.0-or-later
// A clip of the run so far, rendered while play goes on: a second run of this program, headless
// and at a lower priority, plays back a demo of the run up to now and writes the clip from where
// it is to start. The window only starts it and asks at its frames whether it has ended, so a
// clip costs the game nothing it would feel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ClipJob {
  std::string program;   // this program's own file
  std::string demoPath;  // the run so far, as a demo
  int64_t fromCounts = 0;
  std::string clipPath;
};

// The second run's arguments, after the program's own name.
std::vector<std::string> ClipJobArguments(const ClipJob& job);

// The ending of the clips a player saves: the first of .mp4, .mkv and .gif this build writes;
// "" when it writes none.
std::string SavedClipExtension();

// A new file's name in the system's temporary folder, for the demo a job plays back and what
// it says on standard error: orbfield-clip-PROCESS-N and `extension` (".demo").
std::string TemporaryClipPath(const std::string& extension);

// This program's own file, for a job's `program`; "" where the system does not say.
std::string OwnProgramPath();

// One job at a time. Destroying it leaves a job that is still going to finish by itself, so a
// clip asked for just before the window closed is still saved.
class ClipJobRun {
 public:
  ClipJobRun() = default;
  ~ClipJobRun();
  ClipJobRun(const ClipJobRun&) = delete;
  ClipJobRun& operator=(const ClipJobRun&) = delete;

  // Starts `job`. False with `error` as one line when it cannot start (or one is going).
  bool Start(const ClipJob& job, std::string* error);
  bool running() const;
  // Once the job has ended, what the window says, once: "clip saved: PATH", or "clip not saved:"
  // and the last line the second run wrote on standard error. Nothing while it runs.
  std::optional<std::string> Ended();

 private:
  std::string clipPath_;
  std::string errorsPath_;  // where the second run's standard error goes
#if defined(_WIN32)
  void* process_ = nullptr;
#else
  int pid_ = 0;
#endif
};
