// SPDX-License-Identifier: GPL-2.0-or-later
// The second run is started directly, never through a shell: its arguments are the program's
// own, whatever the paths hold.
#include "hosts/sdl/background_clip.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "session/capture/clip.h"
#include "session/platform/os.h"
#include "session/settings.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
// Runs one clip job as a child process and turns its end into a line of text. Start opens a new
// file for the child's standard error, launches the program with the words of ClipJobArguments and
// remembers the process. Ended polls without blocking; once the child is gone it forgets the
// process, takes the reason from that file and removes it, after which Start accepts another job.
// The Windows and POSIX halves differ in how they launch and identify the child, and share the
// arguments and the wording.
extern char** environ;
#endif

namespace {

// The last line of a file's text, for why the second run failed.
std::string LastLine(const std::string& path) {
  std::ifstream in(PathOf(path), std::ios::binary);
  std::string line, last;
  while (std::getline(in, line)) {
    // Binary mode keeps the CR of a CRLF ending; left on, it would make a blank line count as text
    // and replace the real reason.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) last = line;
  }
  return last;
}

}  // namespace

std::string TemporaryClipPath(const std::string& extension) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  // Counts on across calls, so process 812 gets orbfield-clip-812-1.demo and then
  // orbfield-clip-812-2.txt. Only a name is chosen here; the caller makes the file.
  static int files = 0;
  const std::string start = "orbfield-clip-" +
                            std::to_string(
#if defined(_WIN32)
                                GetCurrentProcessId()
#else
                                getpid()
#endif
                                    ) +
                            "-";
  // A file left by an earlier run of the same process number is not this one's.
  std::filesystem::path path;
  // symlink_status looks at a link itself, so even a link that leads nowhere counts as taken and
  // the next number is tried.
  do {
    path = folder / (start + std::to_string(++files) + extension);
  } while (std::filesystem::exists(std::filesystem::symlink_status(path, ec)));
  return TextOf(path);
}

std::vector<std::string> ClipJobArguments(const ClipJob& job) {
  return {"--headless", "--playback", job.demoPath, "--video", job.clipPath, "--from",
          std::to_string(job.fromCounts) + "counts",
          // A run at the window may have gone on for longer than a headless run's default hour.
          "--max-time", std::to_string(maxTimeRange.max)};
}

std::string SavedClipExtension() {
  // The order is the preference: an empty refusal means the format can be written, and the first
  // such extension wins.
  for (const char* extension : {".mp4", ".mkv", ".gif"}) {
    if (ClipRefusal(std::string("clip") + extension).empty()) return extension;
  }
  return "";
}

