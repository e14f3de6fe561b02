// SPDX-License-Identifier: GPL-2.0-or-later
// The page's host. The page's script (page.js) owns the browser's side: the canvas, the events,
// the gamepads, the audio worklet and the buttons; everything it tells the program waits in a
// queue that the program takes at each sync point, so input reaches the machine stamped with
// the emulated instant exactly as the desktop's does.
#include "hosts/web/page.h"

#include <emscripten.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/timing.h"
#include "hosts/web/dom_codes.h"
#include "hosts/web/page_clip.h"
#include "hosts/web/page_options.h"
#include "hosts/web/page_protocol.h"
#include "session/best_run.h"
#include "session/capture/output_file.h"
#include "session/capture/png.h"
#include "session/demo.h"
#include "session/demo_binary.h"
#include "session/display/fit.h"
#include "session/display/frame.h"
#include "session/display/pacing.h"
#include "session/exit_codes.h"
#include "session/input/game_keys.h"
#include "session/input/held_keys.h"
#include "session/input/hotkeys.h"
#include "session/input/pad_keys.h"
#include "session/link.h"
#include "session/run_watch.h"
#include "session/session.h"
#include "session/sound/audio_tie.h"
#include "session/sound/tone_renderer.h"
#include "session/text_file.h"
#include "session/time_travel.h"
#include "session/timedemo.h"
#include "session/verdict.h"

// ---- The page's side, in page.js. ------------------------------------------------------------

// clang-format off
EM_JS(double, PageNowMs, (), { return Module.page.now(); });
// PageWaitFrame suspends the program until the first display frame at or after `dueMs` (never
// while the page is hidden) and returns the time it woke; PageYield suspends it only for the
// browser to see to its events, and returns the time.
#if ORBFIELD_PAGE_JSPI
// Each returns a promise of the time it wakes, and hosts/web/jspi.js makes both suspending
// imports: the engine suspends the program until the promise settles.
EM_JS(double, PageWaitFrame, (double dueMs), {
  return new Promise(function(wake) { Module.page.waitFrame(dueMs, wake); });
});
EM_JS(double, PageYield, (), {
  return new Promise(function(wake) { Module.page.yieldNow(wake); });
});
#else
EM_JS(double, PageWaitFrame, (double dueMs), {
  return Asyncify.handleSleep(function(wake) { Module.page.waitFrame(dueMs, wake); });
});
EM_JS(double, PageYield, (), {
  return Asyncify.handleSleep(function(wake) { Module.page.yieldNow(wake); });
});
#endif
// The program's numbers for the messages between the two (page_protocol.h), as it starts.
EM_JS(void, PageStart, (const char* protocolJson), {
  Module.page.start(JSON.parse(UTF8ToString(protocolJson)));
});
// The bytes `from` to `to` of the picture, which hold the rows of the rectangle `x`, `y`, `w`,
// `h` that changed.
EM_JS(void, PagePresent, (const uint8_t* picture, int from, int to, int x, int y, int w, int h), {
  Module.page.present(HEAPU8.subarray(picture + from, picture + to), from, x, y, w, h);
});
EM_JS(int, PageNextInput, (int32_t* fields, char* code, int codeSize), {
  const input = Module.page.nextInput();
  if (!input) return 0;
  HEAP32[fields >> 2] = input.a || 0;
  HEAP32[(fields >> 2) + 1] = input.b || 0;
  stringToUTF8(input.code || "", code, codeSize);
  return input.kind;
});
// A text of the page's, whole: its length in bytes first, then the text into `size` bytes.
// `which` is "query" (the address's parameters) or "openedName" (the demo file's name).
EM_JS(int, PageTextLength, (const char* which), {
  return lengthBytesUTF8(Module.page.text(UTF8ToString(which)));
});
EM_JS(void, PageText, (const char* which, char* text, int size), {
  stringToUTF8(Module.page.text(UTF8ToString(which)), text, size);
});
// The demo at `url` fetched into fetchedDemoPath; PageFetchDone is 0 while it comes, 1 once it
// is there and -1 when it could not be had (the page has said why, naming the address).
EM_JS(void, PageFetchDemo, (const char* url), { Module.page.fetchDemo(UTF8ToString(url)); });
EM_JS(int, PageFetchDone, (), { return Module.page.fetchDone(); });
EM_JS(double, PageAudioFrame, (), { return Module.page.audioFrame(); });
EM_JS(int, PageAudioRate, (), { return Module.page.audioRate(); });
EM_JS(void, PageAudioPush, (const float* samples, int count, double startFrame), {
  Module.page.audioPush(HEAPF32.slice(samples >> 2, (samples >> 2) + count), startFrame);
});
// `asleep`: nothing sounds or is placed to come, and the page may stop its sound (and the
// browser's audio thread with it) until it is woken; the worklet's clock stands still meanwhile.
EM_JS(void, PageAudioSleep, (int asleep), { Module.page.audioSleep(asleep !== 0); });
EM_JS(void, PageDownload, (const char* path, const char* kind), {
  Module.page.download(FS.readFile(UTF8ToString(path)), UTF8ToString(kind));
});
EM_JS(void, PageShowState, (int state), { Module.page.showState(state); });
EM_JS(void, PageRunEnded, (int mode, int exitCode), { Module.page.runEnded(mode, exitCode); });
EM_JS(void, PageFrameShown, (double frameNumber, double counts), {
  Module.page.frameShown(frameNumber, counts);
});
// A clip to save: the page's worker renders it from `demo` (a whole demo, `length` bytes) between
// the emulated instants `fromCounts` and `toCounts`.
EM_JS(void, PageSaveClip, (const char* demo, int length, double fromCounts, double toCounts), {
  Module.page.saveClip(HEAPU8.slice(demo, demo + length), fromCounts, toCounts);
});
// The clip worker's encoders have more waiting than they keep up with.
EM_JS(int, PageClipBusy, (), { return Module.page.clipBusy() ? 1 : 0; });
// The timer's lines (one a line; "" for none) and the game keys held (GameKeyBit; -1 for no
// input display), drawn by the page over the canvas.
EM_JS(void, PageOverlay, (const char* timer, int keys), {
  Module.page.overlay(UTF8ToString(timer), keys);
});
// The compact demo of a run, for the page to deflate and put in the address as a link.
EM_JS(void, PageLink, (const char* bytes, int size), {
  Module.page.link(HEAPU8.slice(bytes, bytes + size));
});
EM_JS(void, PageVerdict, (const char* line, int exitCode), {
  Module.page.verdict(UTF8ToString(line), exitCode);
});
// The best run's demo, kept by the page for the next visit.
EM_JS(void, PageKeepBest, (const char* path), {
  Module.page.keepBest(FS.readFile(UTF8ToString(path), { encoding: 'utf8' }));
});
// A line for the player, in the page's status line.
EM_JS(void, PageSay, (const char* text), { Module.page.say(UTF8ToString(text)); });
// The save in savedDemoPath is the slot's: the page keeps it in the browser's storage.
EM_JS(void, PageKeepSave, (int slot), { Module.page.keepSave(slot); });
// clang-format on

