// SPDX-License-Identifier: GPL-2.0-or-later
// Blocks of 1024 frames (21.3 ms): SDL gives a sound server a queue of one block, and of the
// settings measured through one only this kept up in every run, slow builds and loaded machines
// included; elsewhere it is what was measured at all. A tone due now is placed a block and a
// step's reach past the device's position, so it leaves the device 26 to 40 ms after its instant.
// The main thread hands tones over under the device lock.
#include "hosts/sdl/sdl_sound.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "devices/machine.h"
#include "hosts/sdl/quiet.h"
#include "hosts/sdl/thread_grant.h"
#include "session/platform/os.h"
#include "session/sound/audio_tie.h"
#include "session/sound/tone_renderer.h"

namespace {

constexpr int wantedRateHz = 48000;
constexpr int blockFrames = 1024;

// ORBFIELD_SOUND_BLOCK=FRAMES asks for that block whatever the device, for measuring.
int ForcedBlockFrames() {
  const char* text = std::getenv("ORBFIELD_SOUND_BLOCK");
  if (text == nullptr) return 0;
  const int frames = std::atoi(text);
  return frames >= 64 && frames <= 8192 ? frames : 0;
}

class SdlSound final : public SoundOutput {
 public:
  explicit SdlSound(const SoundOutputOptions& options)
      : smallSpeaker_(options.smallSpeaker),
        noteLateness_(options.noteLateness),
        gain_(options.gain) {}

  ~SdlSound() override { Stop(); }

  bool Open(std::string* error) {
    const int forced = ForcedBlockFrames();
    SDL_AudioSpec want{}, have{};
    want.freq = wantedRateHz;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = static_cast<Uint16>(forced != 0 ? forced : blockFrames);
    want.callback = &SdlSound::Callback;
    want.userdata = this;
    device_ = WithStderrParked([&] {
      return SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    });
    if (device_ == 0) {
      *error = SDL_GetError();
      return false;
    }
    rateHz_ = have.freq;
    blockFrames_ = have.samples;
    const char* driver = SDL_GetCurrentAudioDriver();
    driver_ = driver != nullptr ? driver : "unknown";
    // At full volume the plain wave swings to 0.45: the voices' filters overshoot on the edges
    // of low tones by up to twice that, which still stays clear of clipping.
    renderer_.emplace(ToneRendererOptions{
        .sampleRateHz = have.freq, .smallSpeaker = smallSpeaker_, .volume = 0.45f});
    tie_.emplace(have.freq, have.samples, toneStepReachSamples);
    tie_->NoteBlock(0, MonotonicNs());
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void Anchor(int64_t nowCounts, int64_t wallNowNs) override {
    if (device_ == 0) return;
    SDL_LockAudioDevice(device_);
    tie_->Anchor(nowCounts, tie_->DeviceNowCounts(wallNowNs));
    SDL_UnlockAudioDevice(device_);
  }

  void AddTone(const Tone& tone) override {
    int64_t late = 0;
    if (device_ != 0 && tie_->Anchored()) {
      SDL_LockAudioDevice(device_);
      renderer_->AddTone(tie_->Place(tone, renderer_->PlacedUntilCounts()));
      late = tie_->LastLateCounts();
      SDL_UnlockAudioDevice(device_);
    }
    if (noteLateness_) lateCounts_.push_back(late);
  }

  void StopAt(int64_t counts) override {
    if (device_ == 0 || !tie_->Anchored()) return;
    SDL_LockAudioDevice(device_);
    renderer_->StopAt(tie_->PlaceStop(counts));
    SDL_UnlockAudioDevice(device_);
  }

  void Restart(int64_t nowCounts, int64_t wallNowNs, const Tone* tones, int count) override {
    if (device_ == 0) return;
    SDL_LockAudioDevice(device_);
    renderer_->StopAt(renderer_->PlacedUntilCounts());
    tie_->Retie(nowCounts, tie_->DeviceNowCounts(wallNowNs));
    for (int i = 0; i < count; ++i)
      renderer_->AddTone(tie_->Place(tones[i], renderer_->PlacedUntilCounts()));
    SDL_UnlockAudioDevice(device_);
  }

  // Takes effect with the next block the device takes.
  void SetGain(float gain) override { gain_ = gain; }
  // SDL lets the device play two of its blocks as it closes.
  void Stop() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  std::vector<int64_t> LateCounts() const override { return lateCounts_; }
  // A device SDL found disconnected is no longer enabled, which it reports as stopped.
  bool Lost(std::string* why) const override {
    if (device_ == 0 || SDL_GetAudioDeviceStatus(device_) != SDL_AUDIO_STOPPED) return false;
    *why = "its sound server ended or it was unplugged";
    return true;
  }

  double LatencyMs() const override { return tie_->LatencyMs(); }
  int SampleRateHz() const override { return rateHz_; }

  std::string SettingText() const override { return std::to_string(rateHz_) + " Hz " + RunText(); }
  std::string RunText() const override {
    char text[160];
    std::snprintf(text, sizeof text, "in blocks of %d through SDL's %s driver (%.1f ms latency)",
                  blockFrames_, driver_.c_str(), LatencyMs());
    return text;
  }
  std::string ThreadText() const override { return grant_.Text(); }

 private:
  static void Callback(void* user, Uint8* stream, int bytes) {
    auto* self = static_cast<SdlSound*>(user);
    auto* out = reinterpret_cast<float*>(stream);
    const int frames = bytes / static_cast<int>(sizeof(float));
    if (!self->threadNoted_) {
      self->threadNoted_ = true;
      self->grant_.NoteThisThread();
    }
    self->tie_->NoteBlock(self->renderer_->SamplesRendered(), MonotonicNs());
    self->renderer_->Render(out, frames);
    const float gain = self->gain_.load(std::memory_order_relaxed);
    if (gain == 0.0f) {
      std::memset(stream, 0, static_cast<size_t>(bytes));
    } else if (gain != 1.0f) {
      for (int i = 0; i < frames; ++i)
        out[i] *= gain;
    }
  }

  bool smallSpeaker_;
  bool noteLateness_;
  std::vector<int64_t> lateCounts_;
  std::atomic<float> gain_;
  SDL_AudioDeviceID device_ = 0;
  int rateHz_ = wantedRateHz;
  int blockFrames_ = blockFrames;
  std::string driver_;
  std::optional<ToneRenderer> renderer_;
  std::optional<AudioTie> tie_;
  ThreadGrant grant_;
  bool threadNoted_ = false;  // the audio thread's own
};

}  // namespace

std::unique_ptr<SoundOutput> OpenSdlSound(const SoundOutputOptions& options, std::string* error) {
  auto sound = std::make_unique<SdlSound>(options);
  if (!sound->Open(error)) return nullptr;
  return sound;
}
