// SPDX-License-Identifier: GPL-2.0-or-later
// A demo played back: its keys handed to the keyboard at their recorded instants, and the run
// held against the recording at every checkpoint and at its end. Each check gives the first
// difference as the line to print, "FILE:LINE: playback differs...", or nothing while the run
// matches; the session stops the run with exitMismatch at the first.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "devices/host.h"
#include "session/demo.h"

// Reads the demo at `source` (a file, or a link's text) for playback. On a problem returns
// false with `error` as one line: one of LoadDemoOrLink's, or the demo ending past
// `maxTimeSeconds` of emulated time (0: no limit). `name` is how the lines name it, where that
// is not `source` (the page's address of it).
bool LoadPlaybackDemo(const std::string& source, int64_t maxTimeSeconds, Demo* demo,
                      std::string* error, const std::string& name = "");

class DemoPlayback {
 public:
  explicit DemoPlayback(const Demo& demo) : demo_(demo) {}

  // Hands the keyboard every recorded key due by now.
  void FeedKeys();
  // When PollKey next has to hand its start over: at the next recorded key, and at the call
  // the recording ended at.
  Host::PollKeyDue NextPollKeyStarting() const;

  // The recording stopped at this sync point, or as this PollKey call began: so does the run.
  bool EndsAtFrame(int64_t frameNumber) const;
  bool EndsAtPollKey(uint64_t callNumber) const;

  // At a sync point: the run went on past the recorded end.
  std::optional<std::string> PastTheEnd() const;
  // At the checkpoint of sync point `frameNumber`, if the recording has one there: its time
  // and digest against the run's.
  std::optional<std::string> Checkpoint(int64_t frameNumber);
  // The same with the run's digest taken already (in the recording's form).
  std::optional<std::string> Checkpoint(int64_t frameNumber, const Digest& played);
  // After the run, which ended as `played` (its digest of the recording's form): a recorded
  // checkpoint it never reached, or where, when and in what state it ended.
  std::optional<std::string> End(const DemoEnd& played) const;

  // The checkpoints the run has matched so far, and how many the recording has.
  size_t CheckpointsMatched() const { return nextCheck_; }
  size_t Checkpoints() const { return demo_.checks.size(); }

  // The form of digest the recording was made with.
  DigestForm digestForm() const { return DigestFormOf(demo_.formatVersion); }
  const Demo& demo() const { return demo_; }

  // For a verdict: what differed first, as the line says it
  // after "playback differs: " ("at the end: " before what the end's says); "" while all matched.
  const std::string& difference() const { return difference_; }

 private:
  const DemoCheck* CheckAt(int64_t frameNumber);
  std::string Differs(int64_t line, const std::string& what, bool atEnd = false) const;

  const Demo& demo_;
  size_t nextEvent_ = 0;
  size_t nextCheck_ = 0;
  mutable std::string difference_;
};
