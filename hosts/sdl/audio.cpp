// SPDX-License-Identifier: GPL-2.0-or-later
// Which output plays, and what every output shares: the volume, the mute, the tone times for
// measuring. ORBFIELD_SOUND_OUTPUT=sdl keeps SDL's device where the desktop would talk to the
// sound server itself, for measuring one against the other.
#include "hosts/sdl/audio.h"

#include <SDL.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/machine.h"
#include "hosts/sdl/quiet.h"
#include "hosts/sdl/sdl_sound.h"
#include "hosts/sdl/sound_output.h"
#include "session/platform/os.h"
#ifdef ORBFIELD_HAVE_PULSE
#include "hosts/sdl/pulse_sound.h"
#endif

struct Audio::Impl {
  std::unique_ptr<SoundOutput> output;
  bool opened = false;  // until Close, even after the output was lost
  bool subsystemOpen = false;
  std::string streamRefused;  // why the desktop's own stream gave way to SDL's device
  bool muted = false;
  int volumePct = 100;

  float Gain() const { return muted ? 0.0f : static_cast<float>(volumePct) / 100.0f; }

  // With ORBFIELD_TONE_TIMES=FILE, for each tone: its instant, the wall time the machine's
  // clock reaches it, the wall time it was handed over and how many counts late the tie had
  // to put it (which the output says once it has stopped), written at the end, so that a
  // recording of the output can be timed against them.
  const char* toneTimesPath = std::getenv("ORBFIELD_TONE_TIMES");
  struct ToneTime {
    int64_t counts, dueNs, handedNs;
  };
  std::vector<ToneTime> toneTimes;
  std::vector<int64_t> lateCounts;  // of the tones handed to outputs that were closed or lost
  int64_t anchorCounts = 0, anchorNs = 0;

  void NoteToneTime(int64_t startCounts) {
    if (toneTimesPath == nullptr) return;
    toneTimes.push_back({startCounts,
                         anchorNs + (startCounts - anchorCounts) * 1'000'000'000 / pitRateHz,
                         MonotonicNs()});
  }

  void CloseOutput() {
    if (!output) return;
    output->Stop();
    const std::vector<int64_t> late = output->LateCounts();
    lateCounts.insert(lateCounts.end(), late.begin(), late.end());
    output.reset();
  }

  void WriteToneTimes() {
    if (toneTimesPath == nullptr) return;
    FILE* out = std::fopen(toneTimesPath, "w");
    if (out == nullptr) return;
    for (size_t k = 0; k < toneTimes.size(); ++k) {
      const ToneTime& t = toneTimes[k];
      std::fprintf(out, "tone %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 "\n", t.counts, t.dueNs,
                   t.handedNs, k < lateCounts.size() ? lateCounts[k] : 0);
    }
    std::fclose(out);
  }

  // The desktop's own stream where SDL picked its driver for a sound server; SDL's device
  // where it picked another, where the server's library or the server is missing, or where
  // the stream could not be opened.
  bool OpenOutput(const SoundOutputOptions& options, std::string* error) {
#ifdef ORBFIELD_HAVE_PULSE
    const char* driver = SDL_GetCurrentAudioDriver();
    const char* wanted = std::getenv("ORBFIELD_SOUND_OUTPUT");
    if (driver != nullptr && std::strcmp(driver, "pulseaudio") == 0 &&
        (wanted == nullptr || std::strcmp(wanted, "sdl") != 0)) {
      output = OpenPulseSound(options, &streamRefused);
      if (output) {
        // SDL's own connection to the server is not needed.
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        subsystemOpen = false;
        return true;
      }
      streamRefused = "the desktop's own stream could not be had: " + streamRefused;
    }
#endif
    output = OpenSdlSound(options, error);
    return output != nullptr;
  }
};

Audio::Audio() : impl_(std::make_unique<Impl>()) {}

Audio::~Audio() {
  Close();
}

bool Audio::Open(const AudioOptions& options, std::string* error) {
  impl_->muted = options.mute;
  impl_->volumePct = std::clamp(options.volumePct, 0, 100);
  if (WithStderrParked([] { return SDL_InitSubSystem(SDL_INIT_AUDIO); }) != 0) {
    *error = SDL_GetError();
    return false;
  }
  impl_->subsystemOpen = true;
  if (impl_->OpenOutput({.smallSpeaker = options.smallSpeaker,
                         .gain = impl_->Gain(),
                         .noteLateness = impl_->toneTimesPath != nullptr},
                        error)) {
    impl_->opened = true;
    return true;
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  impl_->subsystemOpen = false;
  return false;
}

void Audio::Close() {
  if (!impl_->opened) return;
  impl_->CloseOutput();
  impl_->WriteToneTimes();
  if (impl_->subsystemOpen) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  impl_->subsystemOpen = false;
  impl_->opened = false;
}

bool Audio::IsOpen() const {
  return impl_->output != nullptr;
}

bool Audio::Lost(std::string* why) const {
  return IsOpen() && impl_->output->Lost(why);
}

void Audio::Anchor(int64_t nowCounts, int64_t wallNowNs) {
  if (!IsOpen()) return;
  impl_->anchorCounts = nowCounts, impl_->anchorNs = wallNowNs;
  impl_->output->Anchor(nowCounts, wallNowNs);
}

void Audio::AddTone(const Tone& tone) {
  if (!IsOpen()) return;
  impl_->NoteToneTime(tone.startCounts);
  impl_->output->AddTone(tone);
}

void Audio::StopAt(int64_t counts) {
  if (IsOpen()) impl_->output->StopAt(counts);
}

void Audio::Restart(int64_t nowCounts, int64_t wallNowNs, const Tone* tones, int count) {
  if (!IsOpen()) return;
  // The tone times go on from the new instant; the tones handed over here are not among them.
  impl_->anchorCounts = nowCounts, impl_->anchorNs = wallNowNs;
  impl_->output->Restart(nowCounts, wallNowNs, tones, count);
}

void Audio::SetMuted(bool muted) {
  impl_->muted = muted;
  if (IsOpen()) impl_->output->SetGain(impl_->Gain());
}

bool Audio::Muted() const {
  return impl_->muted;
}

void Audio::SetVolumePct(int volumePct) {
  impl_->volumePct = std::clamp(volumePct, 0, 100);
  if (IsOpen()) impl_->output->SetGain(impl_->Gain());
}

double Audio::LatencyMs() const {
  return IsOpen() ? impl_->output->LatencyMs() : 0.0;
}

int Audio::SampleRateHz() const {
  return IsOpen() ? impl_->output->SampleRateHz() : 0;
}

std::string Audio::SettingText() const {
  if (!IsOpen()) return "none";
  const std::string& refused = impl_->streamRefused;
  return impl_->output->SettingText() + (refused.empty() ? "" : " (" + refused + ")");
}

std::string Audio::RunText() const {
  return IsOpen() ? impl_->output->RunText() : "none";
}

std::string Audio::ThreadText() const {
  return IsOpen() ? impl_->output->ThreadText() : "none";
}
