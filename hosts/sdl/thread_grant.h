// SPDX-License-Identifier: GPL-2.0-or-later
// The scheduling a sound thread was granted, noted by the thread itself and told in words for
// the figures: sound comes late when its thread waits behind others, so a run's figures say
// what it had.
#pragma once

#include <atomic>
#include <string>

class ThreadGrant {
 public:
  // Called on the thread, once it has asked for what it may have.
  void NoteThisThread();
  // "real-time, priority N", "ordinary, nice N", or "not yet known" before the note.
  std::string Text() const;

 private:
  std::atomic<int> policy_{-1};
  std::atomic<int> priority_{0};  // the real-time priority, or the nice level
};
