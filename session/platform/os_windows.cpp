// SPDX-License-Identifier: GPL-2.0-or-later
// The services of os.h on Windows, which has no SIGHUP and only the C library's signal(),
// whose file system and known folders speak UTF-16, and whose C library accepts POSIX's
// monotonic sleep but does not perform it (winpthreads' clock_nanosleep sleeps on
// CLOCK_REALTIME only and fails at once for any other clock).
#if defined(_WIN32)
#include <io.h>
#include <stdlib.h>
#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shellapi.h>
#include <shlobj.h>
#include <timeapi.h>

#include <atomic>

#include "session/platform/os.h"

// Windows 10 from version 1803 on; older systems refuse the flag.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

constexpr int64_t secondNs = 1'000'000'000;
constexpr int64_t msNs = 1'000'000;

int64_t CounterFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

// A timer of the calling thread's own that wakes it within a fraction of a millisecond, or
// nullptr where the system has none.
HANDLE FineTimer() {
  thread_local const HANDLE timer = CreateWaitableTimerExW(
      nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  return timer;
}

// Waits `spanNs` on the fine timer; false if it could not be set.
bool WaitFine(HANDLE timer, int64_t spanNs) {
  LARGE_INTEGER due{};
  due.QuadPart = -(spanNs / 100);  // negative: relative, in units of 100 ns
  if (!SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) return false;
  return WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
}

// Without a fine timer, Sleep wakes on the system's tick, 15.6 ms unless a program asks for
// 1 ms (the desktop's window library does, but the clock does not count on it); the last ticks
// before the deadline are spun through instead.
void WaitCoarse(int64_t spanNs) {
  // Kept for the life of the process: the desktop sleeps every frame.
  static const bool fineTicks = timeBeginPeriod(1) == TIMERR_NOERROR;
  const int64_t spinNs = fineTicks ? 2 * msNs : 16 * msNs;
  if (spanNs > spinNs) {
    Sleep(static_cast<DWORD>((spanNs - spinNs) / msNs));
  } else {
    YieldProcessor();
  }
}

}  // namespace

// The performance counter, the system's own monotonic clock (winpthreads' CLOCK_MONOTONIC reads
// it too).
int64_t MonotonicNs() {
  static const int64_t frequency = CounterFrequency();
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  // Split so that the product stays far from overflow after years of uptime.
  const int64_t whole = counter.QuadPart / frequency, part = counter.QuadPart % frequency;
  return whole * secondNs + part * secondNs / frequency;
}

// The timers take spans, not instants of the performance counter, so the span is measured
// afresh after every wake-up until the counter is there.
bool SleepUntilNs(int64_t deadlineNs) {
  const HANDLE timer = FineTimer();
  bool fine = timer != nullptr;
  for (int64_t nowNs = MonotonicNs(); nowNs < deadlineNs; nowNs = MonotonicNs()) {
    const int64_t spanNs = deadlineNs - nowNs;
    if (fine && spanNs >= 100) {
      fine = WaitFine(timer, spanNs);
    } else if (fine) {
      YieldProcessor();
    } else {
      WaitCoarse(spanNs);
    }
  }
  return true;
}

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

std::filesystem::path PathOf(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring out(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), wide);
  return std::filesystem::path(std::move(out));
}

std::string TextOf(const std::filesystem::path& path) {
  const std::wstring& wide = path.native();
  if (wide.empty()) return "";
  const int size = static_cast<int>(wide.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), bytes, nullptr, nullptr);
  return out;
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(PathOf(path).c_str(), wideMode.c_str());
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i)
    arguments.push_back(TextOf(std::filesystem::path(wide[i])));
  LocalFree(wide);
  return arguments;
}

namespace {

bool Handed(DWORD stream) {
  const HANDLE handle = GetStdHandle(stream);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Puts `stream` (standard output or error, descriptor `fd`) on the console and tells the system
// so, for whatever reads the standard handles.
void ToConsole(std::FILE* stream, int fd, DWORD handle) {
#if !defined(_UCRT)
  // A stream the program was started without has no descriptor. Windows' C library reopens it
  // all the same; wine's refuses to, unless the stream has the descriptor it stands for.
  if (_fileno(stream) < 0) stream->_file = fd;
#endif
  if (std::freopen("CONOUT$", "w", stream) == nullptr) return;
  SetStdHandle(handle, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))));
}

}  // namespace

// Standard input stays as it is: the console's own shell reads it too, since it does not wait
// for a windowed program. A program already attached to a console (wine attaches a windowed
// child to its parent's) writes to that one.
void UseParentConsole() {
  const bool outHanded = Handed(STD_OUTPUT_HANDLE), errHanded = Handed(STD_ERROR_HANDLE);
  if (outHanded && errHanded) return;
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) return;
  if (!outHanded) ToConsole(stdout, 1, STD_OUTPUT_HANDLE);
  if (!errHanded) {
    ToConsole(stderr, 2, STD_ERROR_HANDLE);
    // Unbuffered, as the C library sets it up when the program starts with a standard error.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
  }
}

std::string UserFolderPath(UserFolder folder) {
  const KNOWNFOLDERID& id = folder == UserFolder::profile          ? FOLDERID_Profile
                            : folder == UserFolder::roamingAppData ? FOLDERID_RoamingAppData
                            : folder == UserFolder::pictures       ? FOLDERID_Pictures
                                                                   : FOLDERID_Videos;
  // Not verified: a folder that does not exist yet is still where the player's files belong,
  // and it is made when the first file is written.
  PWSTR wide = nullptr;
  const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &wide);
  std::string text;
  if (SUCCEEDED(result) && wide != nullptr) text = TextOf(std::filesystem::path(wide));
  CoTaskMemFree(wide);
  return text;
}
#endif
