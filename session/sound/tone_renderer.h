// SPDX-License-Identifier: GPL-2.0-or-later
// Renders the speaker's tone timeline as sound: a band-limited square wave at the exact divisor
// frequencies, DC removed, phase continuous across tones, optionally through a small-speaker
// voice. Shared by the desktop audio and the WAV capture; it knows no audio device.
#pragma once

#include <cstdint>
#include <memory>

#include "devices/speaker.h"

// How many samples on either side of its edge a band-limited step reaches: the renderer settles
// the timeline this far beyond the samples it has produced.
constexpr int toneStepReachSamples = 16;
// How often a renderer that can go back keeps its state, in samples: going back no further
// than a given sample lands at most this far past it.
constexpr int toneRewindStepSamples = 32;

struct ToneRendererOptions {
  int sampleRateHz = 48000;
  bool smallSpeaker = true;  // gentle high-pass near 120 Hz and low-pass near 4.3 kHz
  float volume = 0.5f;       // peak amplitude of the plain wave, 0 to 1
  // How far back the renderer can go to render again (RewindTo), in samples; 0: never.
  int rewindFrames = 0;
};

// Computes the tables every renderer shares, once per process (about 3 ms in an optimised
// build, 9 to 13 ms in a debug or sanitizer build); a renderer made before they are built
// builds them in its constructor. Safe from any thread: a second caller waits for the first.
void BuildToneTables();

class ToneRenderer {
 public:
  explicit ToneRenderer(const ToneRendererOptions& options);
  ~ToneRenderer();
  ToneRenderer(const ToneRenderer&) = delete;
  ToneRenderer& operator=(const ToneRenderer&) = delete;

  // Timeline input, in emulated counts and in time order. Not thread-safe: the caller locks.
  void AddTone(const Tone& tone);
  void StopAt(int64_t counts);  // silence from this instant on (cuts the tones that reach past it)

  // Renders the next `frames` mono samples; sample n of the whole output lies at emulated
  // count n * 1193180 / sampleRateHz (plus the origin, emulated count 0).
  void Render(float* out, int frames);
  int64_t SamplesRendered() const;
  // The instant before which the timeline is settled: a tone added to start earlier is cut to
  // start here.
  int64_t PlacedUntilCounts() const;

  // Rendering again, for a device that keeps a queue of what was rendered and lets it be
  // written over: the renderer keeps its state every few samples over the last
  // `rewindFrames`, so that a tone or a stop added after going back changes the output from
  // there exactly as if it had been added before those samples were first rendered.
  //
  // The instant before which the timeline stays settled when the output from sample `frame` on
  // is rendered again (or rendered, past the samples rendered so far): the earliest a tone
  // added after RewindTo(counts, frame) can start.
  int64_t SettledCountsFrom(int64_t frame) const;
  // Goes back, no further than sample `frame` allows (nor past the kept states), to the
  // latest state that has not settled the timeline past `counts`; stays where it is when
  // nothing from `counts` on is settled yet. SamplesRendered() says where the output goes on.
  void RewindTo(int64_t counts, int64_t frame);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
