// The desktop's sound: a float mono stream at 48 kHz, filled by the band-limited renderer on
// SDL's audio thread in blocks of 256 frames (5.3 ms) behind a sound server's queue of 20 ms,
// or of 1024 frames (21.3 ms) where that does not keep up. The main thread hands tones over
// under the device lock.
#include "hosts/sdl/audio.h"

#include <SDL.h>

#ifdef __linux__
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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
#include "hosts/sdl/keep_up_watch.h"
#include "hosts/sdl/quiet.h"
#include "session/audio_tie.h"
#include "session/tone_renderer.h"

namespace {

constexpr int wantedRateHz = 48000;
// A tone due now is placed a block and a step's reach past the device's position, and what the
// device queues comes on top, so a small block cuts the latency. But SDL gives a sound server
// (PulseAudio, PipeWire's stand-in for it) a queue of one block, and at 512 frames the server's
// main thread, an ordinary thread on a desktop too, then has about 3 ms to ask for more: on a
// busy machine the sink ran dry mid-tone in a third of the runs of the shipped demo, whatever
// the scheduling of SDL's own thread. Blocks of 256 frames behind a queue of their own
// (PULSE_LATENCY_MSEC, which the server's client library reads as a stream connects) keep the
// latency under 20 ms and kept up in nearly every run, but on a loaded machine the server now
// and then asked so late that a queue of 15 ms ran dry. So where it talks to a sound server the
// desktop starts with 256 frames and a 20 ms queue, watches every block, and at the first one
// taken later than the queue allows steps up, once, to blocks of 1024 frames, which kept up in
// every run; it waits for the speaker to be quiet, since closing the device drops what it holds.
struct SoundSetting {
  int blockFrames;
  int queueMs;  // the server's queue, or 0 for SDL's own of one block
};
constexpr SoundSetting lowSetting{256, 20};
constexpr SoundSetting safeSetting{1024, 22};  // one block's worth, as SDL asks by itself
// A block may come this late against the schedule before it counts as the queue nearly running
// dry. Of a 20 ms queue the server keeps about 15 ms itself (the rest is the sink's own
// buffer), so a block 15 ms late finds it empty; the blocks of runs that kept up came at most
// 2 ms late in 99 of 100, 9 ms at the worst.
constexpr int64_t lowSlackNs = 10'000'000;
// The device is closed only once its position is this far past the last tone's end: what it
// took is still in the server's queue and the sink's own buffer, and closing drops that.
constexpr int64_t closeQuietCounts = pitRateHz / 20;  // 50 ms

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// ORBFIELD_SOUND_BLOCK=FRAMES asks for that block whatever the device, for measuring.
int ForcedBlockFrames() {
  const char* text = std::getenv("ORBFIELD_SOUND_BLOCK");
  if (text == nullptr) return 0;
  const int frames = std::atoi(text);
  return frames >= 64 && frames <= 8192 ? frames : 0;
}

// ORBFIELD_SOUND_STEP_UP=SECONDS steps up as though the device fell behind once it has played
// that long; =never keeps the starting setting whatever happens, for measuring.
struct StepUpOverride {
  bool never = false;
  double atSeconds = 0;  // 0: when the device falls behind
};
StepUpOverride StepUpOverrideOf() {
  const char* text = std::getenv("ORBFIELD_SOUND_STEP_UP");
  if (text == nullptr) return {};
  if (std::strcmp(text, "never") == 0) return {.never = true};
  return {.atSeconds = std::max(std::atof(text), 0.0)};
}

}  // namespace

struct Audio::Impl {
  SDL_AudioDeviceID device = 0;
  int rateHz = wantedRateHz;
  int blockFrames = safeSetting.blockFrames;
  bool smallSpeaker = true;
  std::optional<ToneRenderer> renderer;
  std::optional<AudioTie> tie;

  // Stepping up: the setting the device started with, the watch over its blocks while it may
  // still step up (the audio thread's, read under the device lock), and what happened.
  SoundSetting started = safeSetting;
  bool mayStepUp = false;
  bool queueIsOurs = false;  // PULSE_LATENCY_MSEC set by us, not by the user
  StepUpOverride stepUpOverride = StepUpOverrideOf();
  std::optional<KeepUpWatch> watch;
  bool fellBehind = false;        // the audio thread's, under the device lock
  int64_t fellBehindSamples = 0;  // when, on the device's clock
  int64_t lateNsWhenFell = 0;     // how late the block that said so came; -1: asked for
  bool steppedUp = false;
  double steppedUpAtSeconds = 0, reopenMs = 0;
  int64_t worstLateNs = 0;  // of the starting setting's blocks, while it was watched
  std::atomic<bool> muted{false};
  std::atomic<float> gain{1.0f};  // the volume, on top of the renderer's full-volume wave

