// SPDX-License-Identifier: GPL-2.0-or-later
// The tie's arithmetic. A tone handed over at wall time t and due at t + lead is placed at the
// device's position plus the margin plus the lead; the renderer has settled at most one block
// and a step's reach past the device's position, so the tone is never late while the margin
// covers those. With a smaller one, every tone handed over just before its instant comes late,
// with a gap before it.
#include "session/sound/audio_tie.h"

#include <algorithm>

#include "devices/machine.h"

namespace {

// How late the machine may hand a tone over past its instant on the wall clock (its thread
// held up by other work) and still be heard in its place; the device's thread taking a block
// a little early counts against it too.
constexpr double holdUpMs = 4.0;
// A tie that has fallen this far behind the device clock is moved on even while a tone sounds.
constexpr double driftLimitMs = 20.0;

int64_t CountsOfMs(double ms) {
  return static_cast<int64_t>(ms * 1e-3 * pitRateHz);
}

}  // namespace

AudioTie::AudioTie(int rateHz, int blockFrames, int stepReachSamples)
    : rateHz_(std::max(rateHz, 1)), blockFrames_(std::max(blockFrames, 1)) {
  const int64_t settledSamples = int64_t{blockFrames_} + stepReachSamples;
  marginCounts_ = (settledSamples * pitRateHz + rateHz_ - 1) / rateHz_ + CountsOfMs(holdUpMs);
}

double AudioTie::LatencyMs() const {
  return 1000.0 * static_cast<double>(marginCounts_) / pitRateHz;
}

void AudioTie::NoteBlock(int64_t samplesBeforeBlock, int64_t wallNs) {
  blocks_[blocksNoted_++ % blocks_.size()] = {samplesBeforeBlock, wallNs};
}

int64_t AudioTie::DeviceNowCounts(int64_t wallNowNs) const {
  // Each block's samples go out at the device's rate from when its thread took it; a block
  // taken late is still in time for the device, whose own buffer holds the one before.
  int64_t now = 0;
  const int64_t noted = std::min<int64_t>(blocksNoted_, blocks_.size());
  for (int64_t k = 0; k < noted; ++k) {
    const Block& b = blocks_[k];
    const int64_t since = std::max<int64_t>(wallNowNs - b.wallNs, 0);
    now = std::max(now, b.samplesBefore * pitRateHz / rateHz_ + since * pitRateHz / 1'000'000'000);
  }
  return now;
}

void AudioTie::Anchor(int64_t nowCounts, int64_t deviceNowCounts) {
  const int64_t wanted = deviceNowCounts + marginCounts_ - nowCounts;
  const bool quiet = lastToneEndCounts_ <= deviceNowCounts;
  // Moving the tie on while a tone sounds only leaves a gap before the next one; moving it back
  // would cut the tones already placed, so that waits for the speaker to be quiet.
  const bool behind = wanted - offsetCounts_ > CountsOfMs(driftLimitMs);
  if (!anchored_ || quiet || behind) {
    offsetCounts_ = wanted;
    anchored_ = true;
  }
}

void AudioTie::Retie(int64_t nowCounts, int64_t deviceNowCounts) {
  offsetCounts_ = deviceNowCounts + marginCounts_ - nowCounts;
  lastToneEndCounts_ = std::min(lastToneEndCounts_, deviceNowCounts);
  // The last tone placed belongs to the timeline left behind: a tone of the new one that starts
  // where it ended takes over from nothing.
  lastToneEndEmulated_ = -1;
  anchored_ = true;
}

Tone AudioTie::Place(const Tone& tone, int64_t placedUntilCounts) {
  // The tie may have moved on since the tone before (the machine held up past its end, or
  // fallen far behind); one that takes over where that one ended still belongs right after it.
  if (tone.startCounts == lastToneEndEmulated_) {
    offsetCounts_ = lastPlacedEndCounts_ - tone.startCounts;
  }
  const int64_t late = placedUntilCounts - (tone.startCounts + offsetCounts_);
  lastLateCounts_ = std::max<int64_t>(late, 0);
  offsetCounts_ += lastLateCounts_;
  Tone t = tone;
  t.startCounts += offsetCounts_;
  t.endCounts += offsetCounts_;
  lastToneEndCounts_ = std::max(lastToneEndCounts_, t.endCounts);
  lastToneEndEmulated_ = tone.endCounts;
  lastPlacedEndCounts_ = t.endCounts;
  return t;
}

int64_t AudioTie::PlaceStop(int64_t counts) {
  const int64_t at = counts + offsetCounts_;
  lastToneEndCounts_ = std::min(lastToneEndCounts_, at);
  if (at < lastPlacedEndCounts_) lastToneEndEmulated_ = -1;
  return at;
}