// Gives its line once per job: the process is forgotten on the way, so the next call returns at
// the first check.
std::optional<std::string> ClipJobRun::Ended() {
  if (!running()) return std::nullopt;
  int code = -1;
#if defined(_WIN32)
  if (WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return std::nullopt;
  // Starts as a failure, so an exit code that cannot be read is not taken for success.
  DWORD exitCode = 1;
  GetExitCodeProcess(process_, &exitCode);
  CloseHandle(process_);
  process_ = nullptr;
  code = static_cast<int>(exitCode);
#else
  int status = 0;
  // With WNOHANG this returns 0 while the child runs and its pid when it has been reaped, which
  // can happen only once.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  pid_ = 0;
  // A child killed by a signal gets 128 plus its number, as in a shell: signal 9 gives 137.
  code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
#endif
  std::string why = LastLine(errorsPath_);
  std::error_code ec;
  std::filesystem::remove(PathOf(errorsPath_), ec);
  // Exit code 0 alone is not enough; the clip must also be there.
  if (code == 0 && std::filesystem::exists(PathOf(clipPath_))) return "clip saved: " + clipPath_;
  // Drops the 10 characters of the program's own prefix, so "orbfield: disk full" is told as "clip
  // not saved: disk full".
  if (why.rfind("orbfield: ", 0) == 0) why.erase(0, 10);
  if (why.empty()) why = "the clip's run ended with exit code " + std::to_string(code);
  return "clip not saved: " + why;
}

#if defined(_WIN32)

namespace {

// One argument as CommandLineToArgvW reads it back: quoted, a quote escaped, and the
// backslashes before a quote (or before the closing one) doubled.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are held back until the next character decides: one before a quote becomes three
    // and then the quote, while the one in C:\clips stays single.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  // Here the closing quote follows, so a path ending in one backslash gets two; otherwise the
  // quote would be read as part of the argument.
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

std::string OwnProgramPath() {
  std::wstring path(32768, L'\0');
  const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A path that does not fit is cut and reported with the full buffer size, so that length counts
  // as failure too.
  if (length == 0 || length >= path.size()) return "";
  path.resize(length);
  return TextOf(std::filesystem::path(path));
}

bool ClipJobRun::Start(const ClipJob& job, std::string* error) {
  if (running()) {
    *error = "a clip is being saved already";
    return false;
  }
  errorsPath_ = TemporaryClipPath(".txt");
  // TRUE makes both handles inheritable, which the child needs to use them as its standard
  // streams.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE errors = CreateFileW(PathOf(errorsPath_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  HANDLE nothing =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  if (errors == INVALID_HANDLE_VALUE || nothing == INVALID_HANDLE_VALUE) {
    if (errors != INVALID_HANDLE_VALUE) CloseHandle(errors);
    if (nothing != INVALID_HANDLE_VALUE) CloseHandle(nothing);
    *error = errorsPath_ + ": cannot write";
    return false;
  }
  const std::wstring program = PathOf(job.program).wstring();
  std::wstring commandLine = Quoted(program);
  for (const std::string& argument : ClipJobArguments(job))
    commandLine += L" " + Quoted(PathOf(argument).wstring());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = nothing;
  startup.hStdError = errors;
  PROCESS_INFORMATION info{};
  const BOOL started = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW | BELOW_NORMAL_PRIORITY_CLASS, nullptr,
                                      nullptr, &startup, &info);
  // Read before the handles are closed, because those calls may replace the error.
  const DWORD why = GetLastError();
  CloseHandle(errors);
  CloseHandle(nothing);
  if (!started) {
    *error = job.program + ": cannot start (error " + std::to_string(why) + ")";
    return false;
  }
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  clipPath_ = job.clipPath;
  return true;
}

bool ClipJobRun::running() const {
  return process_ != nullptr;
}

ClipJobRun::~ClipJobRun() {
  // Closing the handle only gives up the means to ask about the process; it does not end it.
  if (process_ != nullptr) CloseHandle(process_);
}

#else

std::string OwnProgramPath() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? "" : self.string();
}

bool ClipJobRun::Start(const ClipJob& job, std::string* error) {
  if (running()) {
    *error = "a clip is being saved already";
    return false;
  }
  errorsPath_ = TemporaryClipPath(".txt");
  // Made afresh, never through a link or over a file another user put in the shared folder.
  const int errors =
      open(errorsPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (errors < 0) {
    *error = errorsPath_ + ": cannot write";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The descriptor is close-on-exec, but its copy on 2 is not, so the child keeps it only as
  // standard error.
  posix_spawn_file_actions_adddup2(&actions, errors, 2);
  std::vector<std::string> words = ClipJobArguments(job);
  words.insert(words.begin(), job.program);
  std::vector<char*> argv;
  // The pointers lead into the strings of words, so nothing may be added to or removed from words
  // until the spawn is done.
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so the message uses that and not errno.
  const int failed =
      posix_spawn(&pid, job.program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(errors);
  if (failed != 0) {
    *error = job.program + ": cannot start: " + std::strerror(failed);
    return false;
  }
  // Below the game's own priority, so that the window keeps its pace on a busy machine.
  setpriority(PRIO_PROCESS, static_cast<id_t>(pid), 10);
  // Set only after a successful spawn, so a failed Start leaves running() false and can be tried
  // again.
  pid_ = pid;
  clipPath_ = job.clipPath;
  return true;
}

bool ClipJobRun::running() const {
  return pid_ > 0;
}

// A child that outlives the window is the system's to reap.
ClipJobRun::~ClipJobRun() = default;

#endif
