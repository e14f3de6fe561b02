// The output files' system calls on POSIX systems.
#include <unistd.h>

#include "session/output_file_platform.h"

void RemoveFileAtOnce(const char* path) {
  unlink(path);
}