  // What the audio thread was granted, noted by its first block: -1 until then.
  std::atomic<int> threadPolicy{-1};
  std::atomic<int> threadPriority{0};  // the real-time priority, or the nice level
  bool threadChecked = false;          // the audio thread's own

  // SDL asks for the highest priority it may for its sound thread: real-time scheduling only
  // with SDL_THREAD_FORCE_REALTIME_TIME_CRITICAL (through rtkit), else the lowest nice level it
  // is allowed (directly, or through rtkit). What it got, for the figures.
  void NoteThreadPriority() {
#ifdef __linux__
    const int policy = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
    sched_param param{};
    sched_getparam(0, &param);
    threadPriority = policy == SCHED_RR || policy == SCHED_FIFO
                         ? param.sched_priority
                         : getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    threadPolicy = policy;
#else
    threadPolicy = 0;
#endif
  }

  bool RealTime() const {
#ifdef __linux__
    const int policy = threadPolicy.load();
    return policy == SCHED_RR || policy == SCHED_FIFO;
#else
    return false;
#endif
  }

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

  bool OpenDevice(int frames, std::string* error) {
    SDL_AudioSpec want{}, have{};
    want.freq = wantedRateHz;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = static_cast<Uint16>(frames);
    want.callback = &Impl::Callback;
    want.userdata = this;
    threadChecked = false;
    threadPolicy = -1;
    device = WithStderrParked([&] {
      return SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
    });
    if (device == 0) {
      *error = SDL_GetError();
      return false;
    }
    rateHz = have.freq;
    blockFrames = have.samples;
    // At full volume the plain wave swings to 0.45: the voices' filters overshoot on the edges
    // of low tones by up to twice that, which still stays clear of clipping.
    renderer.emplace(ToneRendererOptions{
        .sampleRateHz = have.freq, .smallSpeaker = smallSpeaker, .volume = 0.45f});
    tie.emplace(have.freq, have.samples, toneStepReachSamples);
    tie->NoteBlock(0, MonotonicNs());
    if (mayStepUp) watch.emplace(have.freq, lowSlackNs);
    SDL_PauseAudioDevice(device, 0);
    return true;
  }

  void Watch(int64_t samplesBefore, int64_t takenNs) {
    const bool late = watch->Block(samplesBefore, takenNs);
    const double forcedAt = stepUpOverride.atSeconds;
    const bool forced = forcedAt > 0 && static_cast<double>(samplesBefore) >= forcedAt * rateHz;
    worstLateNs = watch->WorstLateNs();
    if ((late || forced) && !fellBehind) {
      fellBehind = !stepUpOverride.never;
      fellBehindSamples = samplesBefore;
      lateNsWhenFell = late ? watch->WorstLateNs() : -1;
    }
  }

