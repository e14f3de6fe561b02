// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop host: the emulated screen in a window, its speaker on the sound device, the
// keyboard and a gamepad as the PC's keyboard, and the emulated clock held level with the wall
// clock by sleeping at each 60 Hz sync point.
#include "hosts/sdl/desktop.h"

#include <SDL.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"
#include "hosts/sdl/audio.h"
#include "hosts/sdl/background_clip.h"
#include "hosts/sdl/display_loss.h"
#include "hosts/sdl/folders.h"
#include "hosts/sdl/frame_stats.h"
#include "hosts/sdl/help_overlay.h"
#include "hosts/sdl/input.h"
#include "hosts/sdl/messages.h"
#include "hosts/sdl/overlay.h"
#include "hosts/sdl/practice.h"
#include "hosts/sdl/quiet.h"
#include "hosts/sdl/settings_file.h"
#include "hosts/sdl/travel.h"
#include "hosts/sdl/window.h"
#include "session/best_run.h"
#include "session/capture/png.h"
#include "session/display/pacing.h"
#include "session/exit_codes.h"
#include "session/input/game_keys.h"
#include "session/input/help_text.h"
#include "session/link.h"
#include "session/platform/os.h"
#include "session/run_watch.h"
#include "session/settings.h"
#include "session/sound/tone_renderer.h"
#include "session/text_file.h"
#include "session/time_travel.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) {
  interrupted = 1;
}

// A signal that is not a stop sleeps again for the rest.
void SleepUntil(int64_t wallNs) {
  while (!SleepUntilNs(wallNs)) {
    if (interrupted) return;
  }
}

int64_t WallMs() {
  return static_cast<int64_t>(SDL_GetTicks64());
}

constexpr const char* displayWentAway =
    "orbfield: the display went away (its X server or Wayland compositor ended); the run ends "
    "with its files completed\n";

// What the sound hotkeys say with no sound device. They change nothing then: a volume or a mute
// that nobody heard would be kept for the next run, which might have sound.
constexpr const char* noSound = "no sound device: playing silently";

// "Pause or Ctrl+Alt+P", "F1": the keys of a hotkey as a line tells them.
std::string KeysSaid(const HotkeyBindings& hotkeys, HostHotkey hotkey) {
  std::string said;
  const std::vector<KeyCombo> keys = hotkeys.KeysOf(hotkey);
  for (size_t i = 0; i < keys.size(); ++i)
    said += (i == 0 ? "" : " or ") + KeyComboName(keys[i]);
  return said;
}

std::string VolumeText(int volumePct, bool muted) {
  return "volume " + std::to_string(volumePct) + " %" + (muted ? " (sound off)" : "");
}

bool FrameStatsWanted() {
  return std::getenv("ORBFIELD_FRAME_STATS") != nullptr;
}

// The sound's shared tables, computed on a thread of their own while the window opens rather
// than after it, on the way to the first frame.
class ToneTablesBuilt {
 public:
  ToneTablesBuilt()
      : thread_(SDL_CreateThread(
            [](void*) {
              BuildToneTables();
              return 0;
            },
            "orbfield tables", nullptr)) {}
  ~ToneTablesBuilt() { Wait(); }
  ToneTablesBuilt(const ToneTablesBuilt&) = delete;
  ToneTablesBuilt& operator=(const ToneTablesBuilt&) = delete;

  // Without a thread, the sound builds them itself when it opens.
  void Wait() {
    if (thread_ != nullptr) SDL_WaitThread(thread_, nullptr);
    thread_ = nullptr;
  }

 private:
  SDL_Thread* thread_;
};

// What the desktop adds to a run beyond the game: the watch that times it, the demo being made
// of it (none while one is watched), the best run to time it against and where a better one is
// kept, and what is drawn over the picture.
struct RunExtras {
  RunWatch* watch = nullptr;
  DemoRecorder* recorder = nullptr;
  const RunStudy* best = nullptr;
  std::string bestPath;  // "" where there is no data folder
  Overlay* overlay = nullptr;
};

class DesktopHost : public Host {
 public:
  // `playbackFile`: the demo being played back, if any; the player's keys are then not the
  // game's.
  // `firstRun`: no settings file was there, so the player has been told nothing yet.
  DesktopHost(DesktopWindow& window, Audio& audio, MessageBand& messages,
              const DesktopSettings& settings, const std::string& playbackFile,
              const RunExtras& extras, TimeTravel& travel, bool firstRun)
      : window_(window),
        audio_(audio),
        messages_(messages),
        settings_(settings),
        input_(!playbackFile.empty(), settings.keys, settings.hotkeys, settings.latchKeys),
        inputFromDemo_(!playbackFile.empty()),
        playbackFile_(IsLinkText(playbackFile) ? std::string("a link") : playbackFile),
        volumePct_(settings.volumePct),
        pacer_(0, 0),
        extras_(extras),
        practice_(extras.recorder != nullptr ? &extras.recorder->marks() : nullptr),
        showTimer_(settings.timer),
        showKeys_(settings.inputDisplay),
        showGhost_(settings.ghost),
        travel_(travel),
        journeys_(travel, settings.goOn, SavesFolderHere()) {
    if (extras_.recorder != nullptr) keeper_.emplace(extras_.bestPath, extras_.best);
    if (FrameStatsWanted()) stats_.emplace();
    SayAtStart(firstRun);
    // A demo played back is not a start to go on from.
    if (!inputFromDemo_ && journeys_.FindKeptRun()) {
      offer_ = journeys_.Offer();
      if (!offer_.empty()) messages_.Hold(offer_);
    }
    const char* wanted = std::getenv("ORBFIELD_FRAME_STATS");
    logShown_ = wanted != nullptr && std::strcmp(wanted, "shown") == 0;
  }

