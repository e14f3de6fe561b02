// The libraries beneath SDL (sound servers, display protocols) print their own complaints on
// stderr when a device is missing; orbfield says it in one line of its own instead.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

// Runs `f` with stderr parked on /dev/null and gives back its result.
template <class F>
auto WithStderrParked(F f) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const bool parked = saved >= 0 && null >= 0 && dup2(null, STDERR_FILENO) >= 0;
  auto result = f();
  if (parked) dup2(saved, STDERR_FILENO);
  if (null >= 0) close(null);
  if (saved >= 0) close(saved);
  return result;
}
