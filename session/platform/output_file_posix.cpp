// SPDX-License-Identifier: GPL-2.0-or-later
// The output files' system calls on POSIX systems, and in WebAssembly under node, whose file
// system there is the host's own.
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "session/platform/output_file_platform.h"

namespace fs = std::filesystem;

namespace {

// The number N of a path .../fd/N that names one of this process's own open files: in
// /proc/self/fd, /proc/thread-self/fd, /dev/fd (the link /dev/stdout leads to one of them) or
// /proc/PID/fd with this process's number. Only a name of digits in a folder "fd" is looked at
// further, so that an ordinary path costs no more than a look at its name.
std::optional<int> OwnDescriptorNamed(const fs::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name.size() > 9 || path.parent_path().filename() != "fd") return {};
  int number = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return {};
    number = number * 10 + (c - '0');
  }
  const fs::path folder = path.parent_path().lexically_normal();
  if (folder == "/proc/self/fd" || folder == "/proc/thread-self/fd" || folder == "/dev/fd") {
    return number;
  }
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  fs::path owner = real.parent_path();  // /proc/PID, or /proc/PID/task/TID for a thread
  if (owner.parent_path().filename() == "task") owner = owner.parent_path().parent_path();
  if (ec || owner != fs::path("/proc") / std::to_string(getpid())) return {};
  return number;
}

}  // namespace

OutputTarget OutputTargetOf(const fs::path& path) {
  std::error_code ec;
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    if (const std::optional<int> descriptor = OwnDescriptorNamed(at)) {
      struct stat open {};
      if (fstat(*descriptor, &open) == 0) return {OutputTarget::Kind::descriptor, at, *descriptor};
      break;  // not open: the path fails as it stands
    }
    if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) break;
    const fs::path next = fs::read_symlink(at, ec);
    if (ec) break;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  struct stat there {};
  if (stat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode) && !S_ISDIR(there.st_mode)) {
    return {OutputTarget::Kind::stream, path};
  }
  return {OutputTarget::Kind::file, at};
}

std::optional<FileIdentity> RegularFileIdentity(const fs::path& path) {
  struct stat there {};
  if (stat(path.c_str(), &there) != 0 || !S_ISREG(there.st_mode)) return {};
  return FileIdentity{static_cast<uint64_t>(there.st_dev), static_cast<uint64_t>(there.st_ino)};
}

std::string ComparablePath(const fs::path& canonical) {
  return canonical.string();
}

std::FILE* CreateNewFile(const char* path, const fs::path* like) {
  struct stat old {};
  const bool replacing = like != nullptr && stat(like->c_str(), &old) == 0 && S_ISREG(old.st_mode);
  // A new file: 0666, and the user's umask decides, as for any file the user makes.
  const mode_t mode = replacing ? (old.st_mode & 0777) : 0666;
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return nullptr;
  if (replacing) {
    // The owner only where the user may give it (root, or a group of the user's); the mode
    // exactly, whatever the umask, which only ever narrows it.
    if (old.st_uid != geteuid() || old.st_gid != getegid()) {
      [[maybe_unused]] const int given = fchown(fd, old.st_uid, old.st_gid);
    }
    fchmod(fd, mode);
  }
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int why = errno;
    close(fd);
    unlink(path);
    errno = why;
  }
  return file;
}

std::FILE* OpenDescriptor(int descriptor) {
  const int copy = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return nullptr;
  std::FILE* file = fdopen(copy, "wb");
  if (file == nullptr) {
    const int why = errno;
    close(copy);
    errno = why;
  }
  return file;
}

bool CanRewrite(std::FILE* file) {
  struct stat there {};
  const int fd = fileno(file);
  const int flags = fcntl(fd, F_GETFL);
  return fstat(fd, &there) == 0 && S_ISREG(there.st_mode) && flags >= 0 && (flags & O_APPEND) == 0;
}

void RemoveFileAtOnce(const char* path) {
  unlink(path);
}
#endif
