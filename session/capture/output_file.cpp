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
#include <unordered_map>

#include "session/platform/os.h"
#include "session/platform/output_file_platform.h"
#include "session/text_file.h"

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
    std::FILE* file = CreateNewFile(name->c_str(), &target);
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
  rewritable_ = false;
  start_ = 0;
  if (path.empty()) {
    *error = "cannot write to an empty file name";
    return false;
  }
  if (const int why = UnwritableReason(PathOf(path)); why != 0) {
    *error = Printable(path) + ": cannot write: " + std::strerror(why);
    return false;
  }
  const OutputTarget target = OutputTargetOf(PathOf(path));
  switch (target.kind) {
    case OutputTarget::Kind::stream:
      target_ = path;
      file_ = OpenFile(path, "wb");
      break;
    case OutputTarget::Kind::descriptor:
      target_ = path;
      file_ = OpenDescriptor(target.descriptor);
      break;
    case OutputTarget::Kind::file:
      target_ = TextOf(target.path);
      file_ = CreateTemporary(target.path, &partial_);
      // A file that is there, in a folder that takes no new file (/proc/self/comm, a shared
      // file in a folder of another's): said as it is, not as the temporary file's problem.
      if (const int why = errno; file_ == nullptr &&
                                 (why == EACCES || why == EPERM || why == ENOENT) &&
                                 RegularFileIdentity(target.path)) {
        errno = why;
        const std::filesystem::path folder = target.path.parent_path();
        *error = Printable(path) + ": cannot write: its folder " +
                 Printable(folder.empty() ? std::string(".") : TextOf(folder)) +
                 " does not let the temporary file it is written under be made there (" +
                 std::strerror(errno) + ")";
        return false;
      }
      break;
  }
  if (file_ == nullptr) {
    *error = Printable(path) + ": cannot write: " + std::strerror(errno);
    return false;
  }
  rewritable_ = !partial_.empty() || CanRewrite(file_);
  if (partial_.empty() && rewritable_) {
    start_ = std::ftell(file_);
    rewritable_ = start_ >= 0;
  }
  return true;
}

void OutputFile::RewriteStart(const void* data, size_t size) {
  if (!canRewrite() || failed()) return;
  errno = 0;
  if (std::fseek(file_, start_, SEEK_SET) != 0) return NoteFailure();
  Write(data, size);
  if (std::fseek(file_, 0, SEEK_END) != 0) NoteFailure();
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
  return Printable(path_) + ": cannot write: " + std::strerror(writeErrno_);
}

bool OutputFile::Commit(std::string* error) {
  if (file_ == nullptr) {
    *error = Printable(path_) + ": cannot write: the file is not open";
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

// Where the files of a run lie, for telling whether two names are one file: a key that two
// names of one file share. Each distinct path is looked at once and each distinct folder
// resolved once, however many captures a script names.
class Places {
 public:
  explicit Places(size_t files) { outputs_.reserve(files); }

  // "" for what is left out of the comparison (a stream, an input that is not a regular
  // file); else the file's identity, or for a file not there yet the place it would be made.
  // For an output that could not be written as a file at all, `why` is the errno.
  std::string KeyOf(const RunFile& file, int* why) {
    if (!file.output) {
      const std::optional<FileIdentity> id = RegularFileIdentity(PathOf(file.path));
      return id ? IdentityKey(*id) : "";
    }
    const auto [known, added] = outputs_.try_emplace(file.path);
    if (!added) {
      *why = known->second.why;
      return known->second.key;
    }
    Output& output = known->second;
    const std::filesystem::path path = PathOf(file.path);
    // Nothing there, not even a link: the place it would be made, found with one look.
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found) {
      output.key = PlaceKey(FolderOf(path) / path.filename());
      return output.key;
    }
    output.why = *why = UnwritableReason(path);
    if (output.why != 0) return "";
    const OutputTarget target = OutputTargetOf(path);
    const std::optional<FileIdentity> id =
        RegularFileIdentity(target.kind == OutputTarget::Kind::file ? target.path : path);
    if (id) {
      output.key = IdentityKey(*id);
    } else if (target.kind == OutputTarget::Kind::file) {
      output.key = PlaceKey(FolderOf(target.path) / target.path.filename());
    }
    return output.key;
  }

 private:
  struct Output {
    std::string key;
    int why = 0;
  };

  // Built by appending: GCC 12 warns of an overlap (-Wrestrict) in "=" + a temporary.
  static std::string IdentityKey(const FileIdentity& id) {
    std::string key = "=";
    key.append(std::to_string(id.device)).append(":").append(std::to_string(id.file));
    return key;
  }
  static std::string PlaceKey(const std::filesystem::path& place) {
    std::string key = "/";
    key.append(ComparablePath(place));
    return key;
  }

  // The folder a file not there yet would be made in, through its links and "..".
  const std::filesystem::path& FolderOf(const std::filesystem::path& file) {
    const std::string folder = TextOf(file.parent_path());
    const auto [known, added] = folders_.try_emplace(folder);
    if (added) {
      std::error_code ec;
      known->second = std::filesystem::weakly_canonical(
          std::filesystem::absolute(folder.empty() ? "." : file.parent_path(), ec), ec);
    }
    return known->second;
  }

  std::unordered_map<std::string, Output> outputs_;
  std::unordered_map<std::string, std::filesystem::path> folders_;
};

std::string Named(const RunFile& file) {
  return file.option + " " + file.path;
}

// The earliest files seen at one place, by the kind each later file may not meet there.
struct Earliest {
  static constexpr size_t none = static_cast<size_t>(-1);
  size_t any = none;
  size_t notCapture = none;  // an input or an output of the run's own
  size_t output = none;      // captures included
};

}  // namespace

bool CheckRunFiles(const std::vector<RunFile>& files, std::string* error) {
  Places places(files.size());
  std::unordered_map<std::string, Earliest> at;
  at.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const RunFile& file = files[i];
    if (file.path.empty()) {
      *error = "orbfield: " + Printable(file.option) + " was given an empty file name";
      return false;
    }
    int why = 0;
    const std::string key = places.KeyOf(file, &why);
    if (why != 0) {
      *error = Printable(file.path) + ": cannot write: " + std::strerror(why);
      return false;
    }
    if (key.empty()) continue;
    Earliest& earliest = at[key];
    // Inputs may share a file, and so may captures, each written whole in turn.
    const size_t j = file.capture  ? earliest.notCapture
                     : file.output ? earliest.any
                                   : earliest.output;
    if (j != Earliest::none) {
      // The output is named first: it is the one to change.
      const RunFile& b = file.output ? file : files[j];
      const RunFile& a = file.output ? files[j] : file;
      *error = "orbfield: " + Printable(Named(b)) + " is the same file as " + Printable(Named(a)) +
               (a.output ? " (two outputs cannot share a file)"
                         : " (an output cannot replace an input)");
      return false;
    }
    if (earliest.any == Earliest::none) earliest.any = i;
    if (!file.capture && earliest.notCapture == Earliest::none) earliest.notCapture = i;
    if (file.output && earliest.output == Earliest::none) earliest.output = i;
  }
  return true;
}
