// SPDX-License-Identifier: GPL-2.0-or-later
// One way the desktop's sound reaches the speakers: SDL's audio device, or the desktop's own
// stream to a sound server. Either renders the tone timeline on a thread of its own and ties
// emulated time to its clock; the main thread hands tones over at the sync points.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "devices/speaker.h"

struct SoundOutputOptions {
  bool smallSpeaker = true;
  float gain = 1.0f;          // the volume on top of the renderer's wave; 0 for silence
  bool noteLateness = false;  // keep LateCounts, for measuring
};

class SoundOutput {
 public:
  virtual ~SoundOutput() = default;

  // At a sync point, with the wall clock level with `nowCounts`: ties emulated time to the
  // output's clock while the speaker is quiet.
  virtual void Anchor(int64_t nowCounts, int64_t wallNowNs) = 0;
  virtual void AddTone(const Tone& tone) = 0;
  virtual void StopAt(int64_t counts) = 0;
  // The run went on at another instant, `nowCounts` at `wallNowNs`: what sounds stops from the
  // first sample the output can still change, and `tones` (in time order) are placed by a tie
  // made afresh. They are not noted in LateCounts.
  virtual void Restart(int64_t nowCounts, int64_t wallNowNs, const Tone* tones, int count) = 0;
  // Heard from the first samples the output can still change.
  virtual void SetGain(float gain) = 0;
  // Lets what the output holds play out and stops its thread; the calls above then do nothing.
  virtual void Stop() = 0;
  // With noteLateness: for each tone handed over, in order, how many counts after its place it
  // had to be put (0: in its place), complete once Stop has returned.
  virtual std::vector<int64_t> LateCounts() const = 0;
  // The output is gone for good (its sound server went away), `*why` says how; every other call
  // then does nothing.
  virtual bool Lost(std::string* why) const = 0;

  // A tone's instant to the output's clock reaching its first sample.
  virtual double LatencyMs() const = 0;
  virtual int SampleRateHz() const = 0;
  // For the ORBFIELD_FRAME_STATS report: the setting, how the run went, and the scheduling its
  // thread was granted, in words.
  virtual std::string SettingText() const = 0;
  virtual std::string RunText() const = 0;
  virtual std::string ThreadText() const = 0;
};
