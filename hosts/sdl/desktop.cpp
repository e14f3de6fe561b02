// The desktop host: the emulated screen in a window, its speaker on the sound device, the
// keyboard and a gamepad as the PC's keyboard, and the emulated clock held level with the wall
// clock by sleeping at each 60 Hz sync point.
#include "hosts/sdl/desktop.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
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
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "hosts/sdl/audio.h"
#include "hosts/sdl/frame.h"
#include "hosts/sdl/hotkeys.h"
#include "hosts/sdl/pacing.h"
#include "hosts/sdl/quiet.h"
#include "session/exit_codes.h"
#include "session/png.h"

namespace {

// SDL numbers its scan codes by USB usage; the key map relies on it.
constexpr bool SameNumber(SDL_Scancode sdl, uint16_t usage) {
  return int{sdl} == int{usage};
}
static_assert(SameNumber(SDL_SCANCODE_A, usb::a) && SameNumber(SDL_SCANCODE_UP, usb::up) &&
              SameNumber(SDL_SCANCODE_KP_PERIOD, usb::keypadPeriod) &&
              SameNumber(SDL_SCANCODE_F1, usb::f1));

volatile std::sig_atomic_t interrupted = 0;
void OnInterrupt(int) {
  interrupted = 1;
}

int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// An absolute deadline: an early wake-up or a signal simply sleeps again for the rest.
void SleepUntil(int64_t wallNs) {
  const timespec until{static_cast<time_t>(wallNs / 1'000'000'000),
                       static_cast<long>(wallNs % 1'000'000'000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    if (interrupted) return;
  }
}

KeyModifiers ModifiersOf(Uint16 mod) {
  return {.shift = (mod & KMOD_SHIFT) != 0,
          .ctrl = (mod & KMOD_CTRL) != 0,
          .alt = (mod & KMOD_ALT) != 0,
          .capsLock = (mod & KMOD_CAPS) != 0,
          .numLock = (mod & KMOD_NUM) != 0};
}

// The pad plays the numeric keypad's arrows (their own keys, so a pad and the grey arrows held
// together release separately), the space bar and Escape.
namespace pad {
constexpr PcKey up{0x48, 0x4800}, down{0x50, 0x5000}, left{0x4B, 0x4B00}, right{0x4D, 0x4D00};
constexpr PcKey fire{0x39, 0x3920}, escape{0x01, 0x011B};
constexpr Sint16 stickPress = 16000, stickRelease = 8000;  // hysteresis against jitter
}  // namespace pad

std::string ScreenshotName() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  std::string name = std::string("orbfield-") + stamp + ".png";
  for (int n = 2; std::filesystem::exists(name); ++n) {
    name = std::string("orbfield-") + stamp + "-" + std::to_string(n) + ".png";
  }
  return name;
}

class DesktopHost : public Host {
 public:
  // `inputFromDemo`: a demo is being played back, so the user's keys are not the game's.
  DesktopHost(SDL_Window* window, SDL_Renderer* renderer, SDL_Texture* texture, Audio& audio,
              const DesktopOptions& options, bool inputFromDemo)
      : window_(window),
        renderer_(renderer),
        texture_(texture),
        audio_(audio),
        options_(options),
        inputFromDemo_(inputFromDemo),
        pacer_(0, 0) {}

  ~DesktopHost() override {
    for (SDL_GameController* c : controllers_)
      SDL_GameControllerClose(c);
  }

  void Frame(int64_t frameNumber) override {
    const int64_t nowCounts = NowCounts();
    if (frameNumber == 1) pacer_.Rebase(MonotonicNs(), nowCounts);
    const PaceStep step = pacer_.AtFrame(nowCounts, MonotonicNs());
    if (step.sleepUntilNs != 0) SleepUntil(step.sleepUntilNs);
    const int64_t wallNs = MonotonicNs();
    if (statsWanted_) {
      if (lastWakeNs_ != 0 && !step.rebased) intervalsNs_.push_back(wallNs - lastWakeNs_);
      if (step.sleepUntilNs != 0) latenessNs_.push_back(wallNs - step.sleepUntilNs);
      lastWakeNs_ = wallNs;
    }
    audio_.Anchor(nowCounts, wallNs);
    if (step.present) Present();
    PollEvents();
    if (paused_) Pause();
  }

  void Event(const DeviceEvent& event) override {
    if (event.kind == DeviceEvent::Kind::toneQueued) {
      audio_.AddTone({event.startCounts, event.endCounts, event.divisor});
    } else if (event.kind == DeviceEvent::Kind::tonesStopped) {
      audio_.StopAt(event.nowCounts);
    }
  }

  // Frame-to-frame intervals and how late the sleeps woke, for the performance notes, and
  // where the last frame went: on a high-density screen the drawable has more pixels than the
  // window has points. Only when ORBFIELD_FRAME_STATS asks for them.
  void PrintStats() const {
    if (!statsWanted_) return;
    int windowW = 0, windowH = 0;
    SDL_GetWindowSize(window_, &windowW, &windowH);
    std::fprintf(stderr,
                 "orbfield: window %dx%d, drawn at %dx%d pixels, picture %dx%d at (%d, %d)\n",
                 windowW, windowH, lastOutputW_, lastOutputH_, lastPicture_.w, lastPicture_.h,
                 lastPicture_.x, lastPicture_.y);
    if (intervalsNs_.size() < 2 || latenessNs_.empty()) return;
    double sum = 0, sumSq = 0, worst = 0;
    for (int64_t ns : intervalsNs_) {
      const double ms = ns * 1e-6;
      sum += ms, sumSq += ms * ms, worst = std::max(worst, std::abs(ms - 1000.0 / 60));
    }
    const double n = static_cast<double>(intervalsNs_.size());
    const double mean = sum / n;
    std::vector<int64_t> late = latenessNs_;
    std::sort(late.begin(), late.end());
    std::fprintf(stderr,
                 "orbfield: %zu frame intervals: mean %.3f ms, deviation %.3f ms, worst %.3f ms "
                 "off 16.667; sleeps woke %.3f ms late at the median, %.3f ms at the 99th "
                 "percentile\n",
                 intervalsNs_.size(), mean, std::sqrt(std::max(0.0, sumSq / n - mean * mean)),
                 worst, late[late.size() / 2] * 1e-6, late[late.size() * 99 / 100] * 1e-6);
  }

 private:
  void Present() {
    bool changed = UploadScreen();
    if (!changed && !redraw_) return;
    redraw_ = false;
    int outW = 0, outH = 0;
    SDL_GetRendererOutputSize(renderer_, &outW, &outH);
    SDL_Rect dest = PictureRect(outW, outH);
    lastOutputW_ = outW, lastOutputH_ = outH, lastPicture_ = dest;
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dest);
    SDL_RenderPresent(renderer_);
  }

  // The largest whole multiple of 640 x 480 that fits, centred; a window smaller than the
  // picture gets it shrunk to fit, still 4:3.
  static SDL_Rect PictureRect(int outW, int outH) {
    int w, h;
    const int scale = std::min(outW / screenWidth, outH / screenHeight);
    if (scale >= 1) {
      w = screenWidth * scale, h = screenHeight * scale;
    } else if (outW * 3 <= outH * 4) {
      w = outW, h = outW * 3 / 4;
    } else {
      h = outH, w = outH * 4 / 3;
    }
    return {(outW - w) / 2, (outH - h) / 2, w, h};
  }

  // Uploads the rows that changed since the last upload; a palette change uploads them all.
  bool UploadScreen() {
    int first = 0, last = 0;
    if (!frame_.Convert(&first, &last)) return false;
    const SDL_Rect band{0, first, screenWidth, last - first + 1};
    SDL_UpdateTexture(texture_, &band, frame_.Pixels() + first * screenWidth, screenWidth * 4);
    return true;
  }

  void PollEvents() {
    SDL_Event e;
    while (SDL_PollEvent(&e))
      Handle(e);
    if (interrupted) throw SessionStop{exitOk};
  }

  // The whole machine stops: no emulated time passes, so nothing the game does can tell.
  void Pause() {
    SDL_SetWindowTitle(window_, "orbfield (paused)");
    redraw_ = true;  // the window shows the machine as it stopped, even a frame not yet shown
    while (paused_) {
      SDL_Event e;
      if (SDL_WaitEventTimeout(&e, 100)) Handle(e);
      if (interrupted) throw SessionStop{exitOk};
      if (redraw_) Present();
    }
    SDL_SetWindowTitle(window_, "orbfield");
    pacer_.Rebase(MonotonicNs(), NowCounts());
    lastWakeNs_ = 0;
  }

  void Handle(const SDL_Event& e) {
    switch (e.type) {
      case SDL_QUIT:
        throw SessionStop{exitOk};
      case SDL_KEYDOWN:
        KeyDown(e.key);
        break;
      case SDL_KEYUP:
        Release(e.key.keysym.scancode);
        break;
      case SDL_WINDOWEVENT:
        WindowEvent(e.window);
        break;
      case SDL_CONTROLLERDEVICEADDED:
        if (SDL_GameController* c = SDL_GameControllerOpen(e.cdevice.which)) {
          controllers_.push_back(c);
        }
        break;
      case SDL_CONTROLLERBUTTONDOWN:
      case SDL_CONTROLLERBUTTONUP:
        PadButton(e.cbutton.button, e.type == SDL_CONTROLLERBUTTONDOWN);
        break;
      case SDL_CONTROLLERAXISMOTION:
        PadAxis(e.caxis.axis, e.caxis.value);
        break;
      default:
        break;
    }
  }

  void KeyDown(const SDL_KeyboardEvent& k) {
    if (k.repeat) return;  // the emulated keyboard makes its own repeats
    const uint16_t usage = static_cast<uint16_t>(k.keysym.scancode);
    const KeyModifiers mods = ModifiersOf(k.keysym.mod);
    if (const HostHotkey hotkey = HotkeyOf(usage, mods); hotkey != HostHotkey::none) {
      DoHotkey(hotkey);
      return;
    }
    if (paused_ || inputFromDemo_ || usage >= held_.size()) return;
    if (const std::optional<PcKey> key = MapKey(usage, mods)) {
      held_[usage] = key->physicalKey;
      PressKey(key->physicalKey, key->code, NowCounts());
    }
  }

  void Release(SDL_Scancode scancode) {
    const size_t usage = static_cast<size_t>(scancode);
    if (usage >= held_.size() || held_[usage] == 0) return;
    ReleaseKey(held_[usage], NowCounts());
    held_[usage] = 0;
  }

  // Without focus the releases would never come, and a held key would repeat for ever.
  void ReleaseEverything() {
    for (size_t usage = 0; usage < held_.size(); ++usage) {
      Release(static_cast<SDL_Scancode>(usage));
    }
    for (int i = 0; i < 6; ++i)
      SetPad(i, false);
  }

  void WindowEvent(const SDL_WindowEvent& w) {
    switch (w.event) {
      case SDL_WINDOWEVENT_EXPOSED:
      case SDL_WINDOWEVENT_SIZE_CHANGED:
      case SDL_WINDOWEVENT_RESTORED:
        redraw_ = true;
        break;
      case SDL_WINDOWEVENT_FOCUS_LOST:
        ReleaseEverything();
        if (options_.pauseWhenInactive) paused_ = true;
        break;
      case SDL_WINDOWEVENT_FOCUS_GAINED:
        if (options_.pauseWhenInactive) paused_ = false;
        break;
      default:
        break;
    }
  }

  void DoHotkey(HostHotkey hotkey) {
    switch (hotkey) {
      case HostHotkey::fullscreen: {
        const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
        SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        redraw_ = true;
        break;
      }
      case HostHotkey::mute:
        audio_.SetMuted(!audio_.Muted());
        break;
      case HostHotkey::screenshot: {
        const std::string name = ScreenshotName();
        std::string error;
        if (WriteScreenPng(name, &error)) {
          // The emulated instant lets a headless playback of a recording take the same picture.
          std::fprintf(stderr, "orbfield: frame %lld at %lld counts (%.3f s) saved as %s\n",
                       static_cast<long long>(machine.frameNumber),
                       static_cast<long long>(NowCounts()), SecondsOf(NowCounts()), name.c_str());
        } else {
          std::fprintf(stderr, "orbfield: screenshot not saved: %s\n", error.c_str());
        }
        break;
      }
      case HostHotkey::pause:
        paused_ = !paused_;
        if (paused_) ReleaseEverything();
        break;
      case HostHotkey::quit:
        throw SessionStop{exitOk};
      case HostHotkey::none:
        break;
    }
  }

  // Pad directions 0 to 3 (up, down, left, right), 4 fire, 5 escape: a key is down while the
  // D-pad or the stick holds it.
  void SetPad(int index, bool down, bool fromStick = false) {
    static constexpr std::array<PcKey, 6> keys{pad::up,    pad::down, pad::left,
                                               pad::right, pad::fire, pad::escape};
    bool& source = fromStick ? stick_[index] : button_[index];
    const bool wasDown = button_[index] || stick_[index];
    source = down;
    const bool isDown = button_[index] || stick_[index];
    if (isDown == wasDown) return;
    if (isDown && !paused_ && !inputFromDemo_) {
      PressKey(keys[index].physicalKey, keys[index].code, NowCounts());
      sent_[index] = true;
    } else if (!isDown && sent_[index]) {
      ReleaseKey(keys[index].physicalKey, NowCounts());
      sent_[index] = false;
    }
  }

  void PadButton(Uint8 button, bool down) {
    switch (button) {
      case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return SetPad(0, down);
      case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return SetPad(1, down);
      case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return SetPad(2, down);
      case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return SetPad(3, down);
      case SDL_CONTROLLER_BUTTON_A:
        return SetPad(4, down);
      case SDL_CONTROLLER_BUTTON_START:
        return SetPad(5, down);
      default:
        return;
    }
  }

  void PadAxis(Uint8 axis, Sint16 value) {
    if (axis != SDL_CONTROLLER_AXIS_LEFTX && axis != SDL_CONTROLLER_AXIS_LEFTY) return;
    const int negative = axis == SDL_CONTROLLER_AXIS_LEFTX ? 2 : 0;  // left or up
    const int positive = negative + 1;
    auto track = [&](int index, int amount) {
      if (!stick_[index] && amount > pad::stickPress) SetPad(index, true, true);
      if (stick_[index] && amount < pad::stickRelease) SetPad(index, false, true);
    };
    track(negative, -static_cast<int>(value));
    track(positive, value);
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_;
  Audio& audio_;
  DesktopOptions options_;
  bool inputFromDemo_;
  Pacer pacer_;
  bool paused_ = false;
  bool redraw_ = true;
  FrameConverter frame_;
  std::array<uint16_t, SDL_NUM_SCANCODES> held_{};  // physical key pressed by each desktop key
  std::array<bool, 6> button_{}, stick_{}, sent_{};
  std::vector<SDL_GameController*> controllers_;
  bool statsWanted_ = std::getenv("ORBFIELD_FRAME_STATS") != nullptr;
  int64_t lastWakeNs_ = 0;
  std::vector<int64_t> intervalsNs_, latenessNs_;
  int lastOutputW_ = 0, lastOutputH_ = 0;
  SDL_Rect lastPicture_{};
};

int DefaultScale() {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  // Room to spare for the window's frame and the desktop's panels.
  const int scale = std::min(usable.w * 9 / 10 / screenWidth, usable.h * 9 / 10 / screenHeight);
  return std::max(scale, 1);
}

// Everything SDL opened, closed in reverse order however the run ends.
struct Desktop {
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  Audio audio;
  struct sigaction oldInt {
  }, oldTerm{};

  ~Desktop() {
    audio.Close();
    if (texture) SDL_DestroyTexture(texture);
    if (renderer) SDL_DestroyRenderer(renderer);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
  }
};

bool DrawsWithSoftwareOpenGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) {
    return false;
  }
  using GetString = const unsigned char* (*)(unsigned);
  constexpr unsigned glRenderer = 0x1F01;
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const auto* name = getString ? reinterpret_cast<const char*>(getString(glRenderer)) : nullptr;
  if (name == nullptr) return false;
  const std::string text = name;
  for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
    if (text.find(soft) != std::string::npos) return true;
  }
  return false;
}

