// SPDX-License-Identifier: GPL-2.0-or-later
// SIGINT, SIGTERM and SIGHUP during a headless run.
#include "hosts/headless/signals.h"

#include <csignal>

#include "session/capture/output_file.h"
#include "session/platform/os.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;

// The first signal only asks the run to stop; the host does the rest at its next sync point.
void OnStopSignal(int signal) {
  if (stopSignal != 0) {
    RemovePartialFilesNow();
    ExitNow(exitSignalBase + signal);
  }
  stopSignal = signal;
}

}  // namespace

StopSignals::StopSignals() {
  stopSignal = 0;
  old_ = CatchStopSignals(OnStopSignal, true);
}

StopSignals::~StopSignals() {
  RestoreStopSignals(old_);
}

int PendingStopSignal() {
  return stopSignal;
}

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
#if defined(SIGHUP)
    case SIGHUP:
      return "SIGHUP";
#endif
    default:
      return "SIGTERM";
  }
}