  // The window's own settings as they stand, to keep for the next run.
  WindowSettings WindowSettingsNow() const {
    return {.scale = window_.ScaleToKeep(),
            .fullscreen = window_.Fullscreen(),
            .scaling = window_.ScalingChosen(),
            .highContrast = window_.HighContrast(),
            .volumePct = volumePct_,
            // Without a sound device nothing could change it.
            .mute = audio_.IsOpen() ? audio_.Muted() : settings_.mute,
            .timer = showTimer_,
            .inputDisplay = showKeys_,
            .ghost = showGhost_};
  }

  // The frame just computed is shown at once; then the host sleeps until the input for the next
  // one is due to be read, which is as late as the frame's measured cost allows.
  void Frame(int64_t frameNumber) override {
    if (std::optional<Arrival> arrival = travel_.TakeArrival()) Arrived(*arrival);
    if (journeys_.goOnAtStart() && !wentOnAtStart_) {
      wentOnAtStart_ = true;
      Say(journeys_.GoOn());  // said only when it could not
    }
    // The offer of the kept game lapses with the first key of a new one.
    if (!offer_.empty() && travel_.hasKeys()) {
      offer_.clear();
      messages_.Release();
    }
    const int64_t nowCounts = NowCounts();
    const int64_t arrivedNs = MonotonicNs();
    if (frameNumber == 1) pacer_.Rebase(arrivedNs, nowCounts);
    KeepBestIfBeaten();
    UpdateOverlay(nowCounts);
    const PaceStep step = pacer_.AtFrame(nowCounts, arrivedNs, frameCost_.LeadNs());
    if (step.present) {
      const bool drew = window_.Present();
      const int64_t shownNs = MonotonicNs();
      if (readFromNs_ != 0 && !step.rebased) frameCost_.Add(shownNs - readFromNs_);
      if (drew && logShown_) {
        std::fprintf(stderr, "orbfield: frame %lld shown at %lld ns\n",
                     static_cast<long long>(frameNumber), static_cast<long long>(shownNs));
      }
    }
    if (step.sleepUntilNs != 0) SleepUntil(step.sleepUntilNs);
    const int64_t wallNs = MonotonicNs();
    if (stats_) {
      if (lastWakeNs_ != 0 && !step.rebased) stats_->Interval(wallNs - lastWakeNs_);
      if (step.sleepUntilNs != 0) stats_->Lateness(wallNs - step.sleepUntilNs);
      lastWakeNs_ = wallNs;
    }
    NoteSoundLost();
    if (!soundLost_) audio_.Anchor(sound_.SoundOf(nowCounts), wallNs);
    readFromNs_ = step.sleepUntilNs != 0 ? step.sleepUntilNs : wallNs;
    PollEvents();
    SayIfTheClipEnded();
    if (paused_) Pause();
  }

  void Event(const DeviceEvent& event) override {
    if (soundLost_) return;
    if (event.kind == DeviceEvent::Kind::toneQueued) {
      audio_.AddTone(
          {sound_.SoundOf(event.startCounts), sound_.SoundOf(event.endCounts), event.divisor});
    } else if (event.kind == DeviceEvent::Kind::tonesStopped) {
      audio_.StopAt(sound_.SoundOf(event.nowCounts));
    } else if (event.kind == DeviceEvent::Kind::keyAccepted) {
      held_.Event(event.input, WallMs());
    }
  }

  // A screenshot or a save could not be written (the game went on).
  bool writeFailed() const { return writeFailed_; }

  // After the run: the game the player left kept for the next start (or the kept one let go).
  void KeepAtExit() {
    const std::string problem = journeys_.KeepAtExit();
    if (problem.empty()) return;
    std::fprintf(stderr, "orbfield: %s\n", problem.c_str());
    writeFailed_ = true;
  }

  // Where the last frame went and the frame timing, when ORBFIELD_FRAME_STATS asks for them.
  void PrintStats() const {
    if (!stats_) return;
    std::fprintf(stderr, "orbfield: %s\n", window_.PlacementText().c_str());
    if (audio_.IsOpen()) {
      // After a loss the output's figures tell only of the time before it.
      const std::string lost =
          soundLost_ ? "; lost " + std::to_string(soundLostAtS_) + " s in" : "";
      std::fprintf(stderr, "orbfield: sound %s; its thread %s%s\n", audio_.RunText().c_str(),
                   audio_.ThreadText().c_str(), lost.c_str());
    }
    const std::string timing = stats_->Summary();
    if (!timing.empty()) std::fprintf(stderr, "orbfield: %s\n", timing.c_str());
  }

