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
#include "hosts/sdl/display_loss.h"
#include "hosts/sdl/folders.h"
#include "hosts/sdl/frame_stats.h"
#include "hosts/sdl/input.h"
#include "hosts/sdl/messages.h"
#include "hosts/sdl/quiet.h"
#include "hosts/sdl/settings_file.h"
#include "hosts/sdl/window.h"
#include "session/capture/png.h"
#include "session/display/pacing.h"
#include "session/exit_codes.h"
#include "session/platform/os.h"
#include "session/settings.h"
#include "session/sound/tone_renderer.h"
#include "session/text_file.h"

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

// orbfield-YYYYMMDD-HHMMSS.png in `folder` ("" the working folder), numbered on when taken
// within one second.
std::string ScreenshotPath(const std::string& folder) {
  const std::time_t now = std::time(nullptr);
  const std::tm local = LocalTimeOf(now);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  const std::string start = (folder.empty() ? "" : folder + separator) + "orbfield-" + stamp;
  std::string path = start + ".png";
  // A folder that cannot be searched (no permission, a name too long) says so as the picture
  // is written, in the screenshot's own line.
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(PathOf(path), ec) && !ec; ++n) {
    path = start + "-" + std::to_string(n) + ".png";
  }
  return path;
}

int64_t WallMs() {
  return static_cast<int64_t>(SDL_GetTicks64());
}

constexpr const char* displayWentAway =
    "orbfield: the display went away (its X server or Wayland compositor ended); the run ends "
    "with its files completed\n";

// What the sound hotkeys say with no sound device; the setting still changes, to be kept.
constexpr const char* noSound = "no sound device: playing silently";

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

class DesktopHost : public Host {
 public:
  // `playbackFile`: the demo being played back, if any; the player's keys are then not the
  // game's.
  DesktopHost(DesktopWindow& window, Audio& audio, MessageBand& messages,
              const DesktopSettings& settings, const std::string& playbackFile)
      : window_(window),
        audio_(audio),
        messages_(messages),
        settings_(settings),
        input_(!playbackFile.empty(), settings.keys),
        inputFromDemo_(!playbackFile.empty()),
        playbackFile_(playbackFile),
        volumePct_(settings.volumePct),
        pacer_(0, 0) {
    if (FrameStatsWanted()) stats_.emplace();
    if (inputFromDemo_) ShowPlayback();
    const char* wanted = std::getenv("ORBFIELD_FRAME_STATS");
    logShown_ = wanted != nullptr && std::strcmp(wanted, "shown") == 0;
  }

  // The window's own settings as they stand, to keep for the next run.
  WindowSettings WindowSettingsNow() const {
    return {.scale = window_.ScaleToKeep(),
            .fullscreen = window_.Fullscreen(),
            .volumePct = volumePct_,
            .mute = audio_.Muted()};
  }

  // The frame just computed is shown at once; then the host sleeps until the input for the next
  // one is due to be read, which is as late as the frame's measured cost allows.
  void Frame(int64_t frameNumber) override {
    const int64_t nowCounts = NowCounts();
    const int64_t arrivedNs = MonotonicNs();
    if (frameNumber == 1) pacer_.Rebase(arrivedNs, nowCounts);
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
    if (!soundLost_) audio_.Anchor(nowCounts, wallNs);
    readFromNs_ = step.sleepUntilNs != 0 ? step.sleepUntilNs : wallNs;
    PollEvents();
    if (paused_) Pause();
  }

  void Event(const DeviceEvent& event) override {
    if (soundLost_) return;
    if (event.kind == DeviceEvent::Kind::toneQueued) {
      audio_.AddTone({event.startCounts, event.endCounts, event.divisor});
    } else if (event.kind == DeviceEvent::Kind::tonesStopped) {
      audio_.StopAt(event.nowCounts);
    }
  }

  // A screenshot could not be written (the game went on).
  bool writeFailed() const { return writeFailed_; }

