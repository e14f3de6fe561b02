// Temporary-name writing and the final rename. The temporary names of the files being written
// are also kept in a small table that a signal handler may read, so that a process ended at once
// still removes them.
#include "session/output_file.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <optional>

namespace {

// A run writes at most a trace, a demo, a WAV file and one screenshot or dump at a time.
constexpr int maxPartials = 16;
std::atomic<const char*> partialNames[maxPartials];
static_assert(std::atomic<const char*>::is_always_lock_free, "read from a signal handler");

// A name is listed before its file is created and forgotten after the file was renamed or
// removed, so whenever the file exists under its temporary name, the table holds that name.
void ListPartial(const char* name) {
  for (std::atomic<const char*>& slot : partialNames) {
    const char* empty = nullptr;
    if (slot.compare_exchange_strong(empty, name)) return;
  }
}

void ForgetPartial(const char* name) {
  for (std::atomic<const char*>& slot : partialNames) {
    const char* listed = name;
    if (slot.compare_exchange_strong(listed, nullptr)) return;
  }
}

// True for a path under /dev or /proc, where /dev/stdout and /proc/self/fd/1 name the
// process's own open files even when those are files.
bool IsDevicePath(const std::filesystem::path& path) {
  std::error_code ec;
  const std::string whole = std::filesystem::absolute(path, ec).lexically_normal().string();
  return whole.rfind("/dev/", 0) == 0 || whole.rfind("/proc/", 0) == 0;
}

// Where `path` leads: the file at the end of its symbolic links (or where a dangling one
// points), or nothing when the path is written into as it stands. That is a path that is
// neither a file nor a folder (a pipe, a device, a socket), or one whose links pass through
// /dev or /proc.
std::optional<std::filesystem::path> FileTarget(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
    return std::nullopt;
  }
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (IsDevicePath(at)) return std::nullopt;
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) break;
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) break;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

}  // namespace

void RemovePartialFilesNow() {
  for (std::atomic<const char*>& slot : partialNames) {
    const char* name = slot.load();
    if (name != nullptr) unlink(name);
  }
}

OutputFile::~OutputFile() {
  Abandon();
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Abandon();
  path_ = path;
  writeErrno_ = 0;
  const std::optional<std::filesystem::path> target = FileTarget(path);
  if (!target) {
    target_ = path;
    partial_.clear();
    file_ = std::fopen(path.c_str(), "wb");
  } else {
    target_ = target->string();
    partial_ = target_ + ".partial";
    ListPartial(partial_.c_str());
    file_ = std::fopen(partial_.c_str(), "wb");
  }
  if (file_ == nullptr) {
    *error = path + ": cannot write: " + std::strerror(errno);
    if (!partial_.empty()) ForgetPartial(partial_.c_str());
    return false;
  }
  return true;
}

void OutputFile::NoteFailure() {
  if (writeErrno_ == 0) writeErrno_ = errno != 0 ? errno : EIO;
}

void OutputFile::Write(const void* data, size_t size) {
  if (file_ == nullptr || failed()) return;
  errno = 0;
  if (std::fwrite(data, 1, size, file_) != size) NoteFailure();
}

void OutputFile::Print(const char* format, ...) {
  if (file_ == nullptr || failed()) return;
  std::va_list args;
  va_start(args, format);
  errno = 0;
  const int written = std::vfprintf(file_, format, args);
  va_end(args);
  if (written < 0) NoteFailure();
}

bool OutputFile::Commit(std::string* error) {
  if (file_ == nullptr) {
    *error = path_ + ": cannot write: the file is not open";
    return false;
  }
  errno = 0;
  if (std::ferror(file_) != 0) NoteFailure();
  if (std::fflush(file_) != 0) NoteFailure();
  if (std::fclose(file_) != 0) NoteFailure();
  file_ = nullptr;
  bool done = !failed();
  if (partial_.empty()) {
    if (!done) *error = path_ + ": cannot write: " + std::strerror(writeErrno_);
    return done;
  }
  if (done && std::rename(partial_.c_str(), target_.c_str()) != 0) {
    NoteFailure();
    done = false;
  }
  if (!done) {
    *error = path_ + ": cannot write: " + std::strerror(writeErrno_);
    std::remove(partial_.c_str());
  }
  ForgetPartial(partial_.c_str());
  return done;
}

void OutputFile::Abandon() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  if (partial_.empty()) return;  // what a stream was given is gone already
  std::remove(partial_.c_str());
  ForgetPartial(partial_.c_str());
}

bool WriteWholeFile(const std::string& path, const std::string& content, std::string* error) {
  OutputFile out;
  if (!out.Open(path, error)) return false;
  out.Write(content.data(), content.size());
  return out.Commit(error);
}
