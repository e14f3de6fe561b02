// SPDX-License-Identifier: GPL-2.0-or-later
// The services of os.h on Linux and the other POSIX systems, and in WebAssembly under
// node.
#if !defined(_WIN32)
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "session/platform/os.h"

namespace {

constexpr int64_t secondNs = 1'000'000'000;

timespec TimespecOf(int64_t ns) {
  return {static_cast<time_t>(ns / secondNs), static_cast<long>(ns % secondNs)};
}

}  // namespace

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * secondNs + ts.tv_nsec;
}

// An absolute deadline, so an early wake-up or a signal costs nothing but another sleep for the
// rest. Where the system will not sleep on the monotonic clock to an absolute time (a deadline
// it cannot represent; emscripten's C library takes the time for a span and would sleep for as
// long as the clock has run), spans measured afresh each time.
bool SleepUntilNs(int64_t deadlineNs) {
  if (deadlineNs <= MonotonicNs()) return true;
#if !defined(__EMSCRIPTEN__)
  const timespec until = TimespecOf(deadlineNs);
  const int error = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
  if (error == 0) return true;
  if (error == EINTR) return false;
#endif
  for (int64_t nowNs = MonotonicNs(); nowNs < deadlineNs; nowNs = MonotonicNs()) {
    const timespec span = TimespecOf(deadlineNs - nowNs);
    // Any failure but a signal's is only a shorter sleep: the clock decides when it is over.
    if (nanosleep(&span, nullptr) != 0 && errno == EINTR) return false;
  }
  return true;
}

std::tm LocalTimeOf(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

StopSignalHandlers CatchStopSignals(void (*handler)(int), bool resumeCalls) {
  StopSignalHandlers saved;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = resumeCalls ? SA_RESTART : 0;
  sigaction(SIGINT, &action, &saved.oldInt);
  sigaction(SIGTERM, &action, &saved.oldTerm);
  sigaction(SIGHUP, &action, &saved.oldHup);
  return saved;
}

void RestoreStopSignals(const StopSignalHandlers& saved) {
  sigaction(SIGINT, &saved.oldInt, nullptr);
  sigaction(SIGTERM, &saved.oldTerm, nullptr);
  sigaction(SIGHUP, &saved.oldHup, nullptr);
}

void ExitNow(int status) {
  _exit(status);
}

std::filesystem::path PathOf(std::string_view text) {
  return std::filesystem::path(std::string(text));
}

std::string TextOf(const std::filesystem::path& path) {
  return path.string();
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void UseParentConsole() {}

std::string UserFolderPath(UserFolder /*folder*/) {
  return "";
}
#endif
