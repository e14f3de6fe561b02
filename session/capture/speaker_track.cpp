// SPDX-License-Identifier: GPL-2.0-or-later
// The capture's rendering: the renderer's float samples rounded to 16 bits.
#include "session/capture/speaker_track.h"

#include <algorithm>
#include <cmath>

#include "devices/timing.h"

namespace {
ToneRendererOptions CaptureOptions() {
  ToneRendererOptions options;
  options.sampleRateHz = captureSampleRateHz;
  options.smallSpeaker = false;
  options.volume = 0.5f;
  return options;
}
}  // namespace

SpeakerTrack::SpeakerTrack() : renderer_(std::make_unique<ToneRenderer>(CaptureOptions())) {}
SpeakerTrack::~SpeakerTrack() = default;

void SpeakerTrack::AddTone(const Tone& tone) {
  renderer_->AddTone(tone);
}
void SpeakerTrack::StopAt(int64_t counts) {
  renderer_->StopAt(counts);
}

int64_t SpeakerTrack::SettledSamples(int64_t counts) {
  // Rendering up to sample m settles every edge before sample m + reach; those must all lie
  // before `counts`.
  return std::max<int64_t>(counts * captureSampleRateHz / pitRateHz - toneStepReachSamples, 0);
}

int64_t SpeakerTrack::SamplesBefore(int64_t counts) {
  return (counts * captureSampleRateHz + pitRateHz - 1) / pitRateHz;
}

void SpeakerTrack::Render(int16_t* out, int frames) {
  renderer_->Render(buffer_.data(), frames);
  for (int i = 0; i < frames; ++i) {
    const float v = std::clamp(buffer_[i], -1.0f, 1.0f);
    out[i] = static_cast<int16_t>(std::lrint(v * 32767.0f));
  }
  samples_ += frames;
}