namespace {

constexpr const char* recordPath = "/tmp/orbfield.demo";
constexpr const char* screenshotPath = "/tmp/orbfield.png";
constexpr const char* wavPath = "/tmp/orbfield.wav";
// How much of the run "Save clip" keeps, as the desktop's saved clips.
constexpr int64_t pageClipSeconds = 30;

int64_t WallNs() {
  return static_cast<int64_t>(PageNowMs() * 1e6);
}

// The speaker through the page's audio worklet. The program renders ahead of what the worklet
// plays by `leadMs` at each sync point (the page is only sure to run once a display frame): to
// the tie that is the device's block, so the present instant is tied beyond it; otherwise as
// the desktop's sound. Until the worklet runs, its clock stands still at 0: the tones of the
// meantime come late to it and the tie moves them on whole, each after the one before, so the
// first key's tones are heard from the worklet's first quantum on.
//
// After `sleepAfterMs` with nothing sounding or placed to come the page's sound sleeps, and
// the browser's audio thread with it: its clock stands still as at the start, the tie follows
// it as while quiet, and the next tone wakes it as the machine hands it over, ahead of its
// instant. Each tone is then heard whole, as long after the clock starts again as it would
// have been after its instant: later only by what the browser takes to start its sound.
class PageSound {
 public:
  void AtFrame(int64_t nowCounts) {
    const double frame = PageAudioFrame();
    // No sound until the first key or click lets the page start it, nor after the browser
    // refused it.
    if (frame < 0) {
      renderer_.reset();
      tie_.reset();
      asleep_ = false;
      return;
    }
    if (!renderer_) {
      rateHz_ = PageAudioRate();
      renderer_.emplace(ToneRendererOptions{.sampleRateHz = rateHz_, .volume = 0.45f});
      tie_.emplace(rateHz_, LeadFrames(), toneStepReachSamples);
      originFrame_ = static_cast<int64_t>(frame);
    }
    const int64_t deviceSample = static_cast<int64_t>(frame) - originFrame_;
    // The worklet went on while the page stood still (a stall): what it passed is rendered and
    // dropped, so the timeline stays whole.
    for (int64_t gap = deviceSample - renderer_->SamplesRendered(); gap > 0;
         gap = deviceSample - renderer_->SamplesRendered()) {
      RenderInto(static_cast<int>(std::min<int64_t>(gap, dropBlockFrames)));
    }
    const int64_t deviceCounts = deviceSample * pitRateHz / rateHz_;
    tie_->Anchor(nowCounts, deviceCounts);
    const int64_t target = deviceSample + LeadFrames();
    const int64_t from = renderer_->SamplesRendered();
    if (target > from) {
      RenderInto(static_cast<int>(target - from));
      PageAudioPush(block_.data(), static_cast<int>(block_.size()),
                    static_cast<double>(originFrame_ + from));
    }
    if (!asleep_ && tie_->QuietFor(deviceCounts, sleepAfterMs * pitRateHz / 1000)) {
      asleep_ = true;
      PageAudioSleep(1);
    }
  }

