// SPDX-License-Identifier: GPL-2.0-or-later
// The speaker heard through the desktop's sound: the tone timeline in emulated counts is moved
// onto the sound output's own sample clock, and the output's thread renders it. Where SDL would
// talk to a sound server, the output is the desktop's own stream to it; elsewhere SDL's device.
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

  // Opens the sound; on failure returns false with a one-line reason, and every other call does
  // nothing (the game plays on silently with unchanged timing).
  bool Open(const AudioOptions& options, std::string* error);
  // Lets what the output holds play out (a sound server's queue) and closes it.
  void Close();
  bool IsOpen() const;
  // True once the open output has gone (its sound server ended, the card was unplugged), with
  // `*why` in words; the output then takes no more sound, and the game goes on silently with
  // unchanged timing. Its figures stay for the report.
  bool Lost(std::string* why) const;

  // At a sync point, with the wall clock level with `nowCounts`: ties emulated time to the
  // output's clock, so that what happens at `nowCounts` is heard a few milliseconds from now.
  // The tie moves only while the speaker is quiet, so tones never stretch or jump.
  void Anchor(int64_t nowCounts, int64_t wallNowNs);
  void AddTone(const Tone& tone);
  void StopAt(int64_t counts);
  // The run went on at another instant, `nowCounts` at `wallNowNs` (a rewind, a load): what
  // sounds stops at once, and `tones` (what the speaker still has to sound from there, in time
  // order) are heard from now on, with the device tied afresh.
  void Restart(int64_t nowCounts, int64_t wallNowNs, const Tone* tones, int count);
  void SetMuted(bool muted);
  bool Muted() const;
  // 0 to 100.
  void SetVolumePct(int volumePct);

  // The tie's latency from a tone's instant to the output's clock reaching its first sample
  // (what lies beyond the output, a sink's own buffer, comes on top).
  double LatencyMs() const;
  int SampleRateHz() const;
  // For the ORBFIELD_FRAME_STATS report, in words: the output and its setting, at the start;
  // how it went, at the end; the scheduling its thread was granted.
  std::string SettingText() const;
  std::string RunText() const;
  std::string ThreadText() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
