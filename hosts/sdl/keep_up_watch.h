// SPDX-License-Identifier: GPL-2.0-or-later
// Whether the sound device keeps up with the stream: a sound server asks for a block when its
// queue has room for one, so the wall time at which each block is taken, less the playing time
// of the samples before it, stays level while the queue stays full, and grows by however much
// the queue has drained. A block taken later than the queue's slack allows says the device
// nearly ran dry. Pure and fixed in size: the audio thread feeds it every block. No SDL here.
#pragma once

#include <array>
#include <cstdint>

class KeepUpWatch {
 public:
  // `slackNs`: how far the queue may drain before a block counts as a near-dropout.
  KeepUpWatch(int rateHz, int64_t slackNs);

  // The block starting at sample `samplesBefore` was taken at wall time `wallNs` (called for
  // every block, in order). True when it came later than the slack allows and the one before
  // did not: each near-dropout counts once, however many late blocks it spans.
  bool Block(int64_t samplesBefore, int64_t wallNs);

  int NearDropouts() const { return nearDropouts_; }
  // How late the worst block so far came against the schedule the blocks before it imply.
  int64_t WorstLateNs() const { return worstLateNs_; }
  // How many samples the device will have taken by wall time `wallNs` on the schedule, or -1
  // while it is not judged yet. A device in a spell of late blocks is that far on already: the
  // server asks for the ones it held back at once when it catches up.
  int64_t ScheduledSamples(int64_t wallNs) const;
  int64_t SlackNs() const { return slackNs_; }

 private:
  // The schedule is the earliest of the blocks over a few seconds of samples: long enough to
  // span a server's bursts of requests, short enough that a sound card's clock drifting from
  // the wall clock by 100 ppm moves it by well under a millisecond. Counted in samples, so a
  // device that stalls keeps the schedule from before the stall.
  static constexpr int windowParts = 8;  // half a second of samples each
  // The stream's first samples are not judged: a device starting up takes a block, then may
  // wait for the server before it plays, which is no dropout.
  static constexpr int warmUpParts = 1;

  int rateHz_;
  int64_t slackNs_;
  struct Part {
    int64_t index = -1;  // which half second of samples
    int64_t earliestNs = 0;
  };
  std::array<Part, windowParts> parts_{};
  bool late_ = false;
  int64_t scheduleNs_ = 0;  // the schedule's offset at the latest block judged
  bool judging_ = false;
  int nearDropouts_ = 0;
  int64_t worstLateNs_ = 0;
};