  void AddTone(const Tone& tone) {
    if (!renderer_ || !tie_->Anchored()) return;
    if (asleep_) {
      asleep_ = false;
      PageAudioSleep(0);
    }
    renderer_->AddTone(tie_->Place(tone, renderer_->PlacedUntilCounts()));
  }

  void StopAt(int64_t counts) {
    if (!renderer_ || !tie_->Anchored()) return;
    renderer_->StopAt(tie_->PlaceStop(counts));
  }

  // The run went on at another instant: what was rendered ahead stops, and `tones` (what the
  // speaker still has to sound from `nowCounts` on) follow with the clocks tied afresh.
  void Restart(int64_t nowCounts, const Tone* tones, int count) {
    if (!renderer_) return;
    const double frame = PageAudioFrame();
    if (frame < 0) return;
    renderer_->StopAt(renderer_->PlacedUntilCounts());
    const int64_t deviceSample = static_cast<int64_t>(frame) - originFrame_;
    tie_->Retie(nowCounts, deviceSample * pitRateHz / rateHz_);
    for (int i = 0; i < count; ++i)
      renderer_->AddTone(tie_->Place(tones[i], renderer_->PlacedUntilCounts()));
  }

 private:
  static constexpr double leadMs = 40;
  static constexpr int64_t dropBlockFrames = 4096;
  static constexpr int64_t sleepAfterMs = 2000;

  int LeadFrames() const { return static_cast<int>(leadMs * 1e-3 * rateHz_); }

  void RenderInto(int frames) {
    block_.resize(static_cast<size_t>(frames));
    renderer_->Render(block_.data(), frames);
  }

  std::optional<ToneRenderer> renderer_;
  std::optional<AudioTie> tie_;
  int rateHz_ = 48000;
  int64_t originFrame_ = 0;
  bool asleep_ = false;
  std::vector<float> block_;
};

// What the page adds to a run beyond the game: the watch that times it, its demo as it is made,
// the best run to time it against and the demo it plays back.
struct RunExtras {
  RunWatch* watch = nullptr;
  DemoRecorder* recorder = nullptr;
  const RunStudy* best = nullptr;
  BestKeeper* keeper = nullptr;
  std::string playback;  // the demo's file or link being watched
};
// How far the rewind goes back a step, how often again while held, and how long the machine
// stands still after a journey: as on the desktop.
constexpr int64_t rewindStepCounts = 2 * pitRateHz;
constexpr double rewindRepeatMs = 300, journeyHoldMs = 1000;

class PageHost : public Host {
 public:
  explicit PageHost(TimeTravel& travel) : travel_(travel) {}

  // A new run: `mode` says whether the user's keys are the game's and whether to keep time.
  void Begin(Mode mode, const RunExtras& extras = {}) {
    mode_ = mode;
    extras_ = extras;
    next_.reset();
    paused_ = false;
    tookOver_ = false;
    rewindHeld_ = false;
    gameKeys_.Clear();
    lastYieldNs_ = WallNs();
    PageShowState(static_cast<int>(mode));
  }

  void ShowOverPicture(bool timer, bool keys) {
    showTimer_ = timer;
    showKeys_ = keys;
  }
  // The demo watched was taken over: the run is the player's, to be saved as a demo at its end.
  bool tookOver() const { return tookOver_; }

