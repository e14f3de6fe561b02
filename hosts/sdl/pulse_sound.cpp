// SPDX-License-Identifier: GPL-2.0-or-later
// A float mono stream at 48 kHz with a 40 ms queue in the server and no prebuffering, kept full
// by a thread of the desktop's own every 2 ms. Behind SDL's driver the server's main thread had
// to ask for every block in time, and on a busy machine it now and then asked too late and the
// sink ran dry mid-tone; here the server only reads what is queued, and its period (asked to
// be 4 ms) is all that lies between the queue and the sink. The queue would delay every tone
// by its depth, but the speaker's sound is rendered from events: a tone that comes is written
// over the samples already queued, from 3 ms past where the server reads (PA_SEEK_ABSOLUTE),
// the renderer going back to a state it kept there. The tie places a tone due now that 3 ms,
// the renderer's step of states and a step's reach past the read position, and 4 ms more for
// the game handing it over late, and the server's own answers about where it reads (its
// timing info) are the device's clock.
#include "hosts/sdl/pulse_sound.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "devices/machine.h"
#include "hosts/sdl/pulse_library.h"
#include "hosts/sdl/quiet.h"
#include "hosts/sdl/thread_grant.h"
#include "session/platform/os.h"
#include "session/sound/audio_tie.h"
#include "session/sound/tone_renderer.h"

namespace {

constexpr int rateHz = 48000;
constexpr int frameBytes = sizeof(float);
constexpr int queueFrames = rateHz * 40 / 1000;
constexpr int safetyFrames = rateHz * 3 / 1000;
// With early requests the server plays a stream a period of this many frames at a time
// (PipeWire's PulseAudio server gives no less than 256).
constexpr int periodFrames = rateHz * 4 / 1000;
constexpr int64_t topUpNs = 2'000'000;
// How often the server is asked where it reads. PipeWire's answers now and then lag where it
// reads by 2 or 4 ms for seconds at a time; the tie keeps the last eight answers it is given and
// goes by the furthest, so those that lag are given it only every 100 ms, and the furthest is
// remembered for most of a second. (Remembered for four seconds, a rare answer far ahead held
// a tie 30 ms late.)
constexpr int64_t timingEveryNs = 10'000'000;
constexpr int64_t laggingAnswerEveryNs = 100'000'000;
constexpr int64_t connectTimeoutNs = 3'000'000'000;
constexpr int64_t drainTimeoutNs = 500'000'000;
// The renderer reaches back over the whole queue and what the thread may have written past it.
constexpr int rewindFrames = queueFrames + rateHz / 50;
constexpr int skipBlockFrames = 4096;

// The time of day, which the server stamps its answers with.
int64_t RealtimeNs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// What the main thread hands the stream's thread, in order: a sync point, a tone, a stop, a
// change of volume, a restart at another instant and the tones that follow it.
struct Handed {
  enum class Kind : uint8_t { anchor, tone, stop, gain, restart, restartTone } kind = Kind::anchor;
  int64_t nowCounts = 0, wallNs = 0;  // the sync point's or the restart's, or the stop's instant
  Tone tone{};
};

// One writer, one reader and no lock: a main thread held up by other work, as it is on a busy
// machine, must never hold the stream's thread up with it, or a tone written over the queue
// comes after the server has read past it.
class HandOver {
 public:
  // `count` items at once, `fill(k)` giving item k: the reader takes all of them or none yet.
  template <class Fill>
  bool Push(size_t count, Fill fill) {
    const size_t tail = tail_.load(std::memory_order_relaxed);
    if (items_.size() - (tail - head_.load(std::memory_order_acquire)) < count) return false;
    for (size_t k = 0; k < count; ++k)
      items_[(tail + k) % items_.size()] = fill(k);
    tail_.store(tail + count, std::memory_order_release);
    return true;
  }
  bool Push(const Handed& item) {
    return Push(1, [&](size_t) { return item; });
  }
  template <class Take>
  void Drain(Take take) {
    size_t head = head_.load(std::memory_order_relaxed);
    for (const size_t tail = tail_.load(std::memory_order_acquire); head != tail; ++head)
      take(items_[head % items_.size()]);
    head_.store(head, std::memory_order_release);
  }

