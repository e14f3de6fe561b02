// SIGINT, SIGTERM and SIGHUP during a headless run.
#include "hosts/headless/signals.h"

#include <unistd.h>

#include <csignal>

#include "session/output_file.h"

namespace {

volatile std::sig_atomic_t stopSignal = 0;

// The first signal only asks the run to stop; the host does the rest at its next sync point.
void OnStopSignal(int signal) {
  if (stopSignal != 0) {
    RemovePartialFilesNow();
    _exit(exitSignalBase + signal);
  }
  stopSignal = signal;
}

}  // namespace

StopSignals::StopSignals() {
  stopSignal = 0;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &oldInt_);
  sigaction(SIGTERM, &action, &oldTerm_);
  sigaction(SIGHUP, &action, &oldHup_);
}

StopSignals::~StopSignals() {
  sigaction(SIGINT, &oldInt_, nullptr);
  sigaction(SIGTERM, &oldTerm_, nullptr);
  sigaction(SIGHUP, &oldHup_, nullptr);
}

int PendingStopSignal() {
  return stopSignal;
}

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGTERM";
  }
}