  void Frame(int64_t frameNumber) override {
    if (mode_ == Mode::timedemo || mode_ == Mode::verify) return TimedemoFrame(frameNumber);
    // The clip worker's run waits for its encoders, so that no queue of pictures builds up.
    if (mode_ == Mode::clip) {
      while (PageClipBusy())
        PageWaitFrame(0);
      return;
    }
    if (std::optional<Arrival> arrival = travel_.TakeArrival()) Arrived(*arrival);
    KeepBest();
    UpdateOverlay();
    const int64_t nowCounts = NowCounts();
    if (frameNumber == 1) pacer_.Rebase(WallNs(), nowCounts);
    const PaceStep step = pacer_.AtFrame(nowCounts, WallNs());
    if (step.sleepUntilNs != 0) {
      PageWaitFrame(static_cast<double>(step.sleepUntilNs) * 1e-6);
      lastYieldNs_ = WallNs();
    } else if (WallNs() - lastYieldNs_ > yieldAfterNs) {
      // Catching up never holds the page for long: its events and drawing wait meanwhile.
      PageYield();
      lastYieldNs_ = WallNs();
    }
    sound_.AtFrame(nowCounts);
    if (step.present) Present();
    PageFrameShown(static_cast<double>(frameNumber), static_cast<double>(nowCounts));
    TakeInput();
    if (!holdLine_.empty()) Hold(std::exchange(holdLine_, ""));
    if (paused_) Pause();
  }

  // The page puts its keys in at frames, never as a PollKey call starts, so it needs no call
  // there: the default, every call, cost a call out through JavaScript at each of the game's
  // thousands of polls a second.
  PollKeyDue NextPollKeyStarting() const override {
    return {std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::max()};
  }

  void Event(const DeviceEvent& event) override {
    if (event.kind == DeviceEvent::Kind::toneQueued) {
      sound_.AddTone({event.startCounts, event.endCounts, event.divisor});
    } else if (event.kind == DeviceEvent::Kind::tonesStopped) {
      sound_.StopAt(event.nowCounts);
    } else if (event.kind == DeviceEvent::Kind::keyAccepted) {
      gameKeys_.Event(event.input, static_cast<int64_t>(PageNowMs()));
    }
  }

  // After a run: the next one the user asked for, waiting for a key, click or command when the
  // run ended by itself.
  Mode Next() {
    if (next_) return *next_;
    PageShowState(stateEnded);
    while (!next_) {
      PageWaitFrame(0);
      TakeInput(/*ended=*/true);
    }
    return *next_;
  }

  // Shows the screen as the run left it (a timedemo draws nothing while it runs).
  void ShowLast() { Present(); }

 private:
  static constexpr int64_t yieldAfterNs = 30'000'000;

  bool Accepting() const {
    return !paused_ && !holding_ && mode_ != Mode::playback && mode_ != Mode::timedemo &&
           mode_ != Mode::verify;
  }

  // The clock is read at every eighth sync point only: each reading is a call out through
  // JavaScript, and eight sync points go by in well under a millisecond at a timedemo's pace.
  void TimedemoFrame(int64_t frameNumber) {
    if (frameNumber % 8 == 0 && WallNs() - lastYieldNs_ > yieldAfterNs) {
      PageYield();
      lastYieldNs_ = WallNs();
      TakeInput();
    }
  }

  // The canvas takes the rectangle that holds every changed one: what the browser composites
  // again is that rectangle, so a picture of a few moving things costs a few small areas'
  // worth, not whole rows.
  void Present() {
    const std::vector<PictureRect>& changed = frame_.Convert();
    if (changed.empty()) return;
    PictureRect box = changed.front();
    for (const PictureRect& r : changed) {
      const int right = std::max(box.x + box.w, r.x + r.w),
                bottom = std::max(box.y + box.h, r.y + r.h);
      box.x = std::min(box.x, r.x);
      box.y = std::min(box.y, r.y);
      box.w = right - box.x;
      box.h = bottom - box.y;
    }
    constexpr int rowBytes = screenWidth * sizeof(uint32_t);
    PagePresent(reinterpret_cast<const uint8_t*>(frame_.Pixels()), box.y * rowBytes,
                (box.y + box.h) * rowBytes, box.x, box.y, box.w, box.h);
  }