  // Starts in the low setting where a sound server takes the stream and the user has not set
  // its queue; elsewhere (ALSA straight to the card, the Windows drivers, PipeWire's own) in
  // the safe one, which is what was measured there.
  SoundSetting StartingSetting() {
    if (const int forced = ForcedBlockFrames()) return {forced, 0};
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || std::strcmp(driver, "pulseaudio") != 0) return safeSetting;
    if (SDL_getenv("PULSE_LATENCY_MSEC") != nullptr) return safeSetting;
    mayStepUp = true;
    queueIsOurs = true;
    return lowSetting;
  }

  // Sets the server's queue for the stream about to open. Read by the client library only as
  // a stream connects; after the first time the variable exists, so a later setting replaces
  // its value in place.
  void SetQueue(const SoundSetting& setting) {
    if (!queueIsOurs) return;
    SDL_setenv("PULSE_LATENCY_MSEC", std::to_string(setting.queueMs).c_str(), 1);
  }

  // The device, closed under silence and opened again in the safe setting; the renderer and the
  // tie start afresh with it.
  void StepUp() {
    const int64_t fromNs = MonotonicNs();
    steppedUp = true;
    mayStepUp = false;
    steppedUpAtSeconds = static_cast<double>(fellBehindSamples) / rateHz;
    SDL_CloseAudioDevice(device);
    device = 0;
    watch.reset();
    SetQueue(safeSetting);
    std::string error;
    if (!OpenDevice(safeSetting.blockFrames, &error)) {
      renderer.reset();
      tie.reset();
      std::fprintf(stderr,
                   "orbfield: the sound device could not be opened again (%s); playing "
                   "silently\n",
                   error.c_str());
    }
    reopenMs = static_cast<double>(MonotonicNs() - fromNs) * 1e-6;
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
    if (!self->threadChecked) {
      self->threadChecked = true;
      self->NoteThreadPriority();
    }
    const int64_t samplesBefore = self->renderer->SamplesRendered(), takenNs = MonotonicNs();
    self->tie->NoteBlock(samplesBefore, takenNs);
    if (self->watch) self->Watch(samplesBefore, takenNs);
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
  SetVolumePct(options.volumePct);
  impl_->muted = options.mute;
  impl_->smallSpeaker = options.smallSpeaker;
  impl_->started = impl_->StartingSetting();
  impl_->SetQueue(impl_->started);
  if (impl_->OpenDevice(impl_->started.blockFrames, error)) return true;
  if (impl_->mayStepUp) {
    // The server refused the small block: the safe setting, as though stepped up at once.
    impl_->mayStepUp = false;
    impl_->started = safeSetting;
    impl_->SetQueue(safeSetting);
    if (impl_->OpenDevice(safeSetting.blockFrames, error)) return true;
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return false;
}

void Audio::Close() {
  if (impl_->device == 0) return;
  SDL_CloseAudioDevice(impl_->device);
  impl_->device = 0;
  impl_->WriteToneTimes();
  impl_->renderer.reset();
  impl_->tie.reset();
  impl_->watch.reset();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool Audio::IsOpen() const {
  return impl_->device != 0;
}

void Audio::Anchor(int64_t nowCounts, int64_t wallNowNs) {
  if (!IsOpen()) return;
  impl_->anchorCounts = nowCounts, impl_->anchorNs = wallNowNs;
  SDL_LockAudioDevice(impl_->device);
  const int64_t deviceNowCounts = impl_->tie->DeviceNowCounts(wallNowNs);
  const bool stepUp = impl_->fellBehind && impl_->mayStepUp &&
                      impl_->tie->QuietFor(deviceNowCounts, closeQuietCounts);
  if (!stepUp) impl_->tie->Anchor(nowCounts, deviceNowCounts);
  SDL_UnlockAudioDevice(impl_->device);
  if (!stepUp) return;
  impl_->StepUp();
  if (!IsOpen()) return;
  // Opening took a while: the new device is tied to where the machine's clock stands now.
  const int64_t freshNs = MonotonicNs();
  SDL_LockAudioDevice(impl_->device);
  impl_->tie->Anchor(nowCounts + (freshNs - wallNowNs) * pitRateHz / 1'000'000'000,
                     impl_->tie->DeviceNowCounts(freshNs));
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

std::string Audio::ThreadText() const {
#ifndef __linux__
  return "as SDL set it";
#endif
  const int policy = impl_->threadPolicy.load();
  if (policy < 0) return "not yet known";
  const int priority = impl_->threadPriority.load();
  if (impl_->RealTime()) return "real-time, priority " + std::to_string(priority);
  return "ordinary, nice " + std::to_string(priority);
}

std::string Audio::SteppingText() const {
  const Impl& a = *impl_;
  if (!a.steppedUp && !a.mayStepUp) return "";
  char text[200];
  if (a.steppedUp) {
    char why[80] = "as ORBFIELD_SOUND_STEP_UP asked";
    if (a.lateNsWhenFell >= 0) {
      std::snprintf(why, sizeof why, "a block %.1f ms late, slack %.1f ms",
                    static_cast<double>(a.lateNsWhenFell) * 1e-6,
                    static_cast<double>(lowSlackNs) * 1e-6);
    }
    std::snprintf(text, sizeof text,
                  "stepped up from blocks of %d with a %d ms queue at %.1f s (%s; opened again "
                  "in %.0f ms)",
                  a.started.blockFrames, a.started.queueMs, a.steppedUpAtSeconds, why, a.reopenMs);
  } else {
    SDL_LockAudioDevice(a.device);
    const int64_t worstNs = a.worstLateNs;
    const int nearDropouts = a.watch ? a.watch->NearDropouts() : 0;
    SDL_UnlockAudioDevice(a.device);
    std::snprintf(text, sizeof text,
                  "%s with a %d ms queue (%d near-dropouts, blocks later than its slack of %.1f "
                  "ms; the worst block %.1f ms late)",
                  nearDropouts == 0 ? "kept up" : "fell behind", a.started.queueMs, nearDropouts,
                  static_cast<double>(lowSlackNs) * 1e-6, static_cast<double>(worstNs) * 1e-6);
  }
  return text;
}

int Audio::BlockFrames() const {
  return impl_->blockFrames;
}

int Audio::SampleRateHz() const {
  return impl_->rateHz;
}
