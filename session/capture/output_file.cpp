// SPDX-License-Identifier: GPL-2.0-or-later
// Temporary-name writing and the final rename. The temporary names of the files being written
// are also kept in a small table that a signal handler may read, so that a process ended at once
// still removes them.
#include "session/capture/output_file.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "session/platform/os.h"
#include "session/platform/output_file_platform.h"

namespace {

// A run writes at most a trace, a demo, a WAV file and one screenshot or dump at a time.
constexpr int maxPartials = 16;
std::atomic<const char*> partialNames[maxPartials];
static_assert(std::atomic<const char*>::is_always_lock_free, "read from a signal handler");

// A name is listed as soon as its file was created and forgotten after the file was renamed or
// removed, so the table holds only names of this process's own files: a signal between the
// creation and the listing leaves one temporary file behind, never removes another writer's.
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

// Why a path cannot be written as a file, before anything is created: it names a folder, or a
// loop of symbolic links (which a rename would replace by a file). 0 when it may be.
int UnwritableReason(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (ec.value() == ELOOP) return ELOOP;
  if (!ec && std::filesystem::is_directory(status)) return EISDIR;
  return 0;
}

// ".NAME.XXXXXX" beside `target`, the name cut short where the whole would pass the longest
// name a folder holds, so that every name that can be written can be written this way.
std::filesystem::path TemporaryName(const std::filesystem::path& target, std::mt19937& random) {
  constexpr size_t longestName = 255;
  constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix = ".";
  for (int i = 0; i < 6; ++i)
    suffix += letters[random() % (sizeof letters - 1)];
  std::string name = TextOf(target.filename());
  name.resize(std::min(name.size(), longestName - 1 - suffix.size()));
  return target.parent_path() / PathOf("." + name + suffix);
}

// Creates a file that did not exist, at a fresh temporary name beside `target`. Two writers of
// one target never share a temporary file, and nothing of the user's is opened over.
std::FILE* CreateTemporary(const std::filesystem::path& target, std::string* name) {
  static std::mt19937 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = TextOf(TemporaryName(target, random));
    errno = 0;
    std::FILE* file = CreateNewFile(name->c_str());
    if (file != nullptr) {
      ListPartial(name->c_str());
      return file;
    }
    const int why = errno;
    if (why != EEXIST) {
      errno = why;
      break;
    }
  }
  name->clear();
  return nullptr;
}

}  // namespace

void RemovePartialFilesNow() {
  for (std::atomic<const char*>& slot : partialNames) {
    const char* name = slot.load();
    if (name != nullptr) RemoveFileAtOnce(name);
  }
}

OutputFile::~OutputFile() {
  Abandon();
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  Abandon();
  path_ = path;
  writeErrno_ = 0;
  partial_.clear();
  if (path.empty()) {
    *error = "cannot write to an empty file name";
    return false;
  }
  if (const int why = UnwritableReason(PathOf(path)); why != 0) {
    *error = path + ": cannot write: " + std::strerror(why);
    return false;
  }
  const std::optional<std::filesystem::path> target = OutputFileTarget(PathOf(path));
  if (!target) {
    target_ = path;
    file_ = OpenFile(path, "wb");
  } else {
    target_ = TextOf(*target);
    file_ = CreateTemporary(*target, &partial_);
  }
  if (file_ == nullptr) {
    *error = path + ": cannot write: " + std::strerror(errno);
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

std::string OutputFile::FailureText() const {
  return path_ + ": cannot write: " + std::strerror(writeErrno_);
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
    if (!done) *error = FailureText();
    return done;
  }
  // std::filesystem's rename replaces an existing file on every system (the C library's does
  // not on Windows).
  std::error_code renamed;
  if (done) std::filesystem::rename(PathOf(partial_), PathOf(target_), renamed);
  if (renamed) {
    const std::error_condition why = renamed.default_error_condition();
    writeErrno_ = why.category() == std::generic_category() && why.value() != 0 ? why.value() : EIO;
    done = false;
  }
  if (!done) {
    *error = FailureText();
    RemoveFileAtOnce(partial_.c_str());
  }
  ForgetPartial(partial_.c_str());
  return done;
}

void OutputFile::Abandon() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  if (partial_.empty()) return;  // what a stream was given is gone already
  RemoveFileAtOnce(partial_.c_str());
  ForgetPartial(partial_.c_str());
}

bool WriteWholeFile(const std::string& path, const std::string& content, std::string* error) {
  OutputFile out;
  if (!out.Open(path, error)) return false;
  out.Write(content.data(), content.size());
  return out.Commit(error);
}

namespace {

// Where a file of the run lies, for telling whether two paths are one file.
struct Placed {
  const RunFile* file;
  std::filesystem::path at;  // after symbolic links and through its folders
  bool exists = false;
};

bool SameFile(const Placed& a, const Placed& b) {
  std::error_code ec;
  if (a.exists && b.exists) return std::filesystem::equivalent(a.at, b.at, ec) && !ec;
  return a.at == b.at;
}

std::string Named(const RunFile& file) {
  return file.option + " " + file.path;
}

}  // namespace

bool CheckRunFiles(const std::vector<RunFile>& files, std::string* error) {
  namespace fs = std::filesystem;
  std::vector<Placed> placed;
  for (const RunFile& file : files) {
    if (file.path.empty()) {
      *error = "orbfield: " + file.option + " was given an empty file name";
      return false;
    }
    std::error_code ec;
    if (file.output) {
      const fs::path path = PathOf(file.path);
      if (const int why = UnwritableReason(path); why != 0) {
        *error = file.path + ": cannot write: " + std::strerror(why);
        return false;
      }
      const std::optional<fs::path> target = OutputFileTarget(path);
      if (!target) continue;  // a stream
      Placed p{&file, fs::weakly_canonical(fs::absolute(*target, ec), ec)};
      p.exists = fs::is_regular_file(fs::status(p.at, ec));
      placed.push_back(p);
    } else {
      // An input that is not a file (/dev/stdin, a pipe) cannot be written over by a rename.
      const fs::path path = PathOf(file.path);
      if (!fs::is_regular_file(fs::status(path, ec))) continue;
      placed.push_back(Placed{&file, fs::canonical(path, ec), true});
    }
  }
  for (size_t i = 0; i < placed.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      // The output is named first: it is the one to change.
      const RunFile& a = placed[i].file->output ? *placed[j].file : *placed[i].file;
      const RunFile& b = placed[i].file->output ? *placed[i].file : *placed[j].file;
      if ((!a.output && !b.output) || (a.capture && b.capture)) continue;
      if (!SameFile(placed[i], placed[j])) continue;
      *error = "orbfield: " + Named(b) + " is the same file as " + Named(a) +
               (a.output && b.output ? " (two outputs cannot share a file)"
                                     : " (an output cannot replace an input)");
      return false;
    }
  }
  return true;
}
