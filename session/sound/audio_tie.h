// SPDX-License-Identifier: GPL-2.0-or-later
// Where on the sound device's own sample clock emulated time is heard. The device takes a whole
// block at a time (or keeps a queue that can be written over only some way past where it
// reads) and the renderer settles a step's reach beyond that, so a tone must land past both;
// the tie is placed just there and then held still while the speaker sounds, so the tones of a
// sweep follow each other without a gap. Pure: the caller reads the clocks and locks. Shared by
// the desktop's sound, in a device's blocks or a sound server's queue, and the page's, whose
// worklet takes the blocks the page renders ahead at each display frame.
#pragma once

#include <array>
#include <cstdint>

#include "devices/speaker.h"

class AudioTie {
 public:
  // `blockFrames` as the device granted it (for a queue, how far past the device's position
  // the renderer's output can no longer change); `stepReachSamples` how far past the end of a
  // block the renderer has settled the timeline.
  AudioTie(int rateHz, int blockFrames, int stepReachSamples);

  // Room between the device's position and where a tone due now is placed: one block, the
  // step's reach, and a few milliseconds for the machine's thread being held up.
  int64_t MarginCounts() const { return marginCounts_; }
  double LatencyMs() const;

  // The device's thread took the block that starts at sample `samplesBeforeBlock` at wall time
  // `wallNs` (called for every block, in order), or a sound server read its queue that far then
  // (called for each time it says so, in order).
  void NoteBlock(int64_t samplesBeforeBlock, int64_t wallNs);
  // The device's position at wall time `wallNowNs`, in counts of its own clock: as far as any
  // of its last few blocks shows it to be, since a block taken late says the device is behind
  // where it is, and the blocks after it then come early; a server that reads its queue a
  // period at a time is as far as the latest period it took.
  int64_t DeviceNowCounts(int64_t wallNowNs) const;

  // At a sync point `nowCounts`, with the device at `deviceNowCounts`: ties the two, unless a
  // tone still sounds (moving the tie then would cut it or leave a gap), or the tie has fallen
  // far behind the device's clock.
  void Anchor(int64_t nowCounts, int64_t deviceNowCounts);
  // The same whatever sounds: the run went to another instant (a rewind, a load) and what was
  // placed before is cut off there; no tone after it is taken to follow one placed before.
  void Retie(int64_t nowCounts, int64_t deviceNowCounts);
  bool Anchored() const { return anchored_; }
  // No tone sounds from `counts` before the device's position `deviceNowCounts` on, nor is any
  // placed to come: the device may be closed then without cutting one.
  bool QuietFor(int64_t deviceNowCounts, int64_t counts) const {
    return lastToneEndCounts_ + counts <= deviceNowCounts;
  }

  // A tone in device counts. One that would start before `placedUntilCounts`, the instant up
  // to which the renderer has settled, comes late: it is heard whole from there, and the tie
  // moves on by the delay so that the tones after it keep their spacing. One that takes over
  // exactly where the last one placed ends is placed right after it, however the tie moved in
  // between, so a sweep stays whole or its gap counts as lateness.
  Tone Place(const Tone& tone, int64_t placedUntilCounts);
  // How much later than its place the last tone was put, in counts; 0 when it was in time.
  int64_t LastLateCounts() const { return lastLateCounts_; }
  // A stop of the speaker at emulated `counts`, in device counts.
  int64_t PlaceStop(int64_t counts);

 private:
  int rateHz_;
  int blockFrames_;
  int64_t marginCounts_;
  struct Block {
    int64_t samplesBefore = 0, wallNs = 0;
  };
  std::array<Block, 8> blocks_{};  // the last ones the device took, by block number
  int64_t blocksNoted_ = 0;
  bool anchored_ = false;
  int64_t offsetCounts_ = 0;          // device counts = emulated counts + offset
  int64_t lastToneEndCounts_ = 0;     // in device counts
  int64_t lastToneEndEmulated_ = -1;  // the last tone placed, unless a stop cut it
  int64_t lastPlacedEndCounts_ = 0;   // and where it was placed to end
  int64_t lastLateCounts_ = 0;
};
