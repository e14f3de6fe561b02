// SPDX-License-Identifier: GPL-2.0-or-later
// The speaker as it is captured: 16-bit mono samples at 48 kHz of the plain square wave (no
// small-speaker voice), rendered from the tone timeline. The WAV capture and a clip's sound are
// this one track, so a lossless clip's sound is the WAV file's to the sample.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "devices/speaker.h"
#include "session/sound/tone_renderer.h"

constexpr int captureSampleRateHz = 48000;

class SpeakerTrack {
 public:
  SpeakerTrack();
  ~SpeakerTrack();
  void AddTone(const Tone& tone);
  void StopAt(int64_t counts);  // silence from this instant on
  // Nothing more starts before the emulated instant `counts` (a sync point): the samples before
  // the returned one are settled, a band-limited step's reach short of it, so that a tone
  // starting just after it still lies exactly where its count puts it.
  static int64_t SettledSamples(int64_t counts);
  // The samples that lie strictly before the instant `counts`: sample n lies at count
  // n * 1193180 / 48000.
  static int64_t SamplesBefore(int64_t counts);
  // The next `frames` samples (at most `blockSamples`), into `out`.
  void Render(int16_t* out, int frames);
  int64_t samples() const { return samples_; }

  static constexpr int blockSamples = 2048;

 private:
  std::unique_ptr<ToneRenderer> renderer_;
  std::array<float, blockSamples> buffer_{};
  int64_t samples_ = 0;
};
