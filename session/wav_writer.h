// The speaker's tone timeline rendered into a WAV file as the run goes: 16-bit mono PCM at
// 48 kHz, the plain square wave (no small-speaker voice), so the file is the timeline as heard.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/speaker.h"
#include "session/output_file.h"
#include "session/tone_renderer.h"

constexpr int wavSampleRateHz = 48000;

class WavWriter {
 public:
  WavWriter();
  ~WavWriter();
  bool Open(const std::string& path, std::string* error);
  bool isOpen() const { return out_.isOpen(); }
  void AddTone(const Tone& tone);
  void StopAt(int64_t counts);
  // Renders every sample that lies before the emulated instant `counts`.
  void RenderUntil(int64_t counts);
  bool Finish(std::string* error);

 private:
  OutputFile out_;
  std::unique_ptr<ToneRenderer> renderer_;
  int64_t samples_ = 0;
  std::array<float, 2048> buffer_{};
  std::array<int16_t, 2048> pcm_{};
};
