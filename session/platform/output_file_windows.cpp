// SPDX-License-Identifier: GPL-2.0-or-later
// The output files' system calls on Windows, and where an output path leads there.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cwctype>
#include <string>

#include "session/platform/os.h"
#include "session/platform/output_file_platform.h"

// Windows keeps no owner and mode bits of the POSIX kind: a new file takes its folder's
// permissions, so `like` has nothing to give.
std::FILE* CreateNewFile(const char* path, const std::filesystem::path*) {
  // _O_NOINHERIT: the Windows form of close-on-exec.
  const int fd =
      _wopen(PathOf(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
             _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) {
    const int why = errno;
    _close(fd);
    _wunlink(PathOf(path).c_str());
    errno = why;
  }
  return file;
}

// The conversion may allocate: the handler that calls this runs on a thread of its own here,
// not on top of an interrupted one.
void RemoveFileAtOnce(const char* path) {
  _wunlink(PathOf(path).c_str());
}

namespace {

// The names Windows keeps for its devices in every folder, with or without an extension
// ("NUL", "con.txt"), and paths in the device namespace ("\\.\pipe\name").
bool IsDevicePath(const std::filesystem::path& path) {
  const std::string whole = path.string();
  if (whole.rfind("\\\\.\\", 0) == 0 || whole.rfind("//./", 0) == 0) return true;
  std::string stem = path.filename().string();
  stem = stem.substr(0, stem.find('.'));
  std::transform(stem.begin(), stem.end(), stem.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL" || stem == "CONIN$" ||
      stem == "CONOUT$") {
    return true;
  }
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
         stem[3] >= '1' && stem[3] <= '9';
}

}  // namespace

// A file is written where the path names it. Links are not followed: making one takes a
// privilege on Windows, so they are rare, and one at the path is replaced by the finished file
// as a file would be. Devices and pipes are written into as streams.
OutputTarget OutputTargetOf(const std::filesystem::path& path) {
  if (IsDevicePath(path)) return {OutputTarget::Kind::stream, path};
  return {OutputTarget::Kind::file, path};
}

std::optional<FileIdentity> RegularFileIdentity(const std::filesystem::path& path) {
  // Asking for no access at all opens even a file another program holds open for writing.
  const HANDLE file =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool regular = GetFileType(file) == FILE_TYPE_DISK &&
                       GetFileInformationByHandle(file, &info) &&
                       (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  CloseHandle(file);
  if (!regular) return {};
  return FileIdentity{info.dwVolumeSerialNumber,
                      uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

std::string ComparablePath(const std::filesystem::path& canonical) {
  std::wstring name = canonical.wstring();
  std::transform(name.begin(), name.end(), name.begin(),
                 [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
  return TextOf(std::filesystem::path(name));
}

// Never asked for: no path names a process's own open file here.
std::FILE* OpenDescriptor(int) {
  errno = EBADF;
  return nullptr;
}

bool CanRewrite(std::FILE* file) {
  struct _stat64 there {};
  return _fstat64(_fileno(file), &there) == 0 && (there.st_mode & _S_IFREG) != 0;
}
#endif