  // Takes what the page queued since the last sync point. `ended`: the program is over and
  // only a way to start again counts.
  void TakeInput(bool ended = false) {
    std::array<int32_t, 2> fields{};
    std::array<char, 32> code{};
    for (;;) {
      const auto kind = static_cast<Input>(PageNextInput(fields.data(), code.data(), code.size()));
      if (kind == Input::none) return;
      if (ended) {
        const bool pressed = kind == Input::keyDown ||
                             ((kind == Input::touch || kind == Input::padButton) && fields[1] != 0);
        if (pressed) {
          next_ = Mode::play;
        } else if (kind == Input::command) {
          Act(static_cast<Command>(fields[0]), fields, true);
        }
        continue;
      }
      switch (kind) {
        case Input::keyDown:
          KeyDown(UsageOfDomCode(code.data()), fields[0]);
          break;
        case Input::keyUp:
          keys_.Release(UsageOfDomCode(code.data()), NowCounts());
          break;
        case Input::releaseAll:
          ReleaseEverything();
          break;
        case Input::padButton:
        case Input::touch:
          pad_.Set(kind == Input::touch ? PadSource::touch : PadSource::buttons,
                   static_cast<PadControl>(fields[0] % padControls), fields[1] != 0, Accepting(),
                   NowCounts());
          break;
        case Input::padStick:
          pad_.Stick(fields[0], fields[1], Accepting(), NowCounts());
          break;
        case Input::command:
          Act(static_cast<Command>(fields[0]), fields, false);
          break;
        case Input::none:
          break;
      }
    }
  }

  void KeyDown(uint16_t usage, int modifiers) {
    if (!Accepting()) return;
    keys_.Press(usage, ModifiersOfMask(modifiers), NowCounts());
  }

  void ReleaseEverything() {
    keys_.ReleaseAll(NowCounts());
    pad_.ReleaseAll(NowCounts());
  }

  // A command of the page's buttons. One that starts another run ends this one here: the
  // session completes the demo being recorded and the page goes on with the next run.
  // `fields[1]`: a setting's new value, a slot, or whether a key went down.
  void Act(Command command, const std::array<int32_t, 2>& fields, bool ended) {
    const bool on = fields[1] != 0;
    switch (command) {
      case Command::screenshot: {
        std::string error;
        if (WriteScreenPng(screenshotPath, &error)) {
          PageDownload(screenshotPath, "png");
        } else {
          std::fprintf(stderr, "screenshot not saved: %s\n", error.c_str());
        }
        return;
      }
      case Command::pause:
        if (ended) return;
        paused_ = !paused_;
        if (paused_) ReleaseEverything();
        return;
      case Command::record:
        return StartNext(Mode::record, ended);
      case Command::stop:
        if (mode_ == Mode::record || mode_ == Mode::playback) StartNext(Mode::play, ended);
        return;
      case Command::playback:
        return StartNext(Mode::playback, ended);
      case Command::restart:
        return StartNext(Mode::play, ended);
      case Command::contrast:
        frame_.SetHighContrast(on);
        Present();  // at once, even while paused or ended
        return;
      case Command::latch:
        keys_.SetLatched(on, NowCounts());
        return;
      case Command::clip:
        if (!ended) SaveClip();
        return;
      case Command::copyLink:
        return CopyLink(ended);
      case Command::show:
        return ShowOverPicture((fields[1] & 1) != 0, (fields[1] & 2) != 0);
      case Command::rewind:
        rewindHeld_ = fields[1] != 0 && !ended;
        if (rewindHeld_) StepBack();
        return;
      case Command::save:
        if (!ended) Save(fields[1]);
        return;
      case Command::load:
        if (!ended) Load(fields[1]);
        return;
      case Command::takeOver:
        if (!ended) TakeOver();
        return;
    }
  }

  // The demo being watched whole, the run being played so far, or the last run whole once it
  // ended: the page deflates it into the address.
  void CopyLink(bool ended) {
    Demo demo;
    std::string error;
    if (mode_ == Mode::playback && !tookOver_) {
      if (!LoadDemoOrLink(extras_.playback, &demo, &error)) return;
    } else if (extras_.recorder == nullptr || !extras_.recorder->started()) {
      return;
    } else {
      demo = ended ? extras_.recorder->demo() : RunSoFar(*extras_.recorder);
    }
    const std::string bytes = EncodeDemoBinary(demo);
    PageLink(bytes.data(), static_cast<int>(bytes.size()));
  }

  // The timer and the input display as they stand, handed to the page when they change.
  void UpdateOverlay() {
    std::string timer;
    if (showTimer_ && extras_.watch != nullptr) {
      for (const std::string& line :
           TimerLines(extras_.watch->currentGame(), NowCounts(), extras_.best)) {
        timer += (timer.empty() ? "" : "\n") + line;
      }
    }
    const int keys = showKeys_ ? gameKeys_.Shown(static_cast<int64_t>(PageNowMs())) : -1;
    if (timer == shownTimer_ && keys == shownKeys_) return;
    shownTimer_ = timer;
    shownKeys_ = keys;
    PageOverlay(timer.c_str(), keys);
  }