  // After the run: a clip still being saved is waited for, the window saying so, so that its
  // line is told and its demo goes. Closing the window again or a stop signal leaves it to
  // finish by itself.
  void WaitForTheClip() {
    if (!clips_.running() || DisplayLost()) return;
    messages_.Hold("saving the clip: the window closes once it is saved");
    window_.Redraw();
    try {
      while (clips_.running() && !interrupted && !DisplayLost()) {
        window_.Present();
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, 20)) {
          if (e.type == SDL_QUIT) break;
          if (e.type == SDL_WINDOWEVENT) WindowEvent(e.window);
        }
        SayIfTheClipEnded();
      }
    } catch (const SessionStop&) {
    }
    messages_.Release();
    if (clips_.running()) {
      std::fprintf(stderr, "orbfield: the clip goes on being saved by itself\n");
    }
  }

  // A line in the message band over the picture.
  void Say(const std::string& text) { messages_.Show(text, WallMs()); }

  // After the run: the window stays with `text` in the message band for as long as a line is
  // shown, or until a key, a click or the window's close.
  void Linger(const std::string& text) {
    Say(text);
    window_.Redraw();
    const int64_t until = WallMs() + messageShownMs + messageFadeMs;
    try {
      while (WallMs() < until && !interrupted && !DisplayLost()) {
        window_.Present();
        SDL_Event e;
        if (!SDL_WaitEventTimeout(&e, 20)) continue;
        if ((e.type == SDL_KEYDOWN && !e.key.repeat) || e.type == SDL_MOUSEBUTTONDOWN) return;
        if (e.type == SDL_QUIT) return;
        if (e.type == SDL_WINDOWEVENT) WindowEvent(e.window);
      }
    } catch (const SessionStop&) {
    }
  }

 private:
  // The sound device gone mid-game is said once, on the terminal and over the picture; the
  // game plays on silently, its timing unchanged, and the sound is fed no more.
  void NoteSoundLost() {
    std::string why;
    if (soundLost_ || !audio_.Lost(&why)) return;
    soundLost_ = true;
    soundLostAtS_ = static_cast<int>(SecondsOf(NowCounts()));
    std::fprintf(stderr,
                 "orbfield: the sound device went away at %.3f s of emulated time (%s); playing "
                 "on silently\n",
                 SecondsOf(NowCounts()), why.c_str());
    Say("sound device lost: playing silently");
  }

  void PollEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e))
      Handle(e);
    if (interrupted) throw SessionStop{exitOk};
    StopIfTheWindowIsLost();
  }

  // Nothing can be shown any more, or the window may be gone; the files still can be
  // completed.
  static void StopIfTheWindowIsLost() {
    if (DisplayLost()) {
      std::fputs(displayWentAway, stderr);
      throw SessionStop{exitEnvironment};
    }
    if (const std::string refused = WindowSystemRefusal(); !refused.empty()) {
      std::fprintf(stderr,
                   "orbfield: the window system refused a request of the game's window (%s); "
                   "the run ends with its files completed\n",
                   refused.c_str());
      throw SessionStop{exitEnvironment};
    }
  }

  // The first line of a run: a playback's, on the first run how to play, else whatever would
  // otherwise go unnoticed (no sound).
  void SayAtStart(bool firstRun) {
    if (inputFromDemo_) {
      ShowPlayback();
    } else if (firstRun) {
      Say(FirstRunHint(settings_.hotkeys));
    } else if (!audio_.IsOpen()) {
      Say(noSound);
    } else if (audio_.Muted()) {
      const std::string mute = KeysSaid(settings_.hotkeys, HostHotkey::mute);
      Say("sound off" + (mute.empty() ? "" : ": " + mute + " turns it on"));
    }
  }

  // The whole machine stops: no emulated time passes, so nothing the game does can tell. A frame
  // advance lets it run to the next sync point and stop there again.
  void Pause() {
    window_.SetTitle("orbfield (paused)");
    if (pausedByFocus_) {
      messages_.Hold("paused while the window is not focused");
    } else if (!pausedByHelp_) {
      const std::string goOn = KeysSaid(settings_.hotkeys, HostHotkey::pause);
      const std::string step = KeysSaid(settings_.hotkeys, HostHotkey::frameAdvance);
      messages_.Hold(stepping_ ? "paused: " + step + " one frame on, " + goOn + " goes on"
                               : "paused: " + goOn + " goes on, " + step + " a frame");
    }
    UpdateOverlay(NowCounts());
    window_.Redraw();  // the window shows the machine as it stopped, even a frame not yet shown
    while (paused_ && !stepRequested_) {
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, 100)) Handle(e);
      if (interrupted) throw SessionStop{exitOk};
      StopIfTheWindowIsLost();
      SayIfTheClipEnded();
      UpdateOverlay(NowCounts());
      window_.Present();
    }
    pacer_.Rebase(MonotonicNs(), NowCounts());
    lastWakeNs_ = 0;
    readFromNs_ = 0;
    if (stepRequested_) {
      stepRequested_ = false;
      return;
    }
    stepping_ = false;
    window_.SetTitle("orbfield");
    messages_.Release();
    if (!offer_.empty()) messages_.Hold(offer_);
    window_.Present();
  }

  // A journey in time arrived: the replay's picture is shown and the machine stands still a
  // moment, saying where the run now is, so the keys count again only once the player has
  // seen it. The rewind key held takes the next step back from here.
  void Arrived(const Arrival& arrival) {
    audio_.Restart(NowCounts(), MonotonicNs(), nullptr, 0);
    if (arrival.why == Arrival::Why::loadRefused) {
      std::fprintf(stderr, "orbfield: %s\n", arrival.refusal.c_str());
    }
    HoldAfterJourney(journeys_.ArrivalText(arrival));
  }

  void HoldAfterJourney(const std::string& line) {
    messages_.Hold(line);
    window_.Redraw();
    window_.Present();
    const int64_t fromMs = WallMs();
    // Reset however the hold ends: the next step back throws out of it.
    struct Holding {
      bool& on;
      explicit Holding(bool& flag) : on(flag) { on = true; }
      ~Holding() { on = false; }
    } holding(holding_);
    for (;;) {
      const int64_t nowMs = WallMs();
      if (rewindKey_ != SDL_SCANCODE_UNKNOWN && nowMs >= fromMs + rewindRepeatMs) StepBack();
      if (rewindKey_ == SDL_SCANCODE_UNKNOWN && nowMs >= fromMs + journeyHoldMs) break;
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, 10)) Handle(e);
      if (interrupted) throw SessionStop{exitOk};
      StopIfTheWindowIsLost();
      window_.Present();
    }
    messages_.Release();
    if (!offer_.empty()) messages_.Hold(offer_);
    messages_.Show(line, WallMs());
    // The speaker goes on as the replayed run left it, from the instant the machine does.
    pacer_.Rebase(MonotonicNs(), NowCounts());
    lastWakeNs_ = 0;
    readFromNs_ = 0;
    const SpeakerTones tones = TonesFrom(NowCounts());
    audio_.Restart(NowCounts(), MonotonicNs(), tones.tones.data(), tones.count);
  }

  // One step of the rewind key: the keys the player holds come up first, in the timeline
  // left behind.
  void StepBack() {
    input_.ReleaseEverything();
    Say(journeys_.Rewind());  // said only when there is nothing to rewind
  }

  // What a save or a load says, and on standard error too when it failed.
  void Tell(const std::string& line, bool failed) {
    if (failed) {
      std::fprintf(stderr, "orbfield: %s\n", line.c_str());
      writeFailed_ = true;
    }
    Say(line);
  }

  void Handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        // SDL quits after a window's close, and (Wayland) when the compositor went away.
        StopIfTheWindowIsLost();
        throw SessionStop{exitOk};
      case SDL_KEYDOWN: {
        const HostHotkey hotkey = input_.KeyDown(e.key, KeysHeldBack() || holding_);
        if (HelpShown() && hotkey == HostHotkey::none && !e.key.repeat &&
            e.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
          CloseHelp();
          break;
        }
        if (hotkey == HostHotkey::none && inputFromDemo_ && !e.key.repeat) ShowPlayback();
        if (hotkey == HostHotkey::rewind) rewindKey_ = e.key.keysym.scancode;
        DoHotkey(hotkey);
        break;
      }
      case SDL_KEYUP:
        if (e.key.keysym.scancode == rewindKey_) rewindKey_ = SDL_SCANCODE_UNKNOWN;
        input_.KeyUp(e.key.keysym.scancode);
        break;
      case SDL_WINDOWEVENT:
        WindowEvent(e.window);
        break;
      case SDL_CONTROLLERDEVICEADDED:
        input_.PadAdded(e.cdevice.which);
        break;
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        input_.PadButton(e.cbutton.button, e.type == SDL_CONTROLLERBUTTONDOWN, KeysHeldBack());
        break;
      case SDL_CONTROLLERAXISMOTION:
        input_.PadAxis(e.caxis.axis, e.caxis.value, KeysHeldBack());
        break;
      default:
        break;
    }
  }

  void WindowEvent(const SDL_WindowEvent& w) {
    switch (w.event) {
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESTORED:
        window_.Redraw();
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        input_.ReleaseEverything();
        rewindKey_ = SDL_SCANCODE_UNKNOWN;
        if (settings_.pauseWhenInactive && !paused_) paused_ = pausedByFocus_ = true;
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        if (pausedByFocus_) paused_ = pausedByFocus_ = false;
        break;
      default:
        break;
    }
  }

  void ShowPlayback() {
    const std::string takeOver = FirstKeyOf(settings_.hotkeys, HostHotkey::takeOver);
    messages_.Show("playback of " + Printable(playbackFile_) + ": keys ignored" +
                       (takeOver.empty() ? "" : ", " + takeOver + " takes over"),
                   WallMs());
  }

  // The help over the picture, the machine paused beneath it unless it was already.
  void OpenHelp() {
    const std::string key = FirstKeyOf(settings_.hotkeys, HostHotkey::help);
    const std::string close = key.empty() ? std::string("Esc") : key + " or Esc";
    const std::string waits =
        " the game waits meanwhile." +
        std::string(settings_.latchKeys ? " Arrows latch: tap, tap again." : "");
    std::vector<HelpLine> hotkeys = HotkeysHelp(settings_.hotkeys);
    for (HelpLine& line : hotkeys) {
      if (line.hotkey != HostHotkey::clip) continue;
      line.action =
          settings_.clipSeconds == 1
              ? "save the last second as a clip"
              : "save the last " + std::to_string(settings_.clipSeconds) + " seconds as a clip";
    }
    helpPages_ = HelpPages(
        GameKeysHelp(settings_.keys), hotkeys, close + " closes this;" + waits,
        (key.empty() ? std::string("") : key + ": more hotkeys; ") + "Esc closes this;" + waits);
    helpPage_ = 0;
    window_.SetHelp(&helpPages_.front());
    if (!paused_) {
      paused_ = pausedByHelp_ = true;
      pausedByFocus_ = false;
      input_.ReleaseEverything();
    }
  }

  // The help's key shows its next page, and closes it after the last.
  void NextHelpPage() {
    if (++helpPage_ < helpPages_.size()) {
      window_.SetHelp(&helpPages_[helpPage_]);
    } else {
      CloseHelp();
    }
  }

  bool HelpShown() const { return !helpPages_.empty(); }

  void CloseHelp() {
    window_.SetHelp(nullptr);
    helpPages_.clear();
    if (pausedByHelp_) paused_ = pausedByHelp_ = false;
  }

  void DoHotkey(HostHotkey hotkey) {
    switch (hotkey) {
      case HostHotkey::help:
        if (HelpShown()) {
          NextHelpPage();
        } else {
          OpenHelp();
        }
        break;
      case HostHotkey::fullscreen: {
        std::string error;
        if (window_.SetFullscreen(!window_.Fullscreen(), &error)) {
          const std::string keys = KeysSaid(settings_.hotkeys, HostHotkey::fullscreen);
          Say(window_.Fullscreen() && !keys.empty() ? "fullscreen: " + keys + " for a window"
              : window_.Fullscreen()                ? "fullscreen"
                                                    : "window");
        } else {
          Say("fullscreen failed: " + error);
        }
        break;
      }
      case HostHotkey::scaling: {
        const bool fit = window_.ScalingNow() != Scaling::fit;
        window_.SetScaling(fit ? ScalingChoice::fit : ScalingChoice::pixelPerfect);
        Say(fit ? "picture: as large as fits, drawn sharp" : "picture: whole multiples only");
        break;
      }
      case HostHotkey::contrast:
        window_.SetHighContrast(!window_.HighContrast());
        Say(window_.HighContrast() ? "high contrast on" : "high contrast off");
        break;
      case HostHotkey::mute:
        if (!audio_.IsOpen()) {
          Say(noSound);
          break;
        }
        audio_.SetMuted(!audio_.Muted());
        Say(audio_.Muted() ? "sound off" : "sound on");
        break;
      case HostHotkey::volumeUp:
      case HostHotkey::volumeDown: {
        if (!audio_.IsOpen()) {
          Say(noSound);
          break;
        }
        const int step = hotkey == HostHotkey::volumeUp ? volumeStepPct : -volumeStepPct;
        volumePct_ = std::clamp(volumePct_ + step, volumeRange.min, volumeRange.max);
        audio_.SetVolumePct(volumePct_);
        Say(VolumeText(volumePct_, audio_.Muted()));
        break;
      }
      case HostHotkey::screenshot:
        TakeScreenshot();
        break;
      case HostHotkey::clip:
        SaveClip();
        break;
      case HostHotkey::pause:
        // Over the help it closes the help and leaves the machine paused.
        if (HelpShown()) {
          CloseHelp();
          paused_ = true;
        } else {
          paused_ = !paused_;
        }
        pausedByFocus_ = false;
        if (paused_) input_.ReleaseEverything();
        break;
      case HostHotkey::quit:
        throw SessionStop{exitOk};
      case HostHotkey::frameAdvance:
        if (!paused_ || pausedByFocus_) {
          Say("Ctrl+Alt+N steps a frame while paused (Pause or Ctrl+Alt+P)");
          break;
        }
        stepRequested_ = stepping_ = true;
        practice_.StepTaken();
        break;
      case HostHotkey::slowMotion:
      case HostHotkey::fastForward:
        if (hotkey == HostHotkey::slowMotion) {
          practice_.CycleSlowMotion();
        } else {
          practice_.ToggleFastForward();
        }
        pacer_.SetPace(practice_.pace(), MonotonicNs(), NowCounts());
        sound_.SetPace(practice_.pace(), NowCounts());
        Say(practice_.SpeedText());
        break;
      case HostHotkey::timer:
        showTimer_ = !showTimer_;
        Say(showTimer_ ? "timer on" : "timer off");
        break;
      case HostHotkey::inputDisplay:
        showKeys_ = !showKeys_;
        Say(showKeys_ ? "input display on" : "input display off");
        break;
      case HostHotkey::ghost:
        showGhost_ = !showGhost_;
        Say(!showGhost_               ? "ghost off"
            : extras_.best != nullptr ? "ghost of the best run on"
                                      : "ghost on: no best run yet");
        break;
      case HostHotkey::rewind:
        StepBack();
        break;
      case HostHotkey::save: {
        std::string line;
        const bool saved = journeys_.Save(&line);
        Tell(line, !saved);
        break;
      }
      case HostHotkey::load:
        input_.ReleaseEverything();
        Tell(journeys_.Load(), false);  // said only when it could not
        break;
      case HostHotkey::slot1:
      case HostHotkey::slot2:
      case HostHotkey::slot3:
      case HostHotkey::slot4:
        Say(journeys_.ChooseSlot(static_cast<int>(hotkey) - static_cast<int>(HostHotkey::slot1) +
                                 1));
        break;
      case HostHotkey::takeOver: {
        const std::string line = journeys_.TakeOver();
        if (!travel_.watching() && inputFromDemo_) {
          inputFromDemo_ = false;
          input_.TakeOver();
          HoldAfterJourney(line);
        } else {
          Say(line);
        }
        break;
      }
      case HostHotkey::goOn:
        input_.ReleaseEverything();
        Say(journeys_.GoOn());  // said only when it could not
        break;
      case HostHotkey::none:
        break;
    }
  }

  // While paused the game's keys wait, unless frames are being stepped: then they are taken at
  // the instant the machine stands at, for the next step.
  bool KeysHeldBack() const { return paused_ && !stepping_; }

  // The timer, the input display and the ghost as they stand at `nowCounts`.
  void UpdateOverlay(int64_t nowCounts) {
    if (extras_.overlay == nullptr || extras_.watch == nullptr) return;
    const GameRecord& live = extras_.watch->currentGame();
    extras_.overlay->ShowTimer(showTimer_ ? TimerLines(live, nowCounts, extras_.best)
                                          : std::vector<std::string>{});
    extras_.overlay->ShowKeys(showKeys_ ? std::optional<uint8_t>(held_.Shown(WallMs()))
                                        : std::nullopt);
    std::optional<GhostPose> ghost;
    if (showGhost_ && extras_.best != nullptr && live.number == 1 && live.endCounts < 0 &&
        live.clockStartCounts >= 0) {
      ghost = GhostAt(*extras_.best, live.TimeCounts(nowCounts));
    }
    extras_.overlay->ShowGhost(ghost);
  }

  // The first game's end, kept as the best run when it beats it.
  void KeepBestIfBeaten() {
    if (!keeper_ || extras_.watch == nullptr) return;
    const std::string said = keeper_->AtFrame(*extras_.watch, *extras_.recorder);
    if (said.empty()) return;
    if (keeper_->kept()) {
      std::fprintf(stderr, "orbfield: %s, kept in %s\n", said.c_str(), extras_.bestPath.c_str());
    }
    Say(said);
  }

  void TakeScreenshot() {
    const std::string folder = ScreenshotFolderHere(settings_.screenshotFolder);
    std::string error;
    if (!folder.empty() && !MakeFolder(folder, &error)) {
      std::fprintf(stderr, "orbfield: screenshot not saved: %s\n", error.c_str());
      Say("screenshot not saved: " + error);
      writeFailed_ = true;
      return;
    }
    const std::string path = StampedPath(folder, ".png");
    if (!WriteScreenPng(path, &error)) {
      std::fprintf(stderr, "orbfield: screenshot not saved: %s\n", error.c_str());
      Say("screenshot not saved: " + error);
      writeFailed_ = true;
      return;
    }
    // The emulated instant lets a headless playback of a recording take the same picture.
    std::fprintf(stderr, "orbfield: frame %lld at %lld counts (%.3f s) saved as %s\n",
                 static_cast<long long>(machine.frameNumber), static_cast<long long>(NowCounts()),
                 SecondsOf(NowCounts()), Printable(path).c_str());
    Say("screenshot saved: " + Printable(path));
  }

  // The last seconds of the run, into orbfield in the videos folder: a second run of this
  // program renders them from a demo of the run so far (of a demo being watched too, which is
  // played into the same log) while play goes on here.
  void SaveClip() {
    if (clips_.running()) {
      Say("a clip is being saved already");
      return;
    }
    const std::string extension = SavedClipExtension();
    if (extension.empty()) {
      Say("this build makes no clips: it was built without FFmpeg or giflib");
      return;
    }
    const std::string program = OwnProgramPath();
    const std::string folder = ClipFolderHere();
    const std::string demo = TemporaryClipPath(".demo");
    std::string error;
    if (program.empty()) {
      error = "the system does not say where this program is";
    } else if ((folder.empty() || MakeFolder(folder, &error)) && travel_.WriteSoFar(demo, &error)) {
      const int64_t endFrame = machine.frameNumber;
      const int64_t fromFrame =
          std::max<int64_t>(0, endFrame - settings_.clipSeconds * framesPerSecond);
      const ClipJob job{program, demo, fromFrame == 0 ? 0 : FrameCounts(fromFrame),
                        StampedPath(folder, extension)};
      if (clips_.Start(job, &error)) {
        clipDemo_ = demo;
        std::fprintf(stderr, "orbfield: frames %lld to %lld (%.3f s to %.3f s) being saved as %s\n",
                     static_cast<long long>(fromFrame), static_cast<long long>(endFrame),
                     SecondsOf(job.fromCounts), SecondsOf(NowCounts()),
                     Printable(job.clipPath).c_str());
        Say(fromFrame == 0
                ? "saving the run so far as a clip"
                : "saving the last " + std::to_string(settings_.clipSeconds) + " s as a clip");
        return;
      }
    }
    RemoveClipDemo(demo);
    Tell("clip not saved: " + error, true);
  }

  // What the clip's run came to, once it has ended; its demo goes then.
  void SayIfTheClipEnded() {
    const std::optional<std::string> said = clips_.Ended();
    if (!said) return;
    RemoveClipDemo(clipDemo_);
    clipDemo_.clear();
    const std::string line = Printable(*said);
    std::fprintf(stderr, "orbfield: %s\n", line.c_str());
    // Over the picture the file's name is enough: the folder is always the same.
    const std::string_view saved = "clip saved: ";
    if (said->rfind(saved, 0) == 0) {
      Say(std::string(saved) + Printable(TextOf(PathOf(said->substr(saved.size())).filename())));
    } else {
      writeFailed_ = true;
      Say(line);
    }
  }

  static void RemoveClipDemo(const std::string& path) {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(PathOf(path), ec);
  }

  DesktopWindow& window_;
  Audio& audio_;
  MessageBand& messages_;
  DesktopSettings settings_;
  DesktopInput input_;
  bool inputFromDemo_;
  std::string playbackFile_;
  int volumePct_;
  Pacer pacer_;
  FrameCost frameCost_;
  int64_t readFromNs_ = 0;  // when the input of the frame being computed was due to be read
  // ORBFIELD_FRAME_STATS=shown: a line with the wall time of each frame drawn.
  bool logShown_ = false;
  bool paused_ = false;
  bool writeFailed_ = false;
  bool pausedByFocus_ = false;  // by --pause-when-inactive, so the focus coming back resumes
  bool pausedByHelp_ = false;   // by the help, so closing it resumes
  std::vector<HelpPicture> helpPages_;  // the help shown, page by page; none when closed
  size_t helpPage_ = 0;
  bool soundLost_ = false;
  int soundLostAtS_ = 0;
  std::optional<FrameStats> stats_;
  int64_t lastWakeNs_ = 0;
  RunExtras extras_;
  Practice practice_;
  SoundClock sound_;
  HeldGameKeys held_;
  bool showTimer_, showKeys_, showGhost_;
  bool stepping_ = false;             // frames are being stepped in this pause
  bool stepRequested_ = false;        // one frame to run before pausing again
  std::optional<BestKeeper> keeper_;  // none while a demo is watched
  TimeTravel& travel_;
  DesktopTravel journeys_;
  SDL_Scancode rewindKey_ = SDL_SCANCODE_UNKNOWN;  // held: the rewind goes on
  bool holding_ = false;                           // after a journey, keys do not count yet
  bool wentOnAtStart_ = false;
  std::string offer_;  // the kept game's, shown until the first key
  ClipJobRun clips_;
  std::string clipDemo_;  // the run so far that the clip being saved is rendered from
};

