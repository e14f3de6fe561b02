// SPDX-License-Identifier: GPL-2.0-or-later
// RIFF/WAVE writing: the header is written with zero sizes first and filled in at the end.
#include "session/capture/wav_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "devices/host.h"
#include "devices/machine.h"
#include "session/text_file.h"

namespace {

constexpr size_t headerBytes = 44;

void PutLe(unsigned char* at, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    at[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

std::array<unsigned char, headerBytes> Header(uint32_t dataBytes) {
  std::array<unsigned char, headerBytes> h{};
  std::memcpy(&h[0], "RIFF", 4);
  PutLe(&h[4], 36 + dataBytes, 4);
  std::memcpy(&h[8], "WAVEfmt ", 8);
  PutLe(&h[16], 16, 4);  // format chunk size
  PutLe(&h[20], 1, 2);   // PCM
  PutLe(&h[22], 1, 2);   // mono
  PutLe(&h[24], wavSampleRateHz, 4);
  PutLe(&h[28], wavSampleRateHz * 2, 4);  // bytes per second
  PutLe(&h[32], 2, 2);                    // bytes per frame
  PutLe(&h[34], 16, 2);                   // bits per sample
  std::memcpy(&h[36], "data", 4);
  PutLe(&h[40], dataBytes, 4);
  return h;
}

}  // namespace

WavWriter::WavWriter(uint64_t maxDataBytes) : maxSamples_(static_cast<int64_t>(maxDataBytes / 2)) {}
WavWriter::~WavWriter() = default;

bool WavWriter::Open(const std::string& path, std::string* error) {
  if (!out_.Open(path, error)) return false;
  track_ = std::make_unique<SpeakerTrack>();
  // The sizes are written when the sound is complete; a pipe or a terminal cannot be gone back
  // over, so there they say "as long as it goes", as streamed WAV sound does.
  const auto header = Header(out_.canRewrite() ? 0 : 0xFFFFFFFFu - 36);
  out_.Write(header.data(), header.size());
  return true;
}

void WavWriter::AddTone(const Tone& tone) {
  track_->AddTone(tone);
}
void WavWriter::StopAt(int64_t counts) {
  track_->StopAt(counts);
}

void WavWriter::SettledUntil(int64_t counts) {
  RenderSamples(SpeakerTrack::SettledSamples(counts));
}

void WavWriter::RenderUntil(int64_t counts) {
  RenderSamples(SpeakerTrack::SamplesBefore(counts));
}

void WavWriter::RenderSamples(int64_t target) {
  if (out_.failed() || full_) return;  // a lost file: Finish says why
  if (target > maxSamples_) {
    target = maxSamples_;
    full_ = true;
    std::fprintf(stderr,
                 "%s: the WAV file is full (%.3f s of sound, the most the format holds); the "
                 "sound after it is not kept\n",
                 Printable(out_.path()).c_str(),
                 static_cast<double>(maxSamples_) / wavSampleRateHz);
  }
  while (track_->samples() < target) {
    const int frames = static_cast<int>(std::min<int64_t>(target - track_->samples(), pcm_.size()));
    track_->Render(pcm_.data(), frames);
    out_.Write(pcm_.data(), sizeof(int16_t) * frames);
  }
}

bool WavWriter::Finish(std::string* error) {
  const uint64_t bytes = static_cast<uint64_t>(track_->samples()) * 2;
  if (out_.canRewrite()) {
    const auto header = Header(static_cast<uint32_t>(bytes));
    out_.RewriteStart(header.data(), header.size());
  }
  return out_.Commit(error);
}
