// SPDX-License-Identifier: GPL-2.0-or-later
// The services of os.h on Linux and the other POSIX systems, and in WebAssembly under
// node.
#if !defined(_WIN32)
#include <unistd.h>

#include "session/platform/os.h"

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

std::string UserFolderPath(UserFolder /*folder*/) {
  return "";
}
#endif