// Everything opened for the run, closed in reverse order however it ends.
struct Desktop {
  DesktopWindow window;
  Audio audio;
  StopSignalHandlers oldSignals;

  ~Desktop() {
    audio.Close();
    window.Close();
    SDL_Quit();
    RestoreStopSignals(oldSignals);
  }
};

// The settings file's settings, each of its warnings one line on stderr.
DesktopSettings SettingsFromFile(const std::string& path) {
  if (path.empty()) return {};
  std::vector<std::string> warnings;
  const DesktopSettings settings = ReadSettingsFile(path, &warnings);
  for (const std::string& warning : warnings)
    std::fprintf(stderr, "%s\n", warning.c_str());
  return settings;
}

// The best run kept in the data folder, replayed by a session of its own: none when there is
// none, and none, with one line saying why, when it does not replay or is no straight arrival.
std::optional<RunStudy> BestRunIn(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(PathOf(path), ec)) return std::nullopt;
  RunStudy study;
  std::string error;
  if (!StudyRun(path, maxTimeRange.max, &study, &error)) {
    std::fprintf(stderr, "orbfield: %s; the best run is left aside\n", error.c_str());
    return std::nullopt;
  }
  if (!FitForBest(study)) {
    std::fprintf(stderr, "orbfield: %s: its first game is no straight arrival; left aside\n",
                 path.c_str());
    return std::nullopt;
  }
  return study;
}

