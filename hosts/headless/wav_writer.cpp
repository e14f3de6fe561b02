// RIFF/WAVE writing: the header is written with zero sizes first and filled in at the end.
#include "hosts/headless/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "devices/machine.h"

namespace {

void PutLe(std::FILE* file, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    std::fputc(static_cast<int>((value >> (8 * i)) & 0xFF), file);
}

void WriteHeader(std::FILE* file, uint32_t dataBytes) {
  std::fwrite("RIFF", 1, 4, file);
  PutLe(file, 36 + dataBytes, 4);
  std::fwrite("WAVEfmt ", 1, 8, file);
  PutLe(file, 16, 4);  // format chunk size
  PutLe(file, 1, 2);   // PCM
  PutLe(file, 1, 2);   // mono
  PutLe(file, wavSampleRateHz, 4);
  PutLe(file, wavSampleRateHz * 2, 4);  // bytes per second
  PutLe(file, 2, 2);                    // bytes per frame
  PutLe(file, 16, 2);                   // bits per sample
  std::fwrite("data", 1, 4, file);
  PutLe(file, dataBytes, 4);
}

}  // namespace

WavWriter::WavWriter() = default;
WavWriter::~WavWriter() = default;

bool WavWriter::Open(const std::string& path, std::string* error) {
  if (!out_.Open(path, error)) return false;
  ToneRendererOptions options;
  options.sampleRateHz = wavSampleRateHz;
  options.smallSpeaker = false;
  options.volume = 0.5f;
  renderer_ = std::make_unique<ToneRenderer>(options);
  samples_ = 0;
  WriteHeader(out_.file(), 0);
  return true;
}

void WavWriter::AddTone(const Tone& tone) {
  renderer_->AddTone(tone);
}
void WavWriter::StopAt(int64_t counts) {
  renderer_->StopAt(counts);
}

void WavWriter::RenderUntil(int64_t counts) {
  // Sample n lies at n * pitRateHz / rate counts; render those strictly before `counts`.
  const int64_t target = (counts * wavSampleRateHz + pitRateHz - 1) / pitRateHz;
  while (samples_ < target) {
    const int frames = static_cast<int>(std::min<int64_t>(target - samples_, buffer_.size()));
    renderer_->Render(buffer_.data(), frames);
    for (int i = 0; i < frames; ++i) {
      const float v = std::clamp(buffer_[i], -1.0f, 1.0f);
      pcm_[i] = static_cast<int16_t>(std::lrint(v * 32767.0f));
    }
    std::fwrite(pcm_.data(), sizeof(int16_t), frames, out_.file());
    samples_ += frames;
  }
}

bool WavWriter::Finish(std::string* error) {
  const uint64_t bytes = static_cast<uint64_t>(samples_) * 2;
  if (bytes > 0xFFFFFFFFull - 36) {
    out_.Abandon();
    *error = "the sound is too long for a WAV file";
    return false;
  }
  std::fseek(out_.file(), 0, SEEK_SET);
  WriteHeader(out_.file(), static_cast<uint32_t>(bytes));
  return out_.Commit(error);
}