  // The first game's end, kept as the page's best run when it beats it.
  void KeepBest() {
    if (extras_.keeper == nullptr || extras_.watch == nullptr || mode_ == Mode::playback) return;
    const std::string said = extras_.keeper->AtFrame(*extras_.watch, *extras_.recorder);
    if (said.empty()) return;
    std::printf("%s\n", said.c_str());
    if (extras_.keeper->kept()) PageKeepBest(bestPath);
  }

  // The last seconds of the run, rendered by the page's worker from a demo of the run so far
  // (a demo being watched is recorded as it plays too, a link's included), while play goes on.
  void SaveClip() {
    if (mode_ == Mode::timedemo || mode_ == Mode::verify) return;
    const int64_t now = NowCounts();
    const int64_t from = std::max<int64_t>(0, now - pageClipSeconds * pitRateHz);
    std::string demo, error;
    const bool taken = DemoOfRunSoFar(&demo, &error);
    if (!taken) {
      std::fprintf(stderr, "clip not saved: %s\n", error.c_str());
      return;
    }
    PageSaveClip(demo.data(), static_cast<int>(demo.size()), static_cast<double>(from),
                 static_cast<double>(now));
  }

  // ---- Time travel, as the desktop's (hosts/sdl/travel.cpp) ----

  void StepBack() {
    ReleaseEverything();
    travel_.RewindTo(NowCounts() - rewindStepCounts);
    PageSay("at the start of the run: nothing to rewind");
  }

  void Save(int slot) {
    std::string error;
    if (!travel_.WriteSoFar(savedDemoPath, &error)) {
      PageSay(("not saved: " + error).c_str());
      return;
    }
    PageKeepSave(slot);
    PageSay(
        ("saved in slot " + std::to_string(slot) + " at " + RunInstantText(NowCounts())).c_str());
  }

  void Load(int slot) {
    Demo demo;
    std::string why;
    if (LoadDemo(loadDemoPath, &demo, &why)) {
      demo.fileName = "slot " + std::to_string(slot);
      loadingSlot_ = slot;
      ReleaseEverything();
      travel_.Load(demo, &why);
    }
    PageSay(("slot " + std::to_string(slot) + " not loaded: " + why).c_str());
  }

  void TakeOver() {
    if (!travel_.TakeOver()) {
      PageSay("nothing to take over: no demo is being played back");
      return;
    }
    tookOver_ = true;
    mode_ = Mode::record;
    PageShowState(static_cast<int>(mode_));
    // Held at the sync point, after the input: nothing that takes input ever waits itself.
    holdLine_ = "your keys from " + RunInstantText(NowCounts()) + ": the demo goes on as your game";
  }

  // A journey arrived: the replay's picture is shown and the machine stands still a moment,
  // saying where the run now is, before the keys count again.
  void Arrived(const Arrival& arrival) {
    sound_.Restart(NowCounts(), nullptr, 0);
    const std::string at = RunInstantText(arrival.counts);
    switch (arrival.why) {
      case Arrival::Why::load:
        return Hold("slot " + std::to_string(loadingSlot_) + " loaded: " + at);
      case Arrival::Why::loadRefused:
        std::fprintf(stderr, "%s\n", arrival.refusal.c_str());
        return Hold("slot " + std::to_string(loadingSlot_) +
                    " plays otherwise in this version: not loaded");
      default:
        return Hold("rewound to " + at);
    }
  }

  void Hold(const std::string& line) {
    Present();
    PageFrameShown(static_cast<double>(machine.frameNumber), static_cast<double>(NowCounts()));
    PageSay(line.c_str());
    holding_ = true;
    const double fromMs = PageNowMs();
    for (;;) {
      const double nowMs = PageNowMs();
      if (rewindHeld_ && nowMs >= fromMs + rewindRepeatMs) StepBack();
      if (!rewindHeld_ && nowMs >= fromMs + journeyHoldMs) break;
      PageWaitFrame(0);
      TakeInput();
    }
    holding_ = false;
    pacer_.Rebase(WallNs(), NowCounts());
    const SpeakerTones tones = TonesFrom(NowCounts());
    sound_.Restart(NowCounts(), tones.tones.data(), tones.count);
  }

  void StartNext(Mode mode, bool ended) {
    next_ = mode;
    if (!ended) throw SessionStop{exitOk};
  }

  // The whole machine stops: no emulated time passes, so nothing the game does can tell.
  void Pause() {
    Present();  // the page shows the machine as it stopped, even a frame skipped as late
    PageShowState(statePaused);
    while (paused_) {
      PageWaitFrame(0);
      TakeInput();
    }
    PageShowState(static_cast<int>(mode_));
    pacer_.Rebase(WallNs(), NowCounts());
  }

