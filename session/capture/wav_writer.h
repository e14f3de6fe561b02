// SPDX-License-Identifier: GPL-2.0-or-later
// The speaker's tone timeline rendered into a WAV file as the run goes: 16-bit mono PCM at
// 48 kHz, the plain square wave (no small-speaker voice): the capture's SpeakerTrack.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/speaker.h"
#include "session/capture/output_file.h"
#include "session/capture/speaker_track.h"

constexpr int wavSampleRateHz = captureSampleRateHz;
// The most sound a WAV file holds: its sizes are 32-bit, and the whole file's counts the header.
constexpr uint64_t wavMaxDataBytes = 0xFFFFFFFFull - 36;

class WavWriter {
 public:
  // `maxDataBytes` is the format's limit but in tests.
  explicit WavWriter(uint64_t maxDataBytes = wavMaxDataBytes);
  ~WavWriter();
  bool Open(const std::string& path, std::string* error);
  bool isOpen() const { return out_.isOpen(); }
  const OutputFile& file() const { return out_; }
  void AddTone(const Tone& tone);
  void StopAt(int64_t counts);
  // Nothing more will start before the emulated instant `counts` (a sync point): renders the
  // samples that no edge from there on can reach, a band-limited step's reach short of it, so
  // that a tone starting just after it still lies exactly where its count puts it.
  void SettledUntil(int64_t counts);
  // The run ended at `counts`: renders every sample that lies before it.
  void RenderUntil(int64_t counts);
  bool Finish(std::string* error);
  // True once the file reached its limit and stopped growing (said once on standard error);
  // it is still completed, with the sound up to there.
  bool full() const { return full_; }

 private:
  void RenderSamples(int64_t target);  // up to sample `target`, not including it

  OutputFile out_;
  std::unique_ptr<SpeakerTrack> track_;
  int64_t maxSamples_;
  bool full_ = false;
  std::array<int16_t, SpeakerTrack::blockSamples> pcm_{};
};
