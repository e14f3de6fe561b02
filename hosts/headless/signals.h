// SPDX-License-Identifier: GPL-2.0-or-later
// SIGINT, SIGTERM and SIGHUP (the terminal closed) end a headless run at its next sync point or
// PollKey call, with every file being written completed, and exit code 128 + the signal's
// number. A second signal while the run finishes ends the process at once, its unfinished files
// removed.
#pragma once

#include "session/platform/os.h"

constexpr int exitSignalBase = 128;

// The signals handled for as long as one lives (one headless run).
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  StopSignalHandlers old_;
};

// The signal that asked the run to stop, or 0.
int PendingStopSignal();
// "SIGINT", "SIGTERM" or "SIGHUP".
const char* StopSignalName(int signal);
