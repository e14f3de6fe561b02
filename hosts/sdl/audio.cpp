// The desktop's sound: a float mono stream at 48 kHz in blocks of 1024 frames (21.3 ms), filled
// by the band-limited renderer on SDL's audio thread. The main thread hands tones over under
// the device lock.
#include "hosts/sdl/audio.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"
#include "hosts/sdl/quiet.h"
#include "session/audio_tie.h"
#include "session/tone_renderer.h"

namespace {

constexpr int wantedRateHz = 48000;
// SDL gives a sound server (PulseAudio, PipeWire's stand-in for it) a buffer of one block. At
// 512 frames that left a busy machine about 3 ms to refill it, and PulseAudio ran dry for 1 to
// 2 ms in at least a third of the runs of the shipped demo under load; at 1024 it did not.
constexpr int wantedBlockFrames = 1024;

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

struct Audio::Impl {
  SDL_AudioDeviceID device = 0;
  int rateHz = wantedRateHz;
  int blockFrames = wantedBlockFrames;
  std::optional<ToneRenderer> renderer;
  std::optional<AudioTie> tie;
  std::atomic<bool> muted{false};
  std::atomic<float> gain{1.0f};  // the volume, on top of the renderer's full-volume wave

  // With ORBFIELD_TONE_TIMES=FILE, for each tone: its instant, the wall time the machine's
  // clock reaches it, the wall time it was handed over and how many counts late the tie had to
  // put it, written at the end, so that a recording of the device can be timed against them.
  const char* toneTimesPath = std::getenv("ORBFIELD_TONE_TIMES");
  struct ToneTime {
    int64_t counts, dueNs, handedNs, lateCounts;
  };
  std::vector<ToneTime> toneTimes;
  int64_t anchorCounts = 0, anchorNs = 0;

  void NoteToneTime(int64_t startCounts, int64_t lateCounts) {
    if (toneTimesPath == nullptr) return;
    toneTimes.push_back({startCounts,
                         anchorNs + (startCounts - anchorCounts) * 1'000'000'000 / pitRateHz,
                         MonotonicNs(), lateCounts});
  }

  void WriteToneTimes() {
    if (toneTimesPath == nullptr) return;
    FILE* out = std::fopen(toneTimesPath, "w");
    if (out == nullptr) return;
    for (const ToneTime& t : toneTimes)
      std::fprintf(out, "tone %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n", t.counts, t.dueNs,
                   t.handedNs, t.lateCounts);
    std::fclose(out);
  }

  static void Callback(void* user, Uint8* stream, int bytes) {
    auto* self = static_cast<Impl*>(user);
    auto* out = reinterpret_cast<float*>(stream);
    const int frames = bytes / static_cast<int>(sizeof(float));
    self->tie->NoteBlock(self->renderer->SamplesRendered(), MonotonicNs());
    self->renderer->Render(out, frames);
    if (self->muted.load(std::memory_order_relaxed)) {
      std::memset(stream, 0, bytes);
      return;
    }
    const float gain = self->gain.load(std::memory_order_relaxed);
    if (gain != 1.0f) {
      for (int i = 0; i < frames; ++i)
        out[i] *= gain;
    }
  }
};

Audio::Audio() : impl_(std::make_unique<Impl>()) {}

Audio::~Audio() {
  Close();
}

bool Audio::Open(const AudioOptions& options, std::string* error) {
  if (WithStderrParked([] { return SDL_InitSubSystem(SDL_INIT_AUDIO); }) != 0) {
    *error = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = wantedRateHz;
  want.format = AUDIO_F32SYS;
  want.channels = 1;
  want.samples = wantedBlockFrames;
  want.callback = &Impl::Callback;
  want.userdata = impl_.get();
  impl_->device = WithStderrParked([&] {
    return SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
  });
  if (impl_->device == 0) {
    *error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return false;
  }
  impl_->rateHz = have.freq;
  impl_->blockFrames = have.samples;
  // At full volume the plain wave swings to 0.45: the voices' filters overshoot on the edges
  // of low tones by up to twice that, which still stays clear of clipping.
  impl_->renderer.emplace(ToneRendererOptions{
      .sampleRateHz = have.freq, .smallSpeaker = options.smallSpeaker, .volume = 0.45f});
  SetVolumePct(options.volumePct);
  impl_->tie.emplace(have.freq, have.samples, toneStepReachSamples);
  impl_->muted = options.mute;
  impl_->tie->NoteBlock(0, MonotonicNs());
  SDL_PauseAudioDevice(impl_->device, 0);
  return true;
}

void Audio::Close() {
  if (impl_->device == 0) return;
  SDL_CloseAudioDevice(impl_->device);
  impl_->device = 0;
  impl_->WriteToneTimes();
  impl_->renderer.reset();
  impl_->tie.reset();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool Audio::IsOpen() const {
  return impl_->device != 0;
}

void Audio::Anchor(int64_t nowCounts, int64_t wallNowNs) {
  if (!IsOpen()) return;
  SDL_LockAudioDevice(impl_->device);
  impl_->tie->Anchor(nowCounts, impl_->tie->DeviceNowCounts(wallNowNs));
  impl_->anchorCounts = nowCounts, impl_->anchorNs = wallNowNs;
  SDL_UnlockAudioDevice(impl_->device);
}

void Audio::AddTone(const Tone& tone) {
  if (!IsOpen() || !impl_->tie->Anchored()) return;
  SDL_LockAudioDevice(impl_->device);
  impl_->renderer->AddTone(impl_->tie->Place(tone, impl_->renderer->PlacedUntilCounts()));
  const int64_t lateCounts = impl_->tie->LastLateCounts();
  SDL_UnlockAudioDevice(impl_->device);
  impl_->NoteToneTime(tone.startCounts, lateCounts);
}

void Audio::StopAt(int64_t counts) {
  if (!IsOpen() || !impl_->tie->Anchored()) return;
  SDL_LockAudioDevice(impl_->device);
  impl_->renderer->StopAt(impl_->tie->PlaceStop(counts));
  SDL_UnlockAudioDevice(impl_->device);
}

void Audio::SetMuted(bool muted) {
  impl_->muted = muted;
}

bool Audio::Muted() const {
  return impl_->muted;
}

void Audio::SetVolumePct(int volumePct) {
  impl_->gain = static_cast<float>(std::clamp(volumePct, 0, 100)) / 100.0f;
}

double Audio::LatencyMs() const {
  return impl_->tie ? impl_->tie->LatencyMs() : 0.0;
}

int Audio::BlockFrames() const {
  return impl_->blockFrames;
}

int Audio::SampleRateHz() const {
  return impl_->rateHz;
}
