// SPDX-License-Identifier: GPL-2.0-or-later
// The few services that differ between the operating systems the hosts run on, beyond what the
// output files need (output_file_platform.h): the monotonic clock and sleeping until it reaches
// a deadline, the local time of day, the stop signals, leaving at once from a signal handler,
// paths as the file system takes them, and the user's folders.
// One file per system family: os_posix.cpp (Linux, other Unix systems, and WebAssembly under
// node) and os_windows.cpp.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#if !defined(_WIN32)
#include <signal.h>
#endif

// The wall clock that pacing and sound read, in nanoseconds: it never steps back and no change
// of the time of day moves it. One clock for every thread of the process.
int64_t MonotonicNs();

// Sleeps until MonotonicNs() reaches `deadlineNs` (returns at once if it has), never waking
// before it. False when a signal cut the sleep short, for the caller to see whether it was asked
// to stop; on Windows, where a stop signal's handler runs on a thread of its own, the sleep always
// lasts. It wakes on a high-resolution timer where the system has one (Linux; Windows 10 from
// version 1803 on); older Windows sleeps in 1 ms ticks and spins through the last 2 ms.
bool SleepUntilNs(int64_t deadlineNs);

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

// The Windows program is a windowed one, so that started from Explorer it opens no console
// window; the system then gives it no console, and its messages and --help would go nowhere.
// Started from a console, it takes its parent's for standard output and standard error, each
// unless it was handed something already (a pipe, a file), which it keeps. Elsewhere the
// streams are the terminal's or what the caller gave, and there is nothing to do.
void UseParentConsole();

// The folders Windows keeps for each user: the profile, the roaming application data, the
// pictures and the videos. Each is its known folder as UTF-8, or "" where the system names none,
// which is always on the other systems: their conventions live in the environment.
enum class UserFolder { profile, roamingAppData, pictures, videos };
std::string UserFolderPath(UserFolder folder);
