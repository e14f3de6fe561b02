// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's sound: a float mono stream at 48 kHz, filled by the band-limited renderer on
// SDL's audio thread in blocks of 1024 frames (21.3 ms), or of 256 frames (5.3 ms) behind a
// sound server's queue of 20 ms once the server has shown it keeps up. The main thread hands
// tones over under the device lock.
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
#include <optional>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"
#include "hosts/sdl/keep_up_watch.h"
#include "hosts/sdl/quiet.h"
#include "session/platform/os.h"
#include "session/sound/audio_tie.h"
#include "session/sound/tone_renderer.h"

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
// desktop plays in blocks of 256 frames behind a 20 ms queue from the start, watches every
// block, and at the first one taken later than that queue allows steps up for good to blocks of
// 1024 frames, which kept up in every run. The step waits for the speaker to be quiet, since
// closing the device drops what it holds.
struct SoundSetting {
  int blockFrames;
  int queueMs;  // the server's queue, or 0 for SDL's own of one block
};
constexpr SoundSetting lowSetting{256, 20};
constexpr SoundSetting safeSetting{1024, 0};
// A small block may come this late against the schedule before it counts as the queue nearly
// running dry. Of a 20 ms queue the server keeps about 15 ms itself (the rest is the sink's own
// buffer), so a block 15 ms late finds it empty; the blocks of runs that kept up came at most
// 2 ms late in 99 of 100, 9 ms at the worst.
constexpr int64_t lowSlackNs = 10'000'000;
// The device is closed only once its position is this far past the last tone's end: what it
// took is still in the server's queue and the sink's own buffer, and closing drops that.
constexpr int64_t closeQuietCounts = pitRateHz / 20;  // 50 ms

// ORBFIELD_SOUND_BLOCK=FRAMES asks for that block whatever the device, for measuring.
int ForcedBlockFrames() {
  const char* text = std::getenv("ORBFIELD_SOUND_BLOCK");
  if (text == nullptr) return 0;
  const int frames = std::atoi(text);
  return frames >= 64 && frames <= 8192 ? frames : 0;
}

// For measuring: ORBFIELD_SOUND_STEP_UP=SECONDS steps up once the small blocks have played that
// long, whether they came on time or not; =never keeps them whatever the watch says.
struct StepOverride {
  bool never = false;
  double atSeconds = 0;  // 0: as the watch says
};
StepOverride StepOverrideOf(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr) return {};
  if (std::strcmp(text, "never") == 0) return {.never = true};
  return {.atSeconds = std::max(std::atof(text), 0.0)};
}

// Where the device stands in its stepping.
enum class Stage {
  fixed,    // one setting for good: another driver, a queue the user set, a forced block
  low,      // blocks of 256 behind a 20 ms queue, watched for a block that comes too late
  settled,  // in blocks of 1024 after the small ones fell behind or were refused, for good
};

// When a step was taken: at how many seconds of the stream before it, after a block how late
// (-1: asked for by an override), and how long the game was held up opening the next device.
struct StepRecord {
  double atSeconds = 0;
  int64_t lateNs = 0;
  double reopenMs = 0;
};

}  // namespace

struct Audio::Impl {
  SDL_AudioDeviceID device = 0;
  int rateHz = wantedRateHz;
  int blockFrames = safeSetting.blockFrames;
  bool smallSpeaker = true;
  std::optional<ToneRenderer> renderer;
  std::optional<AudioTie> tie;

  // Stepping: the stage, the watch over the blocks while a step may come (the audio thread
  // feeds it under the device lock), the step it asks for, and the step taken.
  Stage stage = Stage::fixed;
  bool queueIsOurs = false;  // PULSE_LATENCY_MSEC set by us, not by the user
  StepOverride upOverride = StepOverrideOf("ORBFIELD_SOUND_STEP_UP");
  std::optional<KeepUpWatch> watch;
  bool stepWanted = false;  // the audio thread's, under the device lock
  StepRecord wanted;        // filled with it
  std::optional<StepRecord> steppedUp;
  SDL_AudioDeviceID closing = 0;  // a device stepped away from, being closed by `closer`
  SDL_Thread* closer = nullptr;

  static int CloseDevice(void* device) {
    SDL_CloseAudioDevice(*static_cast<SDL_AudioDeviceID*>(device));
    return 0;
  }
  void FinishClosing() {
    if (closer != nullptr) {
      SDL_WaitThread(closer, nullptr);
      closer = nullptr;
    } else if (closing != 0) {
      SDL_CloseAudioDevice(closing);
    }
    closing = 0;
  }
  bool subsystemOpen = false;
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
  // clock reaches it, the wall time it was handed over, how many counts late the tie had to put
  // it and the device's block then, written at the end, so that a recording of the device can be
  // timed against them.
  const char* toneTimesPath = std::getenv("ORBFIELD_TONE_TIMES");
  struct ToneTime {
    int64_t counts, dueNs, handedNs, lateCounts;
    int blockFrames;
  };
  std::vector<ToneTime> toneTimes;
  int64_t anchorCounts = 0, anchorNs = 0;

