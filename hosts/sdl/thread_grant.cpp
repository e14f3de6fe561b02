// SPDX-License-Identifier: GPL-2.0-or-later
// The thread's policy and priority, read back from the kernel: SDL asks for real-time
// scheduling only with SDL_THREAD_FORCE_REALTIME_TIME_CRITICAL (through rtkit), and otherwise
// for the lowest nice level it is allowed (directly, or through rtkit).
#include "hosts/sdl/thread_grant.h"

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

void ThreadGrant::NoteThisThread() {
#ifdef __linux__
  const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  sched_param param{};
  sched_getparam(0, &param);
  priority_ = policy == SCHED_RR || policy == SCHED_FIFO
                  ? param.sched_priority
                  : getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  policy_ = policy;
#else
  policy_ = 0;
#endif
}

std::string ThreadGrant::Text() const {
#ifndef __linux__
  return "as SDL set it";
#else
  const int policy = policy_.load();
  if (policy < 0) return "not yet known";
  const int priority = priority_.load();
  if (policy == SCHED_RR || policy == SCHED_FIFO) {
    return "real-time, priority " + std::to_string(priority);
  }
  return "ordinary, nice " + std::to_string(priority);
#endif
}
