// SPDX-License-Identifier: GPL-2.0-or-later
// RIFF/WAVE writing: the header is written with zero sizes first and filled in at the end.
#include "session/capture/wav_writer.h"

#include <algorithm>
#include <cstdio>

#include "devices/host.h"
#include "devices/machine.h"

namespace {

void PutLe(OutputFile& out, uint32_t value, int bytes) {
  unsigned char le[4];
  for (int i = 0; i < bytes; ++i)
    le[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
  out.Write(le, bytes);
}

void WriteHeader(OutputFile& out, uint32_t dataBytes) {
  out.Write("RIFF", 4);
  PutLe(out, 36 + dataBytes, 4);
  out.Write("WAVEfmt ", 8);
  PutLe(out, 16, 4);  // format chunk size
  PutLe(out, 1, 2);   // PCM
  PutLe(out, 1, 2);   // mono
  PutLe(out, wavSampleRateHz, 4);
  PutLe(out, wavSampleRateHz * 2, 4);  // bytes per second
  PutLe(out, 2, 2);                    // bytes per frame
  PutLe(out, 16, 2);                   // bits per sample
  out.Write("data", 4);
  PutLe(out, dataBytes, 4);
}

}  // namespace

WavWriter::WavWriter(uint64_t maxDataBytes) : maxSamples_(static_cast<int64_t>(maxDataBytes / 2)) {}
WavWriter::~WavWriter() = default;

bool WavWriter::Open(const std::string& path, std::string* error) {
  if (!out_.Open(path, error)) return false;
  track_ = std::make_unique<SpeakerTrack>();
  // The sizes are written when the sound is complete; a stream cannot be gone back over, so
  // there they say "as long as it goes", as streamed WAV sound does.
  WriteHeader(out_, out_.isStream() ? 0xFFFFFFFFu - 36 : 0);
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
                 out_.path().c_str(), static_cast<double>(maxSamples_) / wavSampleRateHz);
  }
  while (track_->samples() < target) {
    const int frames = static_cast<int>(std::min<int64_t>(target - track_->samples(), pcm_.size()));
    track_->Render(pcm_.data(), frames);
    out_.Write(pcm_.data(), sizeof(int16_t) * frames);
  }
}

bool WavWriter::Finish(std::string* error) {
  const uint64_t bytes = static_cast<uint64_t>(track_->samples()) * 2;
  if (!out_.isStream()) {
    std::fseek(out_.file(), 0, SEEK_SET);
    WriteHeader(out_, static_cast<uint32_t>(bytes));
  }
  return out_.Commit(error);
}