 private:
  std::array<Handed, 1024> items_{};
  std::atomic<size_t> head_{0}, tail_{0};
};

class PulseSound final : public SoundOutput {
 public:
  PulseSound(const PulseLibrary& pa, const SoundOutputOptions& options)
      : pa_(pa),
        renderer_({.sampleRateHz = rateHz,
                   .smallSpeaker = options.smallSpeaker,
                   .volume = 0.45f,  // as SDL's device has it
                   .rewindFrames = rewindFrames}),
        tie_(rateHz, safetyFrames + toneRewindStepSamples, toneStepReachSamples),
        latencyMs_(tie_.LatencyMs()),
        noteLateness_(options.noteLateness),
        gain_(options.gain) {}

  ~PulseSound() override {
    Stop();
    if (stream_ != nullptr) {
      pa_.pa_stream_disconnect(stream_);
      pa_.pa_stream_unref(stream_);
    }
    if (context_ != nullptr) {
      pa_.pa_context_disconnect(context_);
      pa_.pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_.pa_mainloop_free(loop_);
  }

  bool Open(std::string* error) {
    loop_ = pa_.pa_mainloop_new();
    if (loop_ == nullptr) return Fail("no main loop", error);
    context_ = pa_.pa_context_new(pa_.pa_mainloop_get_api(loop_), "orbfield");
    if (context_ == nullptr) return Fail("no context", error);
    const int64_t deadline = MonotonicNs() + connectTimeoutNs;
    if (pa_.pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
        !IterateUntil(deadline,
                      [&] {
                        const pa_context_state_t state = pa_.pa_context_get_state(context_);
                        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
                      }) ||
        pa_.pa_context_get_state(context_) != PA_CONTEXT_READY) {
      return Fail(ErrorText(), error);
    }
    Await(pa_.pa_context_get_server_info(context_, &PulseSound::OnServerInfo, this), deadline);

    const pa_sample_spec spec{.format = PA_SAMPLE_FLOAT32NE, .rate = rateHz, .channels = 1};
    stream_ = pa_.pa_stream_new(context_, "orbfield", &spec, nullptr);
    if (stream_ == nullptr) return Fail(ErrorText(), error);
    pa_.pa_stream_set_underflow_callback(stream_, &PulseSound::OnUnderflow, this);
    const pa_buffer_attr asked{.maxlength = static_cast<uint32_t>(-1),
                               .tlength = queueFrames * frameBytes,
                               .prebuf = 0,
                               .minreq = periodFrames * frameBytes,
                               .fragsize = static_cast<uint32_t>(-1)};
    // Corked until the first queue is written, so the server starts on it, not on silence.
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_EARLY_REQUESTS);
    if (pa_.pa_stream_connect_playback(stream_, nullptr, &asked, flags, nullptr, nullptr) < 0 ||
        !IterateUntil(deadline,
                      [&] {
                        const pa_stream_state_t state = pa_.pa_stream_get_state(stream_);
                        return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
                      }) ||
        pa_.pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return Fail(ErrorText(), error);
    }
    if (const pa_buffer_attr* granted = pa_.pa_stream_get_buffer_attr(stream_)) {
      grantedPeriodFrames_ = static_cast<int>(granted->minreq / frameBytes);
    }
    TopUp(MonotonicNs());
    Await(pa_.pa_stream_cork(stream_, 0, nullptr, nullptr), deadline);
    thread_ = std::thread(&PulseSound::Run, this);
    return true;
  }

  void Anchor(int64_t nowCounts, int64_t wallNowNs) override {
    Hand({.kind = Handed::Kind::anchor, .nowCounts = nowCounts, .wallNs = wallNowNs}, false);
  }
  void AddTone(const Tone& tone) override { Hand({.kind = Handed::Kind::tone, .tone = tone}); }
  void StopAt(int64_t counts) override { Hand({.kind = Handed::Kind::stop, .nowCounts = counts}); }
  // Handed over with its tones in one go, so the stream's thread never takes the restart
  // without them.
  void Restart(int64_t nowCounts, int64_t wallNowNs, const Tone* tones, int count) override {
    const bool handed = handOver_.Push(static_cast<size_t>(count) + 1, [&](size_t k) -> Handed {
      if (k == 0)
        return {.kind = Handed::Kind::restart, .nowCounts = nowCounts, .wallNs = wallNowNs};
      return {.kind = Handed::Kind::restartTone, .tone = tones[k - 1]};
    });
    if (!handed) handOverFull_ = true;
    Wake();
  }
  void SetGain(float gain) override {
    gain_ = gain;
    Hand({.kind = Handed::Kind::gain});
  }