  // Where the last frame went and the frame timing, when ORBFIELD_FRAME_STATS asks for them.
  void PrintStats() const {
    if (!stats_) return;
    std::fprintf(stderr, "orbfield: %s\n", window_.PlacementText().c_str());
    if (audio_.IsOpen()) {
      // After a loss the device's figures would only tell of the silence SDL put in its place.
      const std::string stepping =
          soundLost_ ? "lost " + std::to_string(soundLostAtS_) + " s in" : audio_.SteppingText();
      std::fprintf(stderr, "orbfield: sound in blocks of %d (%.1f ms latency), its thread %s%s%s\n",
                   audio_.BlockFrames(), audio_.LatencyMs(), audio_.ThreadText().c_str(),
                   stepping.empty() ? "" : "; ", stepping.c_str());
    }
    const std::string timing = stats_->Summary();
    if (!timing.empty()) std::fprintf(stderr, "orbfield: %s\n", timing.c_str());
  }

  // A line in the message band over the picture.
  void Say(const std::string& text) { messages_.Show(text, WallMs()); }

 private:
  // The sound device gone mid-game is said once, on the terminal and over the picture; the
  // game plays on silently, its timing unchanged, and the sound is fed no more.
  void NoteSoundLost() {
    if (soundLost_ || !audio_.Lost()) return;
    soundLost_ = true;
    soundLostAtS_ = static_cast<int>(SecondsOf(NowCounts()));
    std::fprintf(stderr,
                 "orbfield: the sound device went away at %.3f s of emulated time (its sound "
                 "server ended or it was unplugged); playing on silently\n",
                 SecondsOf(NowCounts()));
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

  // The whole machine stops: no emulated time passes, so nothing the game does can tell.
  void Pause() {
    window_.SetTitle("orbfield (paused)");
    messages_.Hold(pausedByFocus_ ? "paused while the window is not focused"
                                  : "paused: Pause or Ctrl+Alt+P goes on");
    window_.Redraw();  // the window shows the machine as it stopped, even a frame not yet shown
    while (paused_) {
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, 100)) Handle(e);
      if (interrupted) throw SessionStop{exitOk};
      StopIfTheWindowIsLost();
      window_.Present();
    }
    window_.SetTitle("orbfield");
    messages_.Release();
    window_.Present();
    pacer_.Rebase(MonotonicNs(), NowCounts());
    lastWakeNs_ = 0;
    readFromNs_ = 0;
  }

  void Handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        // SDL quits after a window's close, and (Wayland) when the compositor went away.
        StopIfTheWindowIsLost();
        throw SessionStop{exitOk};
      case SDL_KEYDOWN: {
        const HostHotkey hotkey = input_.KeyDown(e.key, paused_);
        if (hotkey == HostHotkey::none && inputFromDemo_ && !e.key.repeat) ShowPlayback();
        DoHotkey(hotkey);
        break;
      }
      case SDL_KEYUP:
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
        input_.PadButton(e.cbutton.button, e.type == SDL_CONTROLLERBUTTONDOWN, paused_);
        break;
      case SDL_CONTROLLERAXISMOTION:
        input_.PadAxis(e.caxis.axis, e.caxis.value, paused_);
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
    messages_.Show("playback of " + Printable(playbackFile_) + ": keys ignored", WallMs());
  }

  void DoHotkey(HostHotkey hotkey) {
    switch (hotkey) {
      case HostHotkey::fullscreen: {
        std::string error;
        if (window_.SetFullscreen(!window_.Fullscreen(), &error)) {
          Say(window_.Fullscreen() ? "fullscreen: Alt+Enter for a window" : "window");
        } else {
          Say("fullscreen failed: " + error);
        }
        break;
      }
      case HostHotkey::mute:
        audio_.SetMuted(!audio_.Muted());
        Say(!audio_.IsOpen() ? noSound : audio_.Muted() ? "sound off" : "sound on");
        break;
      case HostHotkey::volumeUp:
      case HostHotkey::volumeDown: {
        const int step = hotkey == HostHotkey::volumeUp ? volumeStepPct : -volumeStepPct;
        volumePct_ = std::clamp(volumePct_ + step, volumeRange.min, volumeRange.max);
        audio_.SetVolumePct(volumePct_);
        Say(audio_.IsOpen() ? VolumeText(volumePct_, audio_.Muted()) : noSound);
        break;
      }
      case HostHotkey::screenshot:
        TakeScreenshot();
        break;
      case HostHotkey::pause:
        paused_ = !paused_;
        pausedByFocus_ = false;
        if (paused_) input_.ReleaseEverything();
        break;
      case HostHotkey::quit:
        throw SessionStop{exitOk};
      case HostHotkey::none:
        break;
    }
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
    const std::string path = ScreenshotPath(folder);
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
  int64_t readFromNs_ = 0;
  bool logShown_ =
      false;  // ORBFIELD_FRAME_STATS=shown: a line with the wall time of each frame drawn  // when
              // the input of the frame being computed was due to be read
  bool paused_ = false;
  bool writeFailed_ = false;
  bool pausedByFocus_ = false;  // by --pause-when-inactive, so the focus coming back resumes
  bool soundLost_ = false;
  int soundLostAtS_ = 0;
  std::optional<FrameStats> stats_;
  int64_t lastWakeNs_ = 0;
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

// What the player changed in the window goes into the file as it is now: another window may
// have saved since this one started, or the player edited it by hand.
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
  PreparedSession prepared;
  if (int code; !prepared.Prepare(run, &code)) return code;

  SystemLibrarySetUp settingUp;
  ToneTablesBuilt toneTables;
  PrepareForDisplayLoss();
  MessageBand messages(settings.messages);
  if (!d.window.Open(
          {.scale = settings.scale, .fullscreen = settings.fullscreen, .messages = &messages})) {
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
    std::fprintf(stderr, "orbfield: %s, sound %d Hz in blocks of %d (%.1f ms latency)\n",
                 d.window.RendererText().c_str(), d.audio.SampleRateHz(), d.audio.BlockFrames(),
                 d.audio.LatencyMs());
  }
  settingUp.End();
  DesktopHost host(d.window, d.audio, messages, settings, session.playbackFile);
  const WindowSettings atStart{.scale = settings.scale,
                               .fullscreen = settings.fullscreen,
                               .volumePct = settings.volumePct,
                               .mute = settings.mute};
  shownBy = &host;
  EndAtLoss endAtLoss{&prepared, &host, settings.saveAtExit ? settingsPath : "", atStart};
  WhileTheGameRuns(EndRunAtLoss, &endAtLoss);
  int code = prepared.Run(host);
  // As headless: a file the user asked for and did not get turns a success into a failure.
  if (host.writeFailed() && code == exitOk) code = exitEnvironment;
  EndAtDisplayLossWhileClosing(code);
  // Kept even when the display went away: the file needs none.
  if (settings.saveAtExit && !settingsPath.empty()) {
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

const char* DesktopHotkeysHelp() {
  return "  Alt+Enter, Ctrl+Alt+F      fullscreen / window\n"
         "  Ctrl+Alt+M                 sound off / on\n"
         "  Ctrl+Alt+Up, Ctrl+Alt+Down volume up / down by 10 %\n"
#if defined(_WIN32)
         "  Print Screen, Ctrl+Alt+S   screenshot: an indexed PNG in Pictures\\orbfield\n"
#else
         "  Print Screen, Ctrl+Alt+S   screenshot: an indexed PNG in ~/Pictures/orbfield\n"
#endif
         "  Pause, Ctrl+Alt+P          pause / resume the whole machine\n"
         "  Ctrl+Alt+Q                 quit, as closing the window does\n";
}
