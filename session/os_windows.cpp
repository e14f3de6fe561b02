// The services of session/os.h on Windows, which has no SIGHUP and only the C library's signal().
#if defined(_WIN32)
#include <stdlib.h>

#include <atomic>

#include "session/os.h"

std::tm LocalTimeOf(std::time_t t) {
  std::tm local{};
  localtime_s(&local, &t);
  return local;
}

namespace {

std::atomic<void (*)(int)> stopHandler{nullptr};

// The C library puts a signal back to its default before it calls the handler, so the handler
// is set again first: a second Ctrl+C must reach it too.
void OnStopSignal(int signal) {
  std::signal(signal, OnStopSignal);
  if (void (*handler)(int) = stopHandler.load()) handler(signal);
}

}  // namespace

StopSignalHandlers CatchStopSignals(void (*handler)(int), bool /*resumeCalls*/) {
  stopHandler = handler;
  StopSignalHandlers saved;
  saved.oldInt = std::signal(SIGINT, OnStopSignal);
  saved.oldTerm = std::signal(SIGTERM, OnStopSignal);
  return saved;
}

void RestoreStopSignals(const StopSignalHandlers& saved) {
  std::signal(SIGINT, saved.oldInt == SIG_ERR ? SIG_DFL : saved.oldInt);
  std::signal(SIGTERM, saved.oldTerm == SIG_ERR ? SIG_DFL : saved.oldTerm);
  stopHandler = nullptr;
}

void ExitNow(int status) {
  _exit(status);
}
#endif
