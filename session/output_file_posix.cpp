// The output files' system calls on POSIX systems.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "session/output_file_platform.h"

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