  void NoteToneTime(int64_t startCounts, int64_t lateCounts) {
    if (toneTimesPath == nullptr) return;
    toneTimes.push_back({startCounts,
                         anchorNs + (startCounts - anchorCounts) * 1'000'000'000 / pitRateHz,
                         MonotonicNs(), lateCounts, blockFrames});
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
    if (stage == Stage::low) watch.emplace(have.freq, lowSlackNs);
    SDL_PauseAudioDevice(device, 0);
    return true;
  }

  void Watch(int64_t samplesBefore, int64_t takenNs) {
    const bool late = watch->Block(samplesBefore, takenNs);
    if (stepWanted) return;
    const double seconds = static_cast<double>(samplesBefore) / rateHz;
    if (upOverride.never) return;
    const bool forced = upOverride.atSeconds > 0 && seconds >= upOverride.atSeconds;
    if (!forced && !late) return;
    stepWanted = true;
    wanted = {.atSeconds = seconds, .lateNs = forced ? -1 : watch->WorstLateNs()};
  }

  // Watches the blocks where a sound server takes the stream and the user has not set its
  // queue; elsewhere (ALSA straight to the card, the Windows drivers, PipeWire's own) keeps the
  // blocks of 1024, which is what was measured there.
  Stage StartingStage() {
    if (ForcedBlockFrames() != 0) return Stage::fixed;
    const char* driver = SDL_GetCurrentAudioDriver();
    if (driver == nullptr || std::strcmp(driver, "pulseaudio") != 0) return Stage::fixed;
    if (SDL_getenv("PULSE_LATENCY_MSEC") != nullptr) return Stage::fixed;
    queueIsOurs = true;
    return Stage::low;
  }

  // The first device: the small blocks where they are watched, and the large ones where the
  // server refuses them or nothing watches.
  bool OpenFirst(std::string* error) {
    stage = StartingStage();
    if (stage == Stage::low) {
      SetQueue(lowSetting);
      if (OpenDevice(lowSetting.blockFrames, error)) return true;
      stage = Stage::settled;  // without a step up: the server refused the small blocks
      SetQueue(safeSetting);
    }
    const int forced = ForcedBlockFrames();
    return OpenDevice(forced != 0 ? forced : safeSetting.blockFrames, error);
  }

  // Sets the server's queue for the stream about to open, or leaves it to SDL. Read by the
  // client library only as a stream connects. Only where the driver is PulseAudio's, so POSIX.
  void SetQueue([[maybe_unused]] const SoundSetting& setting) {
    if (!queueIsOurs) return;
#ifndef _WIN32
    if (setting.queueMs == 0) {
      unsetenv("PULSE_LATENCY_MSEC");
    } else {
      setenv("PULSE_LATENCY_MSEC", std::to_string(setting.queueMs).c_str(), 1);
    }
#endif
  }

  // The device, closed under silence and opened again in blocks of 1024; the renderer and the
  // tie start afresh with it.
  void StepUp() {
    const int64_t fromNs = MonotonicNs();
    StepRecord record = wanted;
    // Paused, the old device's callback never runs again, so the renderer may change under it.
    // Closing it waits while SDL lets it drain two of its blocks (43 ms for blocks of 1024),
    // which would hold the game up: another thread closes it while this one opens the next.
    const SDL_AudioDeviceID old = device;
    SDL_PauseAudioDevice(old, 1);
    device = 0;
    watch.reset();
    stepWanted = false;
    std::string error;
    stage = Stage::settled;
    SetQueue(safeSetting);
    if (!OpenDevice(safeSetting.blockFrames, &error)) {
      renderer.reset();
      tie.reset();
      std::fprintf(stderr,
                   "orbfield: the sound device could not be opened again (%s); playing "
                   "silently\n",
                   error.c_str());
    }
    record.reopenMs = static_cast<double>(MonotonicNs() - fromNs) * 1e-6;
    FinishClosing();
    closing = old;
    closer = SDL_CreateThread(&Impl::CloseDevice, "orbfield sound close", &closing);
    if (closer == nullptr) FinishClosing();  // no thread: closed here, the wait and all
    steppedUp = record;
  }

