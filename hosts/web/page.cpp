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
#include <vector>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/timing.h"
#include "hosts/web/dom_codes.h"
#include "hosts/web/page_clip.h"
#include "hosts/web/page_options.h"
#include "hosts/web/page_protocol.h"
#include "session/capture/png.h"
#include "session/display/fit.h"
#include "session/display/frame.h"
#include "session/display/pacing.h"
#include "session/exit_codes.h"
#include "session/input/held_keys.h"
#include "session/input/hotkeys.h"
#include "session/input/pad_keys.h"
#include "session/session.h"
#include "session/sound/audio_tie.h"
#include "session/sound/tone_renderer.h"
#include "session/text_file.h"
#include "session/timedemo.h"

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
EM_JS(int, PageQuery, (char* text, int size), {
  const query = Module.page.query();
  stringToUTF8(query, text, size);
  return Math.min(lengthBytesUTF8(query), size - 1);
});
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
// clang-format on

namespace {

constexpr const char* recordPath = "/tmp/orbfield.demo";
constexpr const char* screenshotPath = "/tmp/orbfield.png";
constexpr const char* wavPath = "/tmp/orbfield.wav";
// Every run played on the page is recorded here too, never handed over: a clip is rendered
// from it.
constexpr const char* runPath = "/tmp/run.demo";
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

class PageHost : public Host {
 public:
  // A new run: `mode` says whether the user's keys are the game's and whether to keep time.
  void Begin(Mode mode, const std::string& playbackPath = "") {
    mode_ = mode;
    playbackPath_ = playbackPath;
    next_.reset();
    paused_ = false;
    lastYieldNs_ = WallNs();
    PageShowState(static_cast<int>(mode));
  }

  void Frame(int64_t frameNumber) override {
    if (mode_ == Mode::timedemo) return TimedemoFrame(frameNumber);
    // The clip worker's run waits for its encoders, so that no queue of pictures builds up.
    if (mode_ == Mode::clip) {
      while (PageClipBusy())
        PageWaitFrame(0);
      return;
    }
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

  bool Accepting() const { return !paused_ && mode_ != Mode::playback && mode_ != Mode::timedemo; }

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
          Act(static_cast<Command>(fields[0]), true);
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
          Act(static_cast<Command>(fields[0]), false);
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
  void Act(Command command, bool ended) {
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
      case Command::clip:
        if (!ended) SaveClip();
        return;
    }
  }

  // The last seconds of the run, rendered by the page's worker from a demo of the run so far,
  // or of the demo being watched up to here, while play goes on.
  void SaveClip() {
    if (mode_ == Mode::timedemo) return;
    const int64_t now = NowCounts();
    const int64_t from = std::max<int64_t>(0, now - pageClipSeconds * pitRateHz);
    std::string demo, error;
    const bool taken = mode_ == Mode::playback ? ReadTextFile(playbackPath_, &demo, &error)
                                               : DemoOfRunSoFar(&demo, &error);
    if (!taken) {
      std::fprintf(stderr, "clip not saved: %s\n", error.c_str());
      return;
    }
    PageSaveClip(demo.data(), static_cast<int>(demo.size()), static_cast<double>(from),
                 static_cast<double>(now));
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

  Mode mode_ = Mode::play;
  std::string playbackPath_;
  std::optional<Mode> next_;
  bool paused_ = false;
  int64_t lastYieldNs_ = 0;
  Pacer pacer_{0, 0};
  FrameConverter frame_{PixelOrder::rgbaBytes};
  PageSound sound_;
  HeldKeys keys_;
  PadKeys pad_;
};

std::string QueryText() {
  std::string text(4096, '\0');
  const int length = PageQuery(text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(length > 0 ? length : 0));
  return text;
}

// What page.js asks the program in its event handlers, while the program waits at a sync
// point: none of it ever waits itself.
std::array<char, 32> askedCode{};

// The clip worker's one run: the demo it was handed, played back into the clip.
int RunClip(const PageOptions& page) {
  PageHost host;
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

// The largest whole scale of the picture that fits `roomW` x `roomH` device pixels, or 0.
EMSCRIPTEN_KEEPALIVE int PageWholeScale(double roomW, double roomH) {
  return WholeScaleThatFits(static_cast<int>(roomW), static_cast<int>(roomH));
}

}  // extern "C"

int RunPage() {
  // The folder of the demos page.js hands over; it writes the fetched one in at PageStart.
  const std::string demos = fetchedDemoPath;
  mkdir(demos.substr(0, demos.rfind('/')).c_str(), 0755);
  PageStart(PageProtocolJson().c_str());
  PageOptions page;
  std::string error;
  if (!ParsePageQuery(QueryText(), &page, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    PageRunEnded(0, exitUsage);
    return exitUsage;
  }
  if (!page.clip.empty()) return RunClip(page);
  PageHost host;
  Mode mode = !page.timedemoUrl.empty()   ? Mode::timedemo
              : !page.playbackUrl.empty() ? Mode::playback
                                          : Mode::play;
  const char* playbackPath = fetchedDemoPath;
  for (;;) {
    SessionOptions options = page.session;
    options.defaultStart = DefaultStart::localTime;
    if (mode == Mode::record) options.recordFile = recordPath;
    if (mode == Mode::play) options.recordFile = runPath;
    if (mode == Mode::playback || mode == Mode::timedemo) options.playbackFile = playbackPath;
    if (page.wav) options.wavFile = wavPath;
    host.Begin(mode, playbackPath);
    const double startedMs = PageNowMs();
    const int code = RunSession(host, options);
    const double wallSeconds = (PageNowMs() - startedMs) * 1e-3;
    if (mode == Mode::timedemo) {
      host.ShowLast();
      if (code != exitUsage)
        std::printf("%s\n", TimedemoFigures(page.timedemoUrl, wallSeconds).c_str());
    }
    if (mode == Mode::record) PageDownload(recordPath, "demo");
    if (page.wav) PageDownload(wavPath, "wav");
    PageRunEnded(static_cast<int>(mode), code);
    mode = host.Next();
    // A demo opened on the page is watched from its own file; the fetched one stays.
    if (mode == Mode::playback) playbackPath = openedDemoPath;
  }
}