  TimeTravel& travel_;
  Mode mode_ = Mode::play;
  RunExtras extras_;
  bool showTimer_ = false;
  bool showKeys_ = false;
  std::string shownTimer_;
  int shownKeys_ = -1;
  HeldGameKeys gameKeys_;
  std::optional<Mode> next_;
  bool paused_ = false;
  bool holding_ = false;  // after a journey: the keys do not count yet
  bool rewindHeld_ = false;
  bool tookOver_ = false;
  int loadingSlot_ = 0;
  std::string holdLine_;  // a hold asked for while the input was taken
  int64_t lastYieldNs_ = 0;
  Pacer pacer_{0, 0};
  FrameConverter frame_{PixelOrder::rgbaBytes};
  PageSound sound_;
  HeldKeys keys_;
  PadKeys pad_;
};

// Read whole, however long: a query cut short would leave its later parameters unchecked.
std::string TextOfPage(const char* which) {
  std::string text(static_cast<size_t>(PageTextLength(which)) + 1, '\0');
  PageText(which, text.data(), static_cast<int>(text.size()));
  text.pop_back();
  return text;
}

// What page.js asks the program in its event handlers, while the program waits at a sync
// point: none of it ever waits itself.
std::array<char, 32> askedCode{};

// The link the address brought, if any: the page's script put it in the file system.
std::string AddressLink() {
  std::string text, error;
  if (!ReadTextFile(linkPath, &text, &error, "a link") || !IsLinkText(text)) return "";
  return text;
}

// The page's best run, replayed by a session of its own: none when there is none or it does
// not replay as a straight arrival.
std::optional<RunStudy> PageBest() {
  std::string text, error;
  if (!ReadTextFile(bestPath, &text, &error, "a demo")) return std::nullopt;
  RunStudy study;
  if (!StudyRun(bestPath, maxTimeRange.max, &study, &error) || !FitForBest(study)) {
    std::fprintf(stderr, "the best run kept by this page is left aside: %s\n", error.c_str());
    return std::nullopt;
  }
  return study;
}

// The clip worker's one run: the demo it was handed, played back into the clip.
int RunClip(const PageOptions& page) {
  TimeTravel unused;  // the clip worker never travels
  PageHost host(unused);
  SessionOptions options = page.session;
  options.playbackFile = clipDemoPath;
  options.clip.fromCounts = page.clipFromCounts;
  options.clip.toCounts = page.clipToCounts;
  options.clip.scale = pageClipScale;
  if (page.clip == "gif") {
    options.clip.path = clipGifPath;
  } else {
    options.clip.encoder = OpenPageClip;
  }
  host.Begin(Mode::clip);
  const int code = RunSession(host, options);
  PageRunEnded(static_cast<int>(Mode::clip), code);
  return code;
}

}  // namespace

extern "C" {

// Where page.js writes the KeyboardEvent.code it asks PageHotkeyOf about, NUL-terminated.
EMSCRIPTEN_KEEPALIVE char* PageAskedCode() {
  return askedCode.data();
}

// The hotkey (a HostHotkey) that the key at PageAskedCode is with the modifiers of `mask`.
EMSCRIPTEN_KEEPALIVE int PageHotkeyOf(int mask) {
  askedCode.back() = '\0';
  return static_cast<int>(HotkeyOf(UsageOfDomCode(askedCode.data()), ModifiersOfMask(mask)));
}

// The picture's width and height in a room of `roomW` x `roomH` device pixels, fitted (`fit`
// 1) or in whole multiples (0), as fit.h has it for the window too.
EMSCRIPTEN_KEEPALIVE int PagePictureWidth(double roomW, double roomH, int fit) {
  return PictureSizeIn(static_cast<int>(roomW), static_cast<int>(roomH),
                       fit ? Scaling::fit : Scaling::pixelPerfect)
      .w;
}
EMSCRIPTEN_KEEPALIVE int PagePictureHeight(double roomW, double roomH, int fit) {
  return PictureSizeIn(static_cast<int>(roomW), static_cast<int>(roomH),
                       fit ? Scaling::fit : Scaling::pixelPerfect)
      .h;
}

}  // extern "C"

