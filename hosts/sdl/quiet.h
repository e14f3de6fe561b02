// SPDX-License-Identifier: GPL-2.0-or-later
// The libraries beneath SDL (sound servers, display protocols) print their own complaints on
// stderr when a device is missing; orbfield says it in one line of its own instead.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>
#endif

#if defined(_WIN32)
constexpr const char* nullDevice = "NUL";
constexpr int nullDeviceFlags = O_WRONLY;
#else
constexpr const char* nullDevice = "/dev/null";
constexpr int nullDeviceFlags = O_WRONLY | O_CLOEXEC;
#endif

// Runs `f` with stderr parked on the null device and gives back its result.
template <class F>
auto WithStderrParked(F f) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open(nullDevice, nullDeviceFlags);
  const bool parked = saved >= 0 && null >= 0 && dup2(null, STDERR_FILENO) >= 0;
  auto result = f();
  if (parked) dup2(saved, STDERR_FILENO);
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
  return result;
}

// The libraries beneath SDL keep a few allocations of their own for the life of the process
// (the message bus connection, the GL driver's tables); they are not ours to free. In a
// sanitizer build the leak checker is told to look away while SDL sets itself up, so that it
// reports only what orbfield itself loses. The libraries SDL loaded stay loaded to the end:
// the GL driver is unloaded as SDL shuts down, and the blocks it still held would then look
// lost, with no name for the code that took them.
class SystemLibrarySetUp {
 public:
  SystemLibrarySetUp() { Disable(); }
  ~SystemLibrarySetUp() { End(); }
  SystemLibrarySetUp(const SystemLibrarySetUp&) = delete;
  SystemLibrarySetUp& operator=(const SystemLibrarySetUp&) = delete;
  void End() {
    if (!active_) return;
    active_ = false;
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
    dl_iterate_phdr(
        [](dl_phdr_info* library, size_t, void*) {
          if (library->dlpi_name != nullptr && *library->dlpi_name != '\0') {
            dlopen(library->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
          }
          return 0;
        },
        nullptr);
#endif
  }

 private:
  void Disable() {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_disable();
#endif
  }
  bool active_ = true;
};
