// SPDX-License-Identifier: GPL-2.0-or-later
// The output files' system calls on POSIX systems, and in WebAssembly under node, whose file
// system there is the host's own.
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "session/platform/output_file_platform.h"

std::FILE* CreateNewFile(const char* path) {
  // 0666: the user's umask decides, as for any file the user makes.
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int why = errno;
    close(fd);
    unlink(path);
    errno = why;
  }
  return file;
}

void RemoveFileAtOnce(const char* path) {
  unlink(path);
}

namespace {

// True for a path under /dev or /proc, where /dev/stdout and /proc/self/fd/1 name the
// process's own open files even when those are files.
bool IsDevicePath(const std::filesystem::path& path) {
  std::error_code ec;
  const std::string whole = std::filesystem::absolute(path, ec).lexically_normal().string();
  return whole.rfind("/dev/", 0) == 0 || whole.rfind("/proc/", 0) == 0;
}

}  // namespace

// The file at the end of the path's symbolic links (or where a dangling one points); nothing
// for a path that is neither a file nor a folder (a pipe, a device, a socket), or one whose
// links pass through /dev or /proc.
std::optional<std::filesystem::path> OutputFileTarget(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!ec && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status)) {
    return std::nullopt;
  }
  ec.clear();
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
#endif