  void Stop() override {
    stopping_ = true;
    if (thread_.joinable()) {
      Wake();
      thread_.join();
    }
  }

  std::vector<int64_t> LateCounts() const override { return lateCounts_; }

  bool Lost(std::string* why) const override {
    if (!lost_) return false;
    *why = lostWhy_;
    return true;
  }

  double LatencyMs() const override { return latencyMs_; }
  int SampleRateHz() const override { return rateHz; }

  std::string SettingText() const override {
    char text[300];
    std::snprintf(text, sizeof text,
                  "%d Hz through %s, a %d ms queue topped up every %d ms, written over from %d "
                  "ms past where the server reads, its period %d frames (%.1f ms latency)",
                  rateHz, server_.c_str(), queueFrames * 1000 / rateHz,
                  static_cast<int>(topUpNs / 1'000'000), safetyFrames * 1000 / rateHz,
                  grantedPeriodFrames_, LatencyMs());
    return text;
  }

  std::string RunText() const override {
    char text[300];
    std::snprintf(text, sizeof text,
                  "through %s, a %d ms queue (%.1f ms latency): %d underflows, %d writes later "
                  "than the server's reading, top-ups at most %.1f ms apart, the sink %.1f ms "
                  "behind the queue%s",
                  server_.c_str(), queueFrames * 1000 / rateHz, LatencyMs(), underflows_.load(),
                  lateWrites_.load(), static_cast<double>(worstGapNs_.load()) * 1e-6,
                  static_cast<double>(sinkUsec_.load()) * 1e-3,
                  handOverFull_ ? "; events lost, the hand-over full" : "");
    return text;
  }

  std::string ThreadText() const override { return grant_.Text(); }

 private:
  bool Fail(const std::string& why, std::string* error) {
    *error = why;
    return false;
  }

  std::string ErrorText() const { return pa_.pa_strerror(pa_.pa_context_errno(context_)); }

