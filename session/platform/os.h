// SPDX-License-Identifier: GPL-2.0-or-later
// The few services that differ between the operating systems the hosts run on, beyond what the
// output files need (output_file_platform.h): the local time of day, the stop signals, leaving
// at once from a signal handler, paths as the file system takes them, and the user's folders.
// One file per system family: os_posix.cpp (Linux, other Unix systems, and WebAssembly under
// node) and os_windows.cpp.
#pragma once

#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

// The host's local time of day at `t`.
std::tm LocalTimeOf(std::time_t t);

// What the stop signals did before CatchStopSignals, to put back.
struct StopSignalHandlers {
#if defined(_WIN32)
  void (*oldInt)(int) = SIG_DFL;
  void (*oldTerm)(int) = SIG_DFL;
#else
  struct sigaction oldInt {};
  struct sigaction oldTerm {};
  struct sigaction oldHup {};
#endif
};

// Sends SIGINT, SIGTERM and, where the system has it, SIGHUP (the terminal closed) to `handler`,
// every time they come, until RestoreStopSignals. Where the system can resume a call the signal
// interrupted, `resumeCalls` says whether it should (a write in progress) or give up at once (a
// wait the caller wants ended). On Windows the handler runs on a thread of its own (the
// console's Ctrl+C), so it may only set a flag, remove files or leave.
StopSignalHandlers CatchStopSignals(void (*handler)(int), bool resumeCalls);
void RestoreStopSignals(const StopSignalHandlers& saved);

// Ends the process with `status` at once, safe inside a signal handler.
[[noreturn]] void ExitNow(int status);

// A path is UTF-8 text wherever the program holds one. POSIX systems take its bytes as they are;
// Windows takes UTF-16, so there it is converted both ways (a byte that is not UTF-8 becomes
// U+FFFD rather than an exception).
std::filesystem::path PathOf(std::string_view text);
std::string TextOf(const std::filesystem::path& path);

// std::fopen of a UTF-8 path: the C library's own takes the system's code page on Windows.
std::FILE* OpenFile(const std::string& path, const char* mode);

// The program's arguments as UTF-8. Windows hands main() its command line in the system's code
// page, which has no form for most of the world's characters, so there it is taken again from
// the UTF-16 command line.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The folders Windows keeps for each user: the profile, the roaming application data and the
// pictures. Each is its known folder as UTF-8, or "" where the system names none, which is
// always on the other systems: their conventions live in the environment.
enum class UserFolder { profile, roamingAppData, pictures };
std::string UserFolderPath(UserFolder folder);