int RunPage() {
  // The folder of the demos page.js hands over; it writes the fetched one in at PageStart.
  const std::string demos = fetchedDemoPath;
  mkdir(demos.substr(0, demos.rfind('/')).c_str(), 0755);
  const std::string data = bestPath;
  mkdir(data.substr(0, data.rfind('/')).c_str(), 0755);
  PageStart(PageProtocolJson().c_str());
  PageOptions page;
  std::string error;
  if (!ParsePageQuery(TextOfPage("query"), &page, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    PageRunEnded(0, exitUsage);
    return exitUsage;
  }
  if (!page.clip.empty()) return RunClip(page);
  TimeTravel travel;
  PageHost host(travel);
  host.ShowOverPicture(page.timer, page.inputDisplay);
  const std::string link = AddressLink();
  std::optional<RunStudy> best = PageBest();
  Mode mode = !link.empty()               ? Mode::verify
              : !page.timedemoUrl.empty() ? Mode::timedemo
              : !page.playbackUrl.empty() ? Mode::playback
                                          : Mode::play;
  std::string playbackPath = !link.empty() ? link : fetchedDemoPath;
  // The lines about a demo name it as the player gave it: its address, or its file's name.
  std::string playbackName = !page.timedemoUrl.empty() ? page.timedemoUrl : page.playbackUrl;
  if (mode == Mode::playback || mode == Mode::timedemo) {
    PageFetchDemo(playbackName.c_str());
    while (PageFetchDone() == 0)
      PageWaitFrame(0);
    // Not had: the page said why; a key plays on without it.
    if (PageFetchDone() < 0) {
      PageRunEnded(static_cast<int>(mode), exitUsage);
      mode = host.Next();
    }
  }
  for (;;) {
    SessionOptions options = page.session;
    options.defaultStart = DefaultStart::localTime;
    if (mode == Mode::record) options.recordFile = recordPath;
    const bool watching = mode == Mode::playback || mode == Mode::timedemo || mode == Mode::verify;
    if (watching) {
      options.playbackFile = playbackPath;
      // A link's lines call it "link".
      if (mode != Mode::verify) options.playbackName = playbackName;
    }
    if (page.wav) options.wavFile = wavPath;
    // Every run but a timedemo's is made into a demo, for its link, its best, time travel and a
    // clip of its last seconds.
    RunWatch watch;
    DemoRecorder recorder;
    PlaybackReport report;
    BestKeeper keeper(bestPath, best ? &*best : nullptr);
    RunExtras extras{.watch = &watch, .playback = playbackPath};
    if (mode != Mode::timedemo && mode != Mode::verify) {
      options.recorder = extras.recorder = &recorder;
      options.travel = &travel;
      extras.keeper = &keeper;
    }
    if (ComparableRun(page.session.speed, Typematic{}) && best) extras.best = &*best;
    options.report = &report;
    host.Begin(mode, extras);
    // A timedemo measures the run alone: nothing watches it.
    WatchedHost watched(host, watch);
    Host& runHost = mode == Mode::timedemo ? static_cast<Host&>(host) : watched;
    const double startedMs = PageNowMs();
    const int code = RunSession(runHost, options);
    const double wallSeconds = (PageNowMs() - startedMs) * 1e-3;
    if (mode == Mode::timedemo) {
      host.ShowLast();
      if (code != exitUsage)
        std::printf("%s\n", TimedemoFigures(page.timedemoUrl, wallSeconds).c_str());
    }
    if (mode == Mode::verify) {
      watch.RunStopped(NowCounts());
      Demo demo;
      if (!LoadDemoOrLink(playbackPath, &demo, &error)) {
        // Nothing to watch: the page plays on as it would with no link.
        PageVerdict(error.c_str(), code);
        mode = Mode::play;
        continue;
      }
      const Verdict verdict =
          VerdictOf(demo, watch, report.checkpointsMatched, report.difference, code);
      PageVerdict(VerdictLine(verdict).c_str(), code);
      // Then watched, with the chance to take it over.
      mode = Mode::playback;
      continue;
    }
    if (host.tookOver()) {
      // A demo taken over goes on as a recorded run, whose demo is the log's.
      if (WriteWholeFile(recordPath, DemoText(recorder.demo()), &error)) {
        PageDownload(recordPath, "demo");
      } else {
        std::fprintf(stderr, "the demo is not saved: %s\n", error.c_str());
      }
    } else if (mode == Mode::record) {
      PageDownload(recordPath, "demo");
    }
    if (page.wav) PageDownload(wavPath, "wav");
    PageRunEnded(static_cast<int>(mode), code);
    mode = host.Next();
    // Replayed by a session of its own once the last run's screen is no longer wanted.
    if (keeper.kept()) best = PageBest();
    // A demo opened on the page is watched from its own file; the fetched one stays.
    if (mode == Mode::playback) {
      playbackPath = openedDemoPath;
      playbackName = TextOfPage("openedName");
    }
  }
}
