// SPDX-License-Identifier: GPL-2.0-or-later
// The speaker heard through the desktop's sound device: the tone timeline in emulated counts is
// moved onto the device's own sample clock, and its audio thread renders it a block at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "devices/speaker.h"

struct AudioOptions {
  bool smallSpeaker = true;
  int volumePct = 100;
  bool mute = false;
};

class Audio {
 public:
  Audio();
  ~Audio();
  Audio(const Audio&) = delete;
  Audio& operator=(const Audio&) = delete;

  // Opens the default device; on failure returns false with a one-line reason, and every other
  // call does nothing (the game plays on silently with unchanged timing).
  bool Open(const AudioOptions& options, std::string* error);
  void Close();
  bool IsOpen() const;
  // True once the open device has gone (its sound server ended, the card was unplugged): SDL
  // then stops taking sound from it, and the game goes on silently with unchanged timing.
  bool Lost() const;

  // At a sync point, with the wall clock level with `nowCounts`: ties emulated time to the
  // device's clock, so that what happens at `nowCounts` is rendered a few milliseconds from
  // now. The tie moves only while the speaker is quiet, so tones never stretch or jump.
  void Anchor(int64_t nowCounts, int64_t wallNowNs);
  void AddTone(const Tone& tone);
  void StopAt(int64_t counts);
  // The run went on at another instant, `nowCounts` at `wallNowNs` (a rewind, a load): what
  // sounds stops at once, and `tones` (what the speaker still has to sound from there, in time
  // order) are heard from now on, with the device tied afresh.
  void Restart(int64_t nowCounts, int64_t wallNowNs, const Tone* tones, int count);
  void SetMuted(bool muted);
  bool Muted() const;
  // 0 to 100; takes effect with the next block the device takes.
  void SetVolumePct(int volumePct);

  // The tie's latency from a tone's instant to the device's clock reaching its first sample
  // (the sound server's own buffer comes on top), and the device's block, for the
  // ORBFIELD_FRAME_STATS report.
  double LatencyMs() const;
  int BlockFrames() const;
  // How the small blocks the device plays in are keeping up, or when and why it stepped up
  // from them, in words; "" where it keeps one setting for good.
  std::string SteppingText() const;
  // The scheduling the device's thread was granted, in words.
  std::string ThreadText() const;
  int SampleRateHz() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