  template <class Done>
  bool IterateUntil(int64_t deadlineNs, Done done) {
    while (!done()) {
      const int64_t left = deadlineNs - MonotonicNs();
      if (left <= 0) return false;
      if (pa_.pa_mainloop_prepare(loop_,
                                  static_cast<int>(std::min<int64_t>(left / 1000, 100'000))) < 0 ||
          pa_.pa_mainloop_poll(loop_) < 0 || pa_.pa_mainloop_dispatch(loop_) < 0) {
        return false;
      }
    }
    return true;
  }

  // Runs the main loop until the operation is done (or the deadline passes) and lets it go.
  void Await(pa_operation* op, int64_t deadlineNs) {
    if (op == nullptr) return;
    IterateUntil(deadlineNs,
                 [&] { return pa_.pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    pa_.pa_operation_unref(op);
  }

  void Wake() { pa_.pa_mainloop_wakeup(loop_); }

  // On the main thread. A sync point waits for the next top-up; the rest are written at once.
  void Hand(const Handed& item, bool now = true) {
    if (!handOver_.Push(item)) handOverFull_ = true;
    if (now) Wake();
  }

  // On the stream's thread: what the main thread handed over, applied where the queue can
  // still change now.
  void Take(const Handed& item, int64_t nowNs) {
    const int64_t safe = SafeFrame(nowNs);
    switch (item.kind) {
      case Handed::Kind::anchor:
        tie_.Anchor(item.nowCounts, tie_.DeviceNowCounts(item.wallNs));
        break;
      case Handed::Kind::tone:
      case Handed::Kind::restartTone: {
        int64_t late = 0;
        if (tie_.Anchored()) {
          const Tone placed = tie_.Place(item.tone, renderer_.SettledCountsFrom(safe));
          late = tie_.LastLateCounts();
          renderer_.RewindTo(placed.startCounts, safe);
          renderer_.AddTone(placed);
        }
        if (noteLateness_ && item.kind == Handed::Kind::tone) lateCounts_.push_back(late);
        break;
      }
      case Handed::Kind::stop:
        if (tie_.Anchored()) {
          const int64_t at = tie_.PlaceStop(item.nowCounts);
          renderer_.RewindTo(at, safe);
          renderer_.StopAt(at);
        }
        break;
      case Handed::Kind::gain:  // what is queued is written again with it
        renderer_.RewindTo(renderer_.SettledCountsFrom(safe), safe);
        break;
      case Handed::Kind::restart: {
        // Silence over all that is queued from the first frame that can still change: nothing
        // of the timeline left behind is heard past it.
        const int64_t at = renderer_.SettledCountsFrom(safe);
        renderer_.RewindTo(at, safe);
        renderer_.StopAt(at);
        tie_.Retie(item.nowCounts, tie_.DeviceNowCounts(item.wallNs));
        break;
      }
    }
  }

  bool Healthy() const {
    return pa_.pa_context_get_state(context_) == PA_CONTEXT_READY &&
           pa_.pa_stream_get_state(stream_) == PA_STREAM_READY;
  }

  // Where the server reads its queue now, as far as its answers show, in frames.
  int64_t ReadFrame(int64_t nowNs) const {
    return tie_.DeviceNowCounts(nowNs) * rateHz / pitRateHz;
  }
  // The first frame a write may still change.
  int64_t SafeFrame(int64_t nowNs) const { return ReadFrame(nowNs) + safetyFrames; }

  // Renders and writes up to a queue's depth past where the server reads, from where the
  // renderer stands: the end of the last write, or where it went back to.
  void TopUp(int64_t nowNs) {
    const int64_t read = ReadFrame(nowNs);
    int64_t from = renderer_.SamplesRendered();
    if (from < read) {
      // The server has read on past it: what it passed is rendered and dropped, so that the
      // timeline stays whole.
      ++lateWrites_;
      block_.resize(skipBlockFrames);
      while (from < read) {
        const int n = static_cast<int>(std::min<int64_t>(read - from, skipBlockFrames));
        renderer_.Render(block_.data(), n);
        from += n;
      }
    }
    // Never short of what was written before: a write ends the server's queue where it ends
    // (PipeWire's drops what lay past it), and the read position as the tie has it can fall
    // back a little when answers that went furthest are forgotten.
    const int64_t end = std::max(read + queueFrames, writtenUntil_);
    if (end <= from) return;
    const int frames = static_cast<int>(end - from);
    block_.resize(static_cast<size_t>(frames));
    renderer_.Render(block_.data(), frames);
    const float gain = gain_.load(std::memory_order_relaxed);
    if (gain != 1.0f) {
      for (float& sample : block_)
        sample *= gain;
    }
    pa_.pa_stream_write(stream_, block_.data(), block_.size() * frameBytes, nullptr,
                        from * frameBytes, PA_SEEK_ABSOLUTE);
    writtenUntil_ = end;
  }

  void AskWhereTheServerReads(int64_t nowNs) {
    if (timingAsked_ || nowNs - timingAskedNs_ < timingEveryNs) return;
    pa_operation* op = pa_.pa_stream_update_timing_info(stream_, &PulseSound::OnTiming, this);
    if (op == nullptr) return;
    pa_.pa_operation_unref(op);
    timingAsked_ = true;
    timingAskedNs_ = nowNs;
  }

  // The thread that keeps the queue full and writes the tones that come over it.
  void Run() {
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    grant_.NoteThisThread();
    int64_t lastNs = 0;
    while (!stopping_) {
      if (!Healthy()) {
        lostWhy_ = ErrorText();
        lost_ = true;
        return;
      }
      const int64_t now = MonotonicNs();
      if (lastNs != 0) worstGapNs_ = std::max(worstGapNs_.load(), now - lastNs);
      lastNs = now;
      handOver_.Drain([&](const Handed& item) { Take(item, now); });
      TopUp(now);
      AskWhereTheServerReads(now);
      const int64_t waitUs = std::max<int64_t>(topUpNs - (MonotonicNs() - now), 0) / 1000;
      if (pa_.pa_mainloop_prepare(loop_, static_cast<int>(waitUs)) < 0 ||
          pa_.pa_mainloop_poll(loop_) < 0 || pa_.pa_mainloop_dispatch(loop_) < 0) {
        lostWhy_ = "its main loop failed";
        lost_ = true;
        return;
      }
    }
    Drain();
  }

  // At the end: what is queued plays out, and the speaker falls silent with a step just past
  // it, not with the queue cut off mid-wave.
  void Drain() {
    {
      const int64_t now = MonotonicNs();
      handOver_.Drain([&](const Handed& item) { Take(item, now); });
      TopUp(now);
      renderer_.StopAt(renderer_.PlacedUntilCounts());
      const int64_t from = renderer_.SamplesRendered();
      block_.resize(2 * toneStepReachSamples + 2);
      renderer_.Render(block_.data(), static_cast<int>(block_.size()));
      const float gain = gain_.load(std::memory_order_relaxed);
      for (float& sample : block_)
        sample *= gain;
      pa_.pa_stream_write(stream_, block_.data(), block_.size() * frameBytes, nullptr,
                          from * frameBytes, PA_SEEK_ABSOLUTE);
    }
    pa_operation* op = pa_.pa_stream_drain(stream_, nullptr, nullptr);
    if (op == nullptr) return;
    IterateUntil(MonotonicNs() + drainTimeoutNs, [&] {
      return !Healthy() || pa_.pa_operation_get_state(op) != PA_OPERATION_RUNNING;
    });
    pa_.pa_operation_unref(op);
  }

  static void OnServerInfo(pa_context*, const pa_server_info* info, void* user) {
    if (info == nullptr) return;
    auto* self = static_cast<PulseSound*>(user);
    self->server_ = std::string(info->server_name != nullptr ? info->server_name : "a server") +
                    " " + (info->server_version != nullptr ? info->server_version : "");
  }

  static void OnUnderflow(pa_stream*, void* user) { ++static_cast<PulseSound*>(user)->underflows_; }

  // The server's answer: how far it had read its queue, and when. Its clock is the machine's
  // wall clock where it runs on the same machine, which the monotonic clock is told from here.
  static void OnTiming(pa_stream* stream, int success, void* user) {
    auto* self = static_cast<PulseSound*>(user);
    self->timingAsked_ = false;
    const pa_timing_info* info = success ? self->pa_.pa_stream_get_timing_info(stream) : nullptr;
    if (info == nullptr || info->read_index_corrupt) return;
    const int64_t now = MonotonicNs();
    int64_t atNs = now - static_cast<int64_t>(info->transport_usec) * 1000;
    if (info->synchronized_clocks) {
      const int64_t stampNs = static_cast<int64_t>(info->timestamp.tv_sec) * 1'000'000'000 +
                              static_cast<int64_t>(info->timestamp.tv_usec) * 1000;
      atNs = now - (RealtimeNs() - stampNs);
    }
    atNs = std::clamp(atNs, self->timingAskedNs_, now);
    self->sinkUsec_ = static_cast<int64_t>(info->sink_usec);
    // A stream not yet playing stands still at its read index, where the tie finds no answer.
    if (!info->playing) return;
    const int64_t read = info->read_index / frameBytes;
    if (read + 1 < self->ReadFrame(atNs) && atNs - self->notedNs_ < laggingAnswerEveryNs) return;
    self->tie_.NoteBlock(read, atNs);
    self->notedNs_ = atNs;
  }

  const PulseLibrary& pa_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  std::string server_ = "a sound server";
  int grantedPeriodFrames_ = periodFrames;

  // The stream thread's own once it runs (the main thread's before).
  ToneRenderer renderer_;
  AudioTie tie_;
  std::vector<float> block_;
  int64_t writtenUntil_ = 0;         // the end of the furthest write
  std::vector<int64_t> lateCounts_;  // for each tone handed over, when asked to note them
  const double latencyMs_;
  const bool noteLateness_;
  std::atomic<float> gain_;
  HandOver handOver_;
  std::atomic<bool> handOverFull_{false};

  std::thread thread_;
  std::atomic<bool> stopping_{false}, lost_{false};
  std::string lostWhy_;       // written before `lost_` is set
  bool timingAsked_ = false;  // the stream thread's own, as are the times it asked and noted
  int64_t timingAskedNs_ = 0, notedNs_ = 0;
  std::atomic<int> underflows_{0}, lateWrites_{0};
  std::atomic<int64_t> worstGapNs_{0}, sinkUsec_{0};
  ThreadGrant grant_;
};

}  // namespace

std::unique_ptr<SoundOutput> OpenPulseSound(const SoundOutputOptions& options, std::string* error) {
  const PulseLibrary* pa = LoadPulseLibrary(error);
  if (pa == nullptr) return nullptr;
  auto sound = std::make_unique<PulseSound>(*pa, options);
  if (!WithStderrParked([&] { return sound->Open(error); })) return nullptr;
  return sound;
}