// Why no window system answered, in the words of the variables a user would check.
std::string DisplayProblem() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool haveX = x != nullptr && *x != '\0';
  const bool haveWayland = wayland != nullptr && *wayland != '\0';
  if (!haveX && !haveWayland) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  std::string why = "could not connect to";
  if (haveX) why += std::string(" DISPLAY=") + x;
  if (haveX && haveWayland) why += " or";
  if (haveWayland) why += std::string(" WAYLAND_DISPLAY=") + wayland;
  return why;
}

int NoWindow(const char* what, const char* why) {
  std::fprintf(stderr,
               "orbfield: %s (%s); to run without a display use --headless --script FILE "
               "(see --help)\n",
               what, why);
  return exitEnvironment;
}

}  // namespace

int RunDesktop(const DesktopOptions& options, const SessionOptions& session) {
  // Ctrl+C in the terminal ends the game like closing the window: at the next sync point.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  Desktop d;
  interrupted = 0;
  struct sigaction onInterrupt {};
  onInterrupt.sa_handler = OnInterrupt;
  sigemptyset(&onInterrupt.sa_mask);
  sigaction(SIGINT, &onInterrupt, &d.oldInt);
  sigaction(SIGTERM, &onInterrupt, &d.oldTerm);

  SystemLibrarySetUp settingUp;
  if (WithStderrParked([] { return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS); }) != 0) {
    return NoWindow("no display found", SDL_GetError());
  }
  // Without a display SDL falls back to drawing nowhere; that is only wanted when asked for.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if ((driver == "offscreen" || driver == "dummy") && (asked == nullptr || driver != asked)) {
    return NoWindow("no display found", DisplayProblem().c_str());
  }
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);

  const int scale = options.scale > 0 ? options.scale : DefaultScale();
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (options.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  d.window = SDL_CreateWindow("orbfield", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              screenWidth * scale, screenHeight * scale, flags);
  if (!d.window) return NoWindow("cannot open a window", SDL_GetError());
  SDL_SetWindowMinimumSize(d.window, screenWidth / 2, screenHeight / 2);

  // Waiting for the display's refresh is harmless when it comes at least 60 times a second:
  // a present then waits less than one emulated frame and the pacing absorbs it.
  SDL_DisplayMode mode{};
  const bool vsync = SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate >= 60;
  const Uint32 renderFlags = vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
  d.renderer = SDL_CreateRenderer(d.window, -1, renderFlags);
  if (d.renderer && DrawsWithSoftwareOpenGl(d.renderer)) {
    // OpenGL emulated on the CPU (a virtual display, a machine without a GPU driver) costs
    // several times what SDL's own blitter does for a picture this simple. Not every window
    // system lets the blitter draw into a window (Wayland does not), and there the emulated
    // OpenGL is kept.
    SDL_DestroyRenderer(d.renderer);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    d.renderer = SDL_CreateRenderer(d.window, -1, SDL_RENDERER_SOFTWARE);
    if (!d.renderer) {
      SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
      d.renderer = SDL_CreateRenderer(d.window, -1, renderFlags);
    }
  }
  if (!d.renderer) d.renderer = SDL_CreateRenderer(d.window, -1, SDL_RENDERER_SOFTWARE);
  if (!d.renderer) return NoWindow("cannot draw into the window", SDL_GetError());
  d.texture = SDL_CreateTexture(d.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                screenWidth, screenHeight);
  if (!d.texture) return NoWindow("cannot make the picture's texture", SDL_GetError());

  std::string error;
  const AudioOptions audioOptions{
      .smallSpeaker = !options.rawSpeaker, .volumePct = options.volumePct, .mute = options.mute};
  if (!d.audio.Open(audioOptions, &error)) {
    std::fprintf(stderr, "orbfield: no sound device (%s); playing silently\n", error.c_str());
  }

  if (std::getenv("ORBFIELD_FRAME_STATS") != nullptr) {
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(d.renderer, &info);
    std::fprintf(stderr, "orbfield: renderer %s%s, sound %d Hz in blocks of %d (%.1f ms latency)\n",
                 info.name, (info.flags & SDL_RENDERER_PRESENTVSYNC) ? " with vsync" : "",
                 d.audio.SampleRateHz(), d.audio.BlockFrames(), d.audio.LatencyMs());
  }
  settingUp.End();
  DesktopHost host(d.window, d.renderer, d.texture, d.audio, options,
                   !session.playbackFile.empty());
  const int code = RunSession(host, session);
  host.PrintStats();
  return code;
}

const char* DesktopHotkeysHelp() {
  return HotkeysHelp();
}