// What the player changed in the window goes into the file as it is now: another window may
// have saved since this one started, or the player edited it by hand. A first run makes the
// file even with nothing changed.
void SaveAtExit(const std::string& path, const WindowSettings& atStart,
                const WindowSettings& atEnd) {
  std::string error;
  if (!SaveChangesToSettingsFile(path, ChangedInWindow(atStart, atEnd), &error)) {
    std::fprintf(stderr, "orbfield: settings not kept: %s\n", error.c_str());
  }
}

// How the run ends when the display is found lost inside one of its frames, where the program
// has to end at once: as after a stop there, with the settings kept too.
struct EndAtLoss {
  PreparedSession* session;
  const DesktopHost* host;
  std::string settingsPath;  // "" when nothing is to be kept
  WindowSettings atStart;
};

void EndRunAtLoss(void* context) {
  const EndAtLoss& end = *static_cast<const EndAtLoss*>(context);
  std::fputs(displayWentAway, stderr);
  end.session->FinishHere(exitEnvironment);
  if (!end.settingsPath.empty())
    SaveAtExit(end.settingsPath, end.atStart, end.host->WindowSettingsNow());
}

}  // namespace

int RunDesktop(const DesktopOverrides& commandLine, const SessionOptions& session) {
  const std::string settingsPath = SettingsFilePathHere();
  std::error_code ec;
  const bool firstRun = settingsPath.empty() || !std::filesystem::exists(PathOf(settingsPath), ec);
  const DesktopSettings settings = ApplyOverrides(SettingsFromFile(settingsPath), commandLine);

  // Ctrl+C in the terminal ends the game like closing the window: at the next sync point.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  Desktop d;
  interrupted = 0;
  d.oldSignals = CatchStopSignals(OnInterrupt, false);

  // The demo to play back read and the files to write created before a window or the sound
  // opens (and once a stop signal no longer ends the program where it stands): a mistyped name
  // or a missing folder is what the player hears of, display or not.
  SessionOptions run = session;
  DesktopHost* shownBy = nullptr;
  run.showOutputTrouble = [&shownBy](const std::string& line) {
    if (shownBy != nullptr) shownBy->Say(line);
  };
  // The run's log, for time travel and --record, unless a demo being watched is the log.
  DemoRecorder recorder;
  const bool watching = !session.playbackFile.empty();
  TimeTravel travel;
  RunWatch watch;  // where the game is and its time, for the timer, the best run and the ghost
  run.recorder = watching ? nullptr : &recorder;
  run.travel = &travel;
  run.watch = &watch;
  PreparedSession prepared;
  if (int code; !prepared.Prepare(run, &code)) return code;

  SystemLibrarySetUp settingUp;
  ToneTablesBuilt toneTables;
  // The best run so far, for the timer's comparisons and the ghost.
  const std::string dataFolder = DataFolderHere();
  const std::string bestPath =
      dataFolder.empty()
          ? ""
          : dataFolder + static_cast<char>(std::filesystem::path::preferred_separator) +
                "best.demo";
  const std::optional<RunStudy> best = BestRunIn(bestPath);
  PrepareForDisplayLoss();
  MessageBand messages(settings.messages);
  Overlay overlay;
  if (!d.window.Open({.scale = settings.scale,
                      .fullscreen = settings.fullscreen,
                      .scaling = settings.scaling,
                      .highContrast = settings.highContrast,
                      .messages = &messages,
                      .overlay = &overlay})) {
    return exitEnvironment;
  }
  WatchForDisplayLoss(d.window.sdlWindow());

  toneTables.Wait();
  std::string error;
  const AudioOptions audioOptions{
      .smallSpeaker = !settings.rawSpeaker, .volumePct = settings.volumePct, .mute = settings.mute};
  if (!d.audio.Open(audioOptions, &error)) {
    std::fprintf(stderr, "orbfield: no sound device (%s); playing silently\n", error.c_str());
  }

  if (FrameStatsWanted()) {
    std::fprintf(stderr, "orbfield: %s, sound %s\n", d.window.RendererText().c_str(),
                 d.audio.SettingText().c_str());
  }
  settingUp.End();
  // The run is timed against the best only where the two compare: at the same speed and
  // keyboard repeat (the demo being watched has been read once already).
  double speed = session.speed;
  Typematic typematic;
  if (Demo demo; watching && LoadDemoOrLink(session.playbackFile, &demo, &error)) {
    speed = demo.speed, typematic = demo.typematic;
  }
  const bool comparable = ComparableRun(speed, typematic);
  RunExtras extras{.watch = &watch,
                   .recorder = run.recorder,
                   .best = best && comparable ? &*best : nullptr,
                   .bestPath = bestPath,
                   .overlay = &overlay};
  DesktopHost host(d.window, d.audio, messages, settings, session.playbackFile, extras, travel,
                   firstRun);
  const WindowSettings atStart{.scale = settings.scale,
                               .fullscreen = settings.fullscreen,
                               .scaling = settings.scaling,
                               .highContrast = settings.highContrast,
                               .volumePct = settings.volumePct,
                               .mute = settings.mute,
                               .timer = settings.timer,
                               .inputDisplay = settings.inputDisplay,
                               .ghost = settings.ghost};
  shownBy = &host;
  const bool keepSettings = settings.saveAtExit && !settingsPath.empty();
  EndAtLoss endAtLoss{&prepared, &host, keepSettings ? settingsPath : "", atStart};
  WhileTheGameRuns(EndRunAtLoss, &endAtLoss);
  PlaybackReport played;
  int code = prepared.Run(host, &played);
  // A playback that came to its end, or to a difference, says which before the window goes.
  if ((played.outcome == PlaybackReport::Outcome::matched ||
       played.outcome == PlaybackReport::Outcome::differed) &&
      !DisplayLost()) {
    host.Linger(PlaybackVerdict(played));
  }
  host.WaitForTheClip();
  if (code != exitUsage) host.KeepAtExit();
  // As headless: a file the user asked for and did not get turns a success into a failure.
  if (host.writeFailed() && code == exitOk) code = exitEnvironment;
  EndAtDisplayLossWhileClosing(code);
  // Kept even when the display went away: the file needs none.
  if (keepSettings) {
    SaveAtExit(settingsPath, atStart, host.WindowSettingsNow());
  }
  host.PrintStats();
  if (DisplayLost()) {
    // Closing the window and SDL would talk to a connection that is gone; the files are done.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

int WriteDesktopSettings(const DesktopOverrides& commandLine) {
  const std::string path = SettingsFilePathHere();
  if (path.empty()) {
    std::fprintf(stderr, "orbfield: no place for the settings file: %s\n", noSettingsPlaceReason);
    return exitEnvironment;
  }
  const DesktopSettings settings = ApplyOverrides(SettingsFromFile(path), commandLine);
  std::string error;
  if (!WriteSettingsFile(path, settings, &error)) {
    std::fprintf(stderr, "orbfield: %s\n", error.c_str());
    return exitEnvironment;
  }
  std::printf("orbfield: settings written to %s\n", path.c_str());
  return exitOk;
}

std::string SettingsFileHelp() {
  const std::string path = SettingsFilePathHere();
  return path.empty() ? settingsPlaceName : path;
}

std::string DesktopHotkeysHelp() {
  const std::vector<HelpLine> lines = HotkeysHelp(HotkeyBindings{});
  size_t width = 0;
  for (const HelpLine& l : lines)
    width = std::max(width, l.keys.size());
  std::string text;
  for (const HelpLine& l : lines) {
    text += "  " + l.keys + std::string(width - l.keys.size() + 2, ' ') + l.action;
    if (l.hotkey == HostHotkey::screenshot) {
#if defined(_WIN32)
      text += " in Pictures\\orbfield";
#else
      text += " in ~/Pictures/orbfield";
#endif
    } else if (l.hotkey == HostHotkey::clip) {
#if defined(_WIN32)
      text += " in Videos\\orbfield";
#else
      text += " in ~/Videos/orbfield";
#endif
    }
    text += "\n";
  }
  return text;
}