  // Where the device stands, as the tie reads it from its last blocks; behind a queue longer
  // than a block, no further back than the watch's schedule allows. The server can ask late
  // for a while and then for the blocks it held back at once: a tie set in such a spell would
  // take the device to be behind and place the next tones where the renderer then already is.
  // A block later than the slack steps up anyway, so the schedule lifts the position by no more.
  int64_t DeviceNowCounts(int64_t wallNowNs) const {
    const int64_t fromBlocks = tie->DeviceNowCounts(wallNowNs);
    if (stage != Stage::low || !watch) return fromBlocks;
    const int64_t scheduled = watch->ScheduledSamples(wallNowNs);
    if (scheduled < 0) return fromBlocks;
    const int64_t onSchedule = scheduled * pitRateHz / rateHz;
    const int64_t limit = fromBlocks + lowSlackNs * pitRateHz / 1'000'000'000;
    return std::max(fromBlocks, std::min(onSchedule, limit));
  }

  void WriteToneTimes() {
    if (toneTimesPath == nullptr) return;
    FILE* out = std::fopen(toneTimesPath, "w");
    if (out == nullptr) return;
    for (const ToneTime& t : toneTimes)
      std::fprintf(out, "tone %" PRId64 " %" PRId64 " %" PRId64 " %" PRId64 " %d\n", t.counts,
                   t.dueNs, t.handedNs, t.lateCounts, t.blockFrames);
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
  if (impl_->OpenFirst(error)) {
    impl_->subsystemOpen = true;
    return true;
  }
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return false;
}

void Audio::Close() {
  if (!impl_->subsystemOpen) return;
  impl_->FinishClosing();
  if (impl_->device != 0) SDL_CloseAudioDevice(impl_->device);
  impl_->device = 0;
  impl_->WriteToneTimes();
  impl_->renderer.reset();
  impl_->tie.reset();
  impl_->watch.reset();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  impl_->subsystemOpen = false;
}

bool Audio::IsOpen() const {
  return impl_->device != 0;
}

bool Audio::Lost() const {
  // A device SDL found disconnected is no longer enabled, which it reports as stopped.
  return IsOpen() && SDL_GetAudioDeviceStatus(impl_->device) == SDL_AUDIO_STOPPED;
}

void Audio::Anchor(int64_t nowCounts, int64_t wallNowNs) {
  if (!IsOpen()) return;
  impl_->anchorCounts = nowCounts, impl_->anchorNs = wallNowNs;
  SDL_LockAudioDevice(impl_->device);
  const int64_t deviceNowCounts = impl_->DeviceNowCounts(wallNowNs);
  const bool step = impl_->stepWanted && impl_->tie->QuietFor(deviceNowCounts, closeQuietCounts);
  if (!step) impl_->tie->Anchor(nowCounts, deviceNowCounts);
  SDL_UnlockAudioDevice(impl_->device);
  if (!step) return;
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

void Audio::Restart(int64_t nowCounts, int64_t wallNowNs, const Tone* tones, int count) {
  if (!IsOpen()) return;
  SDL_LockAudioDevice(impl_->device);
  ToneRenderer& renderer = *impl_->renderer;
  renderer.StopAt(renderer.PlacedUntilCounts());
  impl_->tie->Retie(nowCounts, impl_->DeviceNowCounts(wallNowNs));
  for (int i = 0; i < count; ++i)
    renderer.AddTone(impl_->tie->Place(tones[i], renderer.PlacedUntilCounts()));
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
  if (a.stage == Stage::fixed) return "";
  char text[240];
  if (a.stage == Stage::low) {
    SDL_LockAudioDevice(a.device);
    const int64_t worstNs = a.watch ? a.watch->WorstLateNs() : 0;
    const int nearDropouts = a.watch ? a.watch->NearDropouts() : 0;
    SDL_UnlockAudioDevice(a.device);
    std::snprintf(text, sizeof text,
                  "behind a %d ms queue, %s (%d near-dropouts, blocks later than its slack of "
                  "%.1f ms; the worst block %.1f ms late)",
                  lowSetting.queueMs, nearDropouts == 0 ? "kept up" : "fell behind", nearDropouts,
                  static_cast<double>(lowSlackNs) * 1e-6, static_cast<double>(worstNs) * 1e-6);
    return text;
  }
  if (!a.steppedUp) return "the server refused the small blocks";
  const StepRecord& step = *a.steppedUp;
  char why[120] = "as asked";
  if (step.lateNs >= 0) {
    std::snprintf(why, sizeof why, "a block %.1f ms late, slack %.1f ms",
                  static_cast<double>(step.lateNs) * 1e-6, static_cast<double>(lowSlackNs) * 1e-6);
  }
  std::snprintf(text, sizeof text,
                "stepped up from the small blocks %.1f s in (%s; opened again in %.0f ms)",
                step.atSeconds, why, step.reopenMs);
  return text;
}

int Audio::BlockFrames() const {
  return impl_->blockFrames;
}

int Audio::SampleRateHz() const {
  return impl_->rateHz;
}
