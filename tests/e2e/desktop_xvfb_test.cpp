// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop played as a user would, on a virtual X display: keys typed with xdotool, the
// window's picture taken with xwd and held pixel for pixel against what the headless host draws
// for the same key events, and the window closed for a clean exit. Skipped where Xvfb,
// xdotool or xwd are not installed.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/desktop_run.h"
#include "support/temporary_files.h"
#include "support/virtual_display.h"

namespace {

using namespace desktop_run;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs a shell command with DISPLAY set, bounded in time; returns its stdout.
std::string Shell(const std::string& display, const std::string& command, int* status = nullptr) {
  const std::string line = "DISPLAY=" + display + " timeout 10 " + command + " 2>/dev/null";
  std::string out;
  if (FILE* p = popen(line.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p))
      out += buffer;
    const int s = pclose(p);
    if (status) *status = s;
  }
  return out;
}

// An xwd dump of a 24- or 32-bit TrueColor window (ZPixmap, 32 bits a pixel).
Picture ReadXwd(const fs::path& path) {
  Picture picture;
  const std::string data = ReadFile(path);
  auto word = [&](size_t i) {
    const auto* b = reinterpret_cast<const uint8_t*>(data.data()) + 4 * i;
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  };
  if (data.size() < 100) return picture;
  const uint32_t headerSize = word(0), format = word(2), width = word(4), height = word(5);
  const uint32_t byteOrder = word(7), bitsPerPixel = word(11), bytesPerLine = word(12);
  const uint32_t redMask = word(14), greenMask = word(15), blueMask = word(16);
  const uint32_t colours = word(19);
  const size_t start = headerSize + 12 * colours;
  if (format != 2 || bitsPerPixel != 32 || data.size() < start + size_t{bytesPerLine} * height ||
      redMask != 0xFF0000 || greenMask != 0xFF00 || blueMask != 0xFF) {
    return picture;
  }
  picture.width = static_cast<int>(width), picture.height = static_cast<int>(height);
  picture.rgb.resize(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const auto* b =
          reinterpret_cast<const uint8_t*>(data.data()) + start + y * bytesPerLine + 4 * x;
      const uint32_t v = byteOrder == 0
                             ? uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16
                             : uint32_t{b[3]} | uint32_t{b[2]} << 8 | uint32_t{b[1]} << 16;
      uint8_t* out = &picture.rgb[(size_t{y} * width + x) * 3];
      out[0] = v >> 16 & 0xFF, out[1] = v >> 8 & 0xFF, out[2] = v & 0xFF;
    }
  }
  return picture;
}

// Asks the window to close, as a window manager's close button does.
bool CloseWindow(const std::string& display, unsigned long window) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  if (!x11) return false;
  using OpenDisplay = void* (*)(const char*);
  using InternAtom = unsigned long (*)(void*, const char*, int);
  using SendEvent = int (*)(void*, unsigned long, int, long, void*);
  using DisplayCall = int (*)(void*);
  auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
  auto atom = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
  auto send = reinterpret_cast<SendEvent>(dlsym(x11, "XSendEvent"));
  auto flush = reinterpret_cast<DisplayCall>(dlsym(x11, "XFlush"));
  auto closeDisplay = reinterpret_cast<DisplayCall>(dlsym(x11, "XCloseDisplay"));
  void* dpy = open && atom && send && flush && closeDisplay ? open(display.c_str()) : nullptr;
  if (!dpy) {
    dlclose(x11);
    return false;
  }
  // A ClientMessage event as the 64-bit Xlib lays it out: type, serial, send_event, display,
  // window, message_type, format, then five longs of data.
  long event[24] = {};
  event[0] = 33;  // ClientMessage
  event[3] = reinterpret_cast<long>(dpy);
  event[4] = static_cast<long>(window);
  event[5] = static_cast<long>(atom(dpy, "WM_PROTOCOLS", 0));
  event[6] = 32;
  event[7] = static_cast<long>(atom(dpy, "WM_DELETE_WINDOW", 0));
  const bool sent = send(dpy, window, 0, 0, event) != 0;
  flush(dpy);
  closeDisplay(dpy);
  dlclose(x11);
  return sent;
}

class DesktopOnXvfb : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xdotool", "xwd", "timeout"}) {
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    dir_ = fs::temp_directory_path() /
           ("orbfield-xvfb-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    if (!OpenDisplay("1280x1024x24", false))
      GTEST_SKIP() << "no virtual X display could be started";
  }
  void TearDown() override {
    windowManager_.reset();
    xvfb_.reset();
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
  }

  // A fresh X server with one screen of `screen` (WIDTHxHEIGHTxDEPTH), with openbox managing
  // its windows or with no window manager at all.
  bool OpenDisplay(const std::string& screen, bool windowManager) {
    windowManager_.reset();
    xvfb_.reset();
    xvfb_.emplace(screen);
    display_.clear();
    if (!xvfb_->ready()) return false;
    display_ = xvfb_->name();
    bool answers = false;
    for (int i = 0; i < 100 && !answers; ++i) {
      answers = !Shell(display_, "xdotool getdisplaygeometry").empty();
      if (!answers) std::this_thread::sleep_for(50ms);
    }
    if (!answers || !windowManager) return answers;
    if (!Have("openbox") || !Have("xprop")) return false;
    windowManager_ =
        std::make_unique<Child>(std::vector<std::string>{"openbox"}, dir_, display_, "openbox");
    // Up once it has announced itself on the root window.
    for (int i = 0; i < 100; ++i) {
      if (Shell(display_, "xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
          std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::unique_ptr<Child> StartGame(const std::vector<std::string>& options,
                                   const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv{ORBFIELD_BINARY};
    argv.insert(argv.end(), options.begin(), options.end());
    return std::make_unique<Child>(argv, dir_, display_, "orbfield", environment);
  }

  // The game's screen at `counts` emulated counts as the headless host draws it, from run.demo
  // played back with a screenshot at that instant.
  Picture HeadlessPictureOfRunAt(const std::string& counts) {
    WriteFile(dir_ / "capture.script", "at " + counts + "counts screenshot headless.png\n");
    Child headless(
        {ORBFIELD_BINARY, "--headless", "--playback", "run.demo", "--script", "capture.script"},
        dir_, "", "headless");
    const std::optional<int> code = headless.Wait(60s);
    EXPECT_EQ(code, std::optional<int>(0)) << headless.Stderr();
    return ReadPng(dir_ / "headless.png");
  }

  // The game's window, once it is mapped.
  unsigned long FindWindow() {
    for (int i = 0; i < 100; ++i) {
      const std::string id = Shell(display_, "xdotool search --onlyvisible --name '^orbfield$'");
      if (!id.empty()) return std::stoul(id);
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }

  void Keys(const std::string& keys) { Shell(display_, "xdotool key --delay 60 " + keys); }

  // The emulated instant and the file of the screenshot a hotkey just took, from the line the
  // desktop prints for it; an empty path, with a failure, when none comes.
  std::pair<std::string, std::string> ScreenshotTaken(Child& game) {
    std::smatch found;
    const std::regex line("frame [0-9]+ at ([0-9]+) counts .* saved as (.*)\n");
    std::string err;
    for (int i = 0; i < 100 && !std::regex_search(err = game.Stderr(), found, line); ++i)
      std::this_thread::sleep_for(50ms);
    if (found.empty()) {
      ADD_FAILURE() << "no screenshot line; stderr:\n" << err;
      return {};
    }
    return {found[1], found[2]};
  }

  // The window's inside, as the game sees it: WIDTH and HEIGHT.
  std::pair<int, int> WindowSize(unsigned long window) {
    const std::string shell =
        Shell(display_, "xdotool getwindowgeometry --shell " + std::to_string(window));
    std::smatch w, h;
    if (!std::regex_search(shell, w, std::regex("WIDTH=([0-9]+)")) ||
        !std::regex_search(shell, h, std::regex("HEIGHT=([0-9]+)"))) {
      return {0, 0};
    }
    return {std::stoi(w[1]), std::stoi(h[1])};
  }

  Picture Dump(unsigned long window, const std::string& name) {
    Shell(display_,
          "xwd -silent -id " + std::to_string(window) + " -out " + (dir_ / name).string());
    return ReadXwd(dir_ / name);
  }

  fs::path dir_;
  std::string display_;
  std::optional<VirtualDisplay> xvfb_;
  std::unique_ptr<Child> windowManager_;
};

// The pixels of `shown` that differ from `picture` placed at (left, top) on black, and the
// first of them.
struct Difference {
  int count = 0, firstX = -1, firstY = -1;
};
Difference Differences(const Picture& shown, const Picture& picture, int left, int top) {
  Difference d;
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      const bool inside =
          x >= left && y >= top && x - left < picture.width && y - top < picture.height;
      const uint32_t expected = inside ? picture.At(x - left, y - top) : 0;
      if (shown.At(x, y) != expected && d.count++ == 0) d.firstX = x, d.firstY = y;
    }
  }
  return d;
}

TEST_F(DesktopOnXvfb, WindowShowsExactlyWhatTheGameDrewAndClosesCleanly) {
  // No messages: the paused line would stand over the picture.
  auto game = StartGame(
      {"--scale", "2", "--no-messages", "--start-time", "12:00:00", "--record", "run.demo"});
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));

  // Into a game, wait for the nebula and the orbs, then fly and fire a little.
  Keys("space");
  std::this_thread::sleep_for(4s);
  Keys("Up Up Left Left space Right Up");
  std::this_thread::sleep_for(500ms);

  // Stop the machine, have the desktop name the frame it stopped at, and take the window.
  Keys("Pause");
  std::this_thread::sleep_for(300ms);
  Keys("Print");
  std::smatch found;
  const std::regex line("frame ([0-9]+) at ([0-9]+) counts");
  std::string messages;
  for (int i = 0; i < 100 && !std::regex_search(messages = game->Stderr(), found, line); ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(found.empty()) << "no screenshot line; stderr:\n" << messages;
  const std::string counts = found[2];
  int status = 0;
  Shell(display_,
        "xwd -silent -id " + std::to_string(window) + " -out " + (dir_ / "window.xwd").string(),
        &status);
  ASSERT_EQ(status, 0);

  Keys("Pause");
  std::this_thread::sleep_for(300ms);
  const bool closed = CloseWindow(display_, window);
  if (!closed) Keys("ctrl+alt+q");  // no Xlib to send the close request with
  const std::optional<int> code = game->Wait(10s);
  ASSERT_TRUE(code.has_value()) << "the game did not end after its window was closed";
  EXPECT_EQ(*code, 0) << game->Stderr();

  // The same key events played back headless, with a screenshot at the paused frame.
  const Picture drawn = HeadlessPictureOfRunAt(counts);
  const Picture shown = ReadXwd(dir_ / "window.xwd");
  ASSERT_EQ(drawn.width, 640);
  ASSERT_EQ(drawn.height, 480);
  ASSERT_EQ(shown.width, 1280) << "window not at scale 2 (or not a 32-bit TrueColor dump)";
  ASSERT_EQ(shown.height, 960);
  int differing = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      if (shown.At(x, y) != drawn.At(x / 2, y / 2) && differing++ == 0) firstX = x, firstY = y;
    }
  }
  EXPECT_EQ(differing, 0) << "first difference at window pixel (" << firstX << ", " << firstY
                          << ")";
  // The picture is a game in play, not an empty window: the nebula has many colours.
  std::vector<uint32_t> colours(drawn.rgb.size() / 3);
  for (int i = 0; i < 640 * 480; ++i)
    colours[i] = drawn.At(i % 640, i / 640);
  std::sort(colours.begin(), colours.end());
  EXPECT_GE(std::unique(colours.begin(), colours.end()) - colours.begin(), 8);
}

// A window resized by hand keeps the picture 4:3 at the largest whole multiple that fits,
// centred on black, every game pixel a sharp square: the same picture as at scale 1, and
// redrawn even while the machine is paused.
TEST_F(DesktopOnXvfb, AResizedWindowKeepsThePictureWholeSharpAndCentred) {
  auto game = StartGame({"--scale", "1", "--no-messages"});
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << game->Stderr();
  const std::string id = std::to_string(window);
  Shell(display_, "xdotool windowfocus --sync " + id);
  Shell(display_, "xdotool windowmove --sync " + id + " 0 0");
  // A game in play, so that the picture has no black of its own at its edges.
  Keys("space");
  std::this_thread::sleep_for(4s);
  Keys("Pause");
  std::this_thread::sleep_for(300ms);
  auto dump = [&](const char* name) {
    Shell(display_, "xwd -silent -id " + id + " -out " + (dir_ / name).string());
    return ReadXwd(dir_ / name);
  };
  const Picture reference = dump("scale1.xwd");
  ASSERT_EQ(reference.width, 640);
  ASSERT_EQ(reference.height, 480);

  struct Row {
    int width, height;  // the window
    int scale, left, top;
  };
  // (width - 640 scale) / 2 and (height - 480 scale) / 2, the scale limited by the tighter side.
  const Row rows[] = {
      {1280, 1024, 2, 0, 32},  {1000, 900, 1, 180, 210}, {1279, 961, 1, 319, 240},
      {700, 1000, 1, 30, 260}, {1280, 959, 1, 320, 239},
  };
  for (const Row& row : rows) {
    const std::string size = std::to_string(row.width) + "x" + std::to_string(row.height);
    Shell(display_, "xdotool windowsize --sync " + id + " " + std::to_string(row.width) + " " +
                        std::to_string(row.height));
    std::this_thread::sleep_for(600ms);
    const Picture shown = dump("resized.xwd");
    ASSERT_EQ(shown.width, row.width) << size;
    ASSERT_EQ(shown.height, row.height) << size;
    int wrong = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < shown.height; ++y) {
      for (int x = 0; x < shown.width; ++x) {
        const int gx = (x - row.left) / row.scale, gy = (y - row.top) / row.scale;
        const bool inside = x >= row.left && y >= row.top && gx < 640 && gy < 480;
        const uint32_t expected = inside ? reference.At(gx, gy) : 0;
        if (shown.At(x, y) != expected && wrong++ == 0) firstX = x, firstY = y;
      }
    }
    EXPECT_EQ(wrong, 0) << size << ": first wrong pixel at (" << firstX << ", " << firstY << ")";
  }
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << game->Stderr();
}

// A held key repeats as the PC's keyboard repeats it, after 500 ms and then about 10.9 times a
// second of emulated time; the X server's own, faster repeats never reach the game.
TEST_F(DesktopOnXvfb, AHeldKeyRepeatsAtTheKeyboardsRateNotTheDesktops) {
  auto game = StartGame({"--scale", "1", "--trace", "run.trace"});
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  std::this_thread::sleep_for(300ms);
  Shell(display_, "xdotool keydown Down");
  std::this_thread::sleep_for(1500ms);
  Shell(display_, "xdotool keyup Down");
  std::this_thread::sleep_for(300ms);
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << game->Stderr();

  // "key <n> <code> <counts>": the instants at which the game read Down (0x5000).
  std::vector<long long> reads;
  std::istringstream trace(ReadFile(dir_ / "run.trace"));
  for (std::string line; std::getline(trace, line);) {
    std::istringstream fields(line);
    std::string kind, n, keyCode;
    long long counts = 0;
    if (fields >> kind >> n >> keyCode >> counts && kind == "key" && keyCode == "0x5000") {
      reads.push_back(counts);
    }
  }
  // 1.5 s held: the press and at least a few repeats of the keyboard's own.
  ASSERT_GE(reads.size(), 5u) << ReadFile(dir_ / "run.trace");
  constexpr long long delayCounts = 1193180 / 2, periodCounts = 1193180 * 10 / 109;
  constexpr long long slack = 1193180 / 500;  // 2 ms: the game reads the buffer when it polls
  EXPECT_NEAR(reads[1] - reads[0], delayCounts, slack);
  for (size_t i = 2; i < reads.size(); ++i)
    EXPECT_NEAR(reads[i] - reads[i - 1], periodCounts, slack) << "repeat " << i;
}

// The strength of one frequency in a stretch of samples (the Goertzel filter).
double Strength(const float* samples, int count, double hz, double rateHz) {
  const double k = 2 * std::cos(2 * M_PI * hz / rateHz);
  double s1 = 0, s2 = 0;
  for (int i = 0; i < count; ++i) {
    const double s0 = samples[i] + k * s1 - s2;
    s2 = s1, s1 = s0;
  }
  return s1 * s1 + s2 * s2 - k * s1 * s2;
}

// The sound device itself, SDL's file-writing driver standing in for a sound card: after a
// game is set up, what reached it is silence in the title menu and then the six award sweeps,
// each ten tones rising from 1 kHz to 10 kHz in steps of 1 kHz.
TEST_F(DesktopOnXvfb, TheAwardSweepsReachTheSoundDevice) {
  auto game = StartGame({"--scale", "1", "--speaker", "raw"},
                        {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=speaker.raw"});
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  std::this_thread::sleep_for(300ms);
  Keys("space");
  // The nebula takes about two seconds, the six sweeps under two more.
  std::this_thread::sleep_for(6s);
  if (!CloseWindow(display_, window)) Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(10s);
  ASSERT_TRUE(code.has_value()) << "the game did not end after its window was closed";
  EXPECT_EQ(*code, 0) << game->Stderr();
  EXPECT_EQ(game->Stderr().find("no sound device"), std::string::npos) << game->Stderr();

  // 32-bit floats, one channel, at the 48 kHz the desktop asks for.
  const std::string bytes = ReadFile(dir_ / "speaker.raw");
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  const double rateHz = 48000;
  ASSERT_GT(samples.size(), 4 * rateHz) << "the device was given under 4 s of sound";
  float peak = 0;
  for (const float v : samples) {
    ASSERT_TRUE(std::isfinite(v));
    peak = std::max(peak, std::fabs(v));
  }
  EXPECT_LE(peak, 1.0f);
  EXPECT_GT(peak, 0.1f) << "the sweeps were not heard";
  // The first 200 ms are the title menu, which makes no sound.
  for (size_t i = 0; i < static_cast<size_t>(rateHz / 5); ++i)
    ASSERT_LT(std::fabs(samples[i]), 1e-4f) << "sound in the title menu at sample " << i;

  // Each 5 ms window that sounds is given to the strongest of the ten frequencies; a square
  // wave's harmonics are weaker than its fundamental, so every tone wins its own windows. A
  // tone lasts half a BIOS tick, 27.5 ms, so a run of one window is only a window on an edge.
  const int window5ms = static_cast<int>(rateHz / 200);
  std::vector<int> heard;  // tone numbers 1 to 10, one per run of windows
  int last = 0, run = 0;
  for (size_t start = 0; start + window5ms <= samples.size(); start += window5ms) {
    double energy = 0;
    for (int i = 0; i < window5ms; ++i)
      energy += double{samples[start + i]} * samples[start + i];
    int best = 0;
    if (energy / window5ms > 0.01 * peak * peak) {
      double strongest = 0;
      for (int tone = 1; tone <= 10; ++tone) {
        // The speaker's own pitch: the timer divides 1 193 180 Hz by a whole number.
        const double hz = 1193180.0 / std::floor(1193180.0 / (1000.0 * tone));
        const double strength = Strength(&samples[start], window5ms, hz, rateHz);
        if (strength > strongest) strongest = strength, best = tone;
      }
    }
    if (best == last) {
      if (++run == 2 && best != 0) heard.push_back(best);
    } else {
      last = best, run = 1;
    }
  }
  std::vector<int> expected;
  for (int sweep = 0; sweep < 6; ++sweep) {
    for (int tone = 1; tone <= 10; ++tone)
      expected.push_back(tone);
  }
  std::ostringstream got;
  for (const int tone : heard)
    got << tone << ' ';
  EXPECT_EQ(heard, expected) << "tones heard, in kHz: " << got.str();
}

// The loudness the sound device is given: --volume scales the wave, --mute and the mute hotkey
// silence it, and the hotkey pressed again brings it back. Measured over the first award sweep.
TEST_F(DesktopOnXvfb, VolumeAndMuteReachTheSoundDevice) {
  struct Row {
    const char* name;
    std::vector<std::string> options;
    std::string keysInTheMenu;
    double level;  // of the wave at full volume
  };
  const Row rows[] = {
      {"mute hotkey twice", {}, "ctrl+alt+m ctrl+alt+m", 1.0},
      {"--volume 50", {"--volume", "50"}, "", 0.5},
      {"--mute", {"--mute"}, "", 0.0},
      {"mute hotkey once", {}, "ctrl+alt+m", 0.0},
  };
  constexpr int sweepSamples = 48000 * 10 * 275 / 10000;  // ten tones of 27.5 ms at 48 kHz
  double fullRms = 0;
  for (const Row& row : rows) {
    std::vector<std::string> options{"--scale", "1", "--speaker", "raw"};
    options.insert(options.end(), row.options.begin(), row.options.end());
    auto game = StartGame(options, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=level.raw"});
    const unsigned long window = FindWindow();
    ASSERT_NE(window, 0u) << row.name << ": " << game->Stderr();
    Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
    std::this_thread::sleep_for(300ms);
    if (!row.keysInTheMenu.empty()) Keys(row.keysInTheMenu);
    Keys("space");
    // The nebula takes about two seconds, the first sweep a quarter of one more.
    std::this_thread::sleep_for(3500ms);
    Keys("ctrl+alt+q");
    const std::optional<int> code = game->Wait(10s);
    ASSERT_TRUE(code.has_value()) << row.name;
    EXPECT_EQ(*code, 0) << row.name << ": " << game->Stderr();

    const std::string bytes = ReadFile(dir_ / "level.raw");
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    size_t first = 0;
    while (first < samples.size() && std::fabs(samples[first]) < 1e-3f)
      ++first;
    if (row.level == 0) {
      EXPECT_EQ(first, samples.size()) << row.name << ": sound at sample " << first;
      continue;
    }
    ASSERT_GE(samples.size(), first + sweepSamples) << row.name << ": no whole sweep heard";
    double sum = 0;
    for (size_t i = first; i < first + sweepSamples; ++i)
      sum += double{samples[i]} * samples[i];
    const double rms = std::sqrt(sum / sweepSamples);
    if (row.level == 1.0) {
      fullRms = rms;
      EXPECT_GT(rms, 0.1) << row.name;
    } else {
      ASSERT_GT(fullRms, 0) << "the full-volume row comes first";
      EXPECT_NEAR(rms / fullRms, row.level, 0.02) << row.name;
    }
  }
}

// The window opens at the largest whole scale whose window, with the window manager's frame,
// fits the screen; a scale asked for that does not fit is brought down with one line saying so.
TEST_F(DesktopOnXvfb, TheWindowTakesTheLargestScaleThatFitsTheScreen) {
  struct Row {
    const char* screen;
    bool windowManager;
    std::vector<std::string> options;
    int width, height;
    bool broughtDown;
  };
  const Row rows[] = {
      {"1920x1080x24", false, {}, 1280, 960, false},
      {"1920x1080x24", true, {}, 1280, 960, false},
      {"1366x768x24", false, {}, 640, 480, false},
      {"1366x768x24", true, {}, 640, 480, false},
      {"2560x1440x24", false, {}, 1920, 1440, false},  // exactly the screen
      {"2560x1440x24", true, {}, 1280, 960, false},    // the title bar leaves no room for 3
      {"1920x1080x24", true, {"--scale", "3"}, 1280, 960, true},
      {"1920x1080x24", false, {"--scale", "16"}, 1280, 960, true},
  };
  for (const Row& row : rows) {
    const std::string name =
        std::string(row.screen) +
        (row.windowManager ? " with openbox" : " with no window manager") +
        (row.options.empty() ? "" : " " + row.options[0] + " " + row.options[1]);
    if (!OpenDisplay(row.screen, row.windowManager)) GTEST_SKIP() << name << ": no display";
    auto game = StartGame(row.options, {"SDL_AUDIODRIVER=dummy"});
    const unsigned long window = FindWindow();
    ASSERT_NE(window, 0u) << name << ": " << game->Stderr();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(WindowSize(window), std::make_pair(row.width, row.height)) << name;
    bool icon = false;
    for (int i = 0; i < 50 && !icon; ++i) {
      icon = Shell(display_, "xprop -id " + std::to_string(window) + " _NET_WM_ICON")
                 .find("Icon (64 x 64)") != std::string::npos;
      if (!icon) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(icon) << name << ": the window has no icon";
    kill(game->pid(), SIGINT);
    ASSERT_TRUE(game->Wait(10s).has_value()) << name;
    const std::string err = game->Stderr();
    if (row.broughtDown) {
      EXPECT_NE(err.find("orbfield: scale " + row.options[1] + " does not fit the display"),
                std::string::npos)
          << name << ": " << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << name << ": " << err;
    } else {
      EXPECT_EQ(err, "") << name;
    }
  }
}

// Fullscreen and back, with a window manager and without one: the picture whole and centred on
// the screen, and the window as it was afterwards. The windowed picture is the game's own, as
// the first test shows against the headless host.
TEST_F(DesktopOnXvfb, FullscreenAndBackKeepThePictureWholeAndCentred) {
  for (const bool windowManager : {false, true}) {
    const std::string name = windowManager ? "openbox" : "no window manager";
    if (!OpenDisplay("1920x1080x24", windowManager)) GTEST_SKIP() << name << ": no display";
    auto game = StartGame({"--scale", "2", "--no-messages"}, {"SDL_AUDIODRIVER=dummy"});
    const unsigned long window = FindWindow();
    ASSERT_NE(window, 0u) << name << ": " << game->Stderr();
    Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
    Keys("space");
    std::this_thread::sleep_for(4s);
    Keys("Pause");
    std::this_thread::sleep_for(300ms);
    const Picture windowed = Dump(window, "windowed.xwd");
    ASSERT_EQ(windowed.width, 1280) << name;
    ASSERT_EQ(windowed.height, 960) << name;

    Keys("alt+Return");
    std::this_thread::sleep_for(1s);
    const Picture full = Dump(window, "full.xwd");
    ASSERT_EQ(full.width, 1920) << name;
    ASSERT_EQ(full.height, 1080) << name;
    const Difference inFull = Differences(full, windowed, 320, 60);
    EXPECT_EQ(inFull.count, 0) << name << ": fullscreen, first wrong pixel at (" << inFull.firstX
                               << ", " << inFull.firstY << ")";

    Keys("alt+Return");
    std::this_thread::sleep_for(1s);
    const Picture back = Dump(window, "back.xwd");
    ASSERT_EQ(back.width, 1280) << name;
    ASSERT_EQ(back.height, 960) << name;
    const Difference inBack = Differences(back, windowed, 0, 0);
    EXPECT_EQ(inBack.count, 0) << name << ": back in a window, first wrong pixel at ("
                               << inBack.firstX << ", " << inBack.firstY << ")";
    Keys("ctrl+alt+q");
    const std::optional<int> code = game->Wait(10s);
    ASSERT_TRUE(code.has_value()) << name;
    EXPECT_EQ(*code, 0) << name << ": " << game->Stderr();
  }
}

// A hotkey's message is drawn over the picture in the window and nowhere else: the screenshot
// the same hotkey saved, and a headless playback of the run (its digests of every second) do
// not have it.
TEST_F(DesktopOnXvfb, TheMessageBandIsOverThePictureNeverInIt) {
  auto game = StartGame({"--scale", "1", "--start-time", "12:00:00", "--record", "run.demo"},
                        {"SDL_AUDIODRIVER=dummy"});
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  Keys("space");
  std::this_thread::sleep_for(4s);
  Keys("Pause");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Shell(display_, "xdotool getwindowname " + std::to_string(window)),
            "orbfield (paused)\n");
  Keys("ctrl+alt+s");
  const auto [counts, path] = ScreenshotTaken(*game);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.rfind((dir_ / "Pictures" / "orbfield").string() + "/orbfield-", 0), 0u) << path;
  std::this_thread::sleep_for(300ms);
  const Picture shown = Dump(window, "window.xwd");
  Keys("Pause");
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << game->Stderr();

  // The window and the screenshot differ only in the band above the picture's bottom, and there
  // much: the band's dark and its white glyphs over the game.
  const Picture saved = ReadPng(path);
  ASSERT_EQ(saved.width, 640);
  ASSERT_EQ(saved.height, 480);
  ASSERT_EQ(shown.width, 640);
  int inBand = 0, outside = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (shown.At(x, y) == saved.At(x, y)) continue;
      (y >= 440 && y < 480 ? inBand : outside)++;
    }
  }
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inBand, 2000) << "no message band in the window";

  // The screenshot is the game's screen as the headless host draws it at that instant, and the
  // recorded run plays back the same, second by second.
  const Picture drawn = HeadlessPictureOfRunAt(counts);
  ASSERT_EQ(drawn.width, 640);
  EXPECT_EQ(drawn.rgb, saved.rgb);
}

// The timer, the input display and the ghost are drawn over the picture and never into it, and
// slow motion and frame advance make a run that plays back the same at the normal pace, its
// demo marked with both: keys typed in slow motion, then frames stepped with Right held and let
// go between steps, a screenshot taken among the steps.
TEST_F(DesktopOnXvfb, TheOverlayAndThePracticeToolsLeaveTheGameItsOwn) {
  fs::create_directories(dir_ / "data" / "orbfield");
  fs::copy_file(std::string(ORBFIELD_SOURCE_DIR) + "/demos/long_game.demo",
                dir_ / "data" / "orbfield" / "best.demo");
  auto game = StartGame({"--scale", "1", "--no-messages", "--timer", "--input-display", "--ghost",
                         "--start-time", "12:00:00", "--record", "run.demo"},
                        {"SDL_AUDIODRIVER=dummy", "XDG_DATA_HOME=" + (dir_ / "data").string()});
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  Keys("space");
  std::this_thread::sleep_for(5s);
  Keys("ctrl+alt+o Up Left Up ctrl+alt+o Left ctrl+alt+o");
  Keys("Pause");
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 4; ++i) {
    Shell(display_, "xdotool keydown Right");
    Keys("ctrl+alt+n ctrl+alt+n");
    Shell(display_, "xdotool keyup Right");
    Keys("ctrl+alt+n");
  }
  Keys("Print");
  const auto [counts, path] = ScreenshotTaken(*game);
  ASSERT_FALSE(path.empty());
  std::this_thread::sleep_for(300ms);
  const Picture shown = Dump(window, "window.xwd");
  Keys("Pause");
  std::this_thread::sleep_for(500ms);
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << game->Stderr();

  // The demo says what the run took up, and plays back the same at the normal pace.
  EXPECT_NE(ReadFile(dir_ / "run.demo").find("\nassists frame-advance slow-motion\n"),
            std::string::npos)
      << ReadFile(dir_ / "run.demo").substr(0, 200);
  Child verify({ORBFIELD_BINARY, "--verify", "run.demo"}, dir_, "", "verify");
  ASSERT_EQ(verify.Wait(60s), std::optional<int>(0)) << verify.Stderr();
  EXPECT_NE(verify.Stdout().find("every checkpoint matching"), std::string::npos)
      << verify.Stdout();
  EXPECT_NE(verify.Stdout().find("assists frame-advance slow-motion"), std::string::npos);

  // The screenshot is the headless picture of the demo at its instant; the window has the
  // timer's panel at the top right and the keys' at the bottom left over it, and nothing else
  // over the bottom right quarter, where neither is nor the ghost.
  const Picture saved = ReadPng(path);
  const Picture drawn = HeadlessPictureOfRunAt(counts);
  ASSERT_EQ(drawn.width, 640);
  EXPECT_EQ(drawn.rgb, saved.rgb);
  ASSERT_EQ(shown.width, 640);
  int inTimer = 0, inKeys = 0, quarter = 0;
  for (int y = 0; y < 480; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (shown.At(x, y) == saved.At(x, y)) continue;
      if (x >= 500 && y >= 16 && y < 70) ++inTimer;
      if (x < 240 && y >= 400 && y < 448) ++inKeys;
      if (x >= 320 && y >= 240 && y < 440) ++quarter;
    }
  }
  EXPECT_GT(inTimer, 1000) << "no timer in the window";
  EXPECT_GT(inKeys, 1000) << "no input display in the window";
  EXPECT_EQ(quarter, 0);
}

// The demo's key events, "press 0xCODE" in order.
std::vector<std::string> Presses(const fs::path& demo) {
  std::istringstream in(ReadFile(demo));
  std::vector<std::string> presses;
  for (std::string l; std::getline(in, l);) {
    std::istringstream words(l);
    std::string kind, counts, make, code;
    if (words >> kind >> counts >> make >> code && kind == "press") {
      presses.push_back("press " + code);
    }
  }
  return presses;
}

// The settings file: good lines taken, a bad value and an unknown name each one warning, the
// command line over the file, the key bindings reaching the game, and what the player changed
// in the window kept for the next run; --write-config writes the settings in effect.
TEST_F(DesktopOnXvfb, SettingsFileCommandLineKeyBindingsAndWhatIsKept) {
  const fs::path file = dir_ / ".config" / "orbfield" / "orbfield.conf";
  fs::create_directories(file.parent_path());
  WriteFile(file,
            "[desktop]\nscale = 2\nvolume = loud\nmute = yes\nfrobnicate = yes\n"
            "[keys]\nup = W\nfire = X\n");
  auto game = StartGame({"--scale", "1", "--record", "run.demo"}, {"SDL_AUDIODRIVER=dummy"});
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << game->Stderr();
  EXPECT_EQ(WindowSize(window), std::make_pair(640, 480)) << "the command line's scale";
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  std::this_thread::sleep_for(300ms);
  // Sound on, volume down a step; W and Up are both Up; X is the space bar.
  Keys("ctrl+alt+m ctrl+alt+Down w Up x");
  std::this_thread::sleep_for(500ms);
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(10s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << game->Stderr();

  const std::string err = game->Stderr();
  const std::string name = file.string();
  EXPECT_NE(err.find(name + ":3: volume: expected a whole number from 0 to 100, got 'loud'; "
                            "using 100\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(name + ":5: unknown setting 'frobnicate' in [desktop]"), std::string::npos)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;

  const std::vector<std::string> expected{"press 0x4800", "press 0x4800", "press 0x3920"};
  EXPECT_EQ(Presses(dir_ / "run.demo"), expected);
  // The demo holds the keys the game was given: played back headless, with the settings file
  // still there, it is the same run.
  Child playback({ORBFIELD_BINARY, "--headless", "--playback", "run.demo"}, dir_, "", "playback");
  EXPECT_EQ(playback.Wait(60s), std::optional<int>(0)) << playback.Stderr();
  EXPECT_EQ(playback.Stderr(), "");

  // Kept: the volume and the sound turned on; not the command line's scale.
  const std::string kept = ReadFile(file);
  for (const char* setting :
       {"\nscale = 2\n", "\nvolume = 90\n", "\nmute = no\n", "\nup = W\n", "\nfire = X\n"}) {
    EXPECT_NE(kept.find(setting), std::string::npos) << setting << " not in:\n" << kept;
  }

  Child write({ORBFIELD_BINARY, "--write-config", "--volume", "30"}, dir_, "", "write");
  ASSERT_EQ(write.Wait(10s), std::optional<int>(0)) << write.Stderr();
  EXPECT_EQ(write.Stdout(), "orbfield: settings written to " + name + "\n");
  const std::string written = ReadFile(file);
  EXPECT_NE(written.find("\nvolume = 30\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nup = W\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\n# "), std::string::npos) << "no comments:\n" << written;
}

TEST_F(DesktopOnXvfb, CtrlCInTheTerminalEndsCleanly) {
  auto game = StartGame({"--scale", "1"});
  ASSERT_NE(FindWindow(), 0u) << game->Stderr();
  kill(game->pid(), SIGINT);
  const std::optional<int> code = game->Wait(10s);
  ASSERT_TRUE(code.has_value()) << "the game did not end on SIGINT";
  EXPECT_EQ(*code, 0) << game->Stderr();
}

// The X server going away under the game (the session ended, the server killed) ends the run
// as a closed window does: one line, exit 1, and the demo, trace and WAV complete.
TEST_F(DesktopOnXvfb, TheXServerGoingAwayEndsTheRunWithItsFilesComplete) {
  auto game = StartGame({"--scale", "1", "--start-time", "12:00:00", "--record", "run.demo",
                         "--trace", "run.trace", "--wav", "run.wav"},
                        {"SDL_AUDIODRIVER=dummy"});
  const unsigned long window = FindWindow();
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  Keys("space");
  std::this_thread::sleep_for(1500ms);
  xvfb_.reset();
  const std::optional<int> code = game->Wait(10s);
  ASSERT_TRUE(code.has_value()) << "the game did not end when its display went away";
  EXPECT_EQ(*code, 1) << game->Stderr();
  EXPECT_EQ(game->Stderr(),
            "orbfield: the display went away (its X server or Wayland compositor ended); the run "
            "ends with its files completed\n");
  EXPECT_EQ(TemporaryFilesIn(dir_), std::vector<std::string>{});
  const std::string trace = ReadFile(dir_ / "run.trace");
  EXPECT_NE(trace.find("\nexit 1 "), std::string::npos) << "the trace has no end";
  // The RIFF size is the file's size less the 8 bytes of its own header.
  const std::string wav = ReadFile(dir_ / "run.wav");
  ASSERT_GT(wav.size(), 44u);
  uint32_t riff = 0;
  std::memcpy(&riff, wav.data() + 4, 4);
  EXPECT_EQ(riff + 8, wav.size()) << "the WAV was not completed";
  Child playback({ORBFIELD_BINARY, "--headless", "--playback", "run.demo"}, dir_, "", "playback");
  const std::optional<int> played = playback.Wait(60s);
  ASSERT_TRUE(played.has_value());
  EXPECT_EQ(*played, 0) << playback.Stderr();
}

// The X server ending at the moment the game is told to stop (a session's end sends both their
// signals at once): the loss then often meets the closing window, which on X waits for the
// server's word that the window is gone. The game must end all the same, its demo complete.
// The moment is a race, so it is run a few times.
TEST_F(DesktopOnXvfb, TheXServerEndingAsTheGameStopsDoesNotHoldItUp) {
  for (int round = 0; round < 6; ++round) {
    if (round > 0) {
      ASSERT_TRUE(OpenDisplay("1280x1024x24", false));
    }
    const std::string demo = "race" + std::to_string(round) + ".demo";
    auto game = StartGame({"--scale", "1", "--record", demo}, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_NE(FindWindow(), 0u) << game->Stderr();
    std::this_thread::sleep_for(500ms);
    kill(game->pid(), SIGTERM);
    xvfb_.reset();
    const std::optional<int> code = game->Wait(10s);
    ASSERT_TRUE(code.has_value()) << "round " << round << ": the game did not end";
    // 0 when the stop came first, 1 when the run met the lost display first.
    EXPECT_TRUE(*code == 0 || *code == 1) << "round " << round << ": " << *code << "\n"
                                          << game->Stderr();
    Child playback({ORBFIELD_BINARY, "--headless", "--playback", demo}, dir_, "", "playback");
    const std::optional<int> played = playback.Wait(60s);
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(*played, 0) << "round " << round << ": " << playback.Stderr();
  }
}

// A plain run says nothing on the terminal; without a sound device it says that in one line and
// plays on. The frame statistics are printed only when asked for.
TEST_F(DesktopOnXvfb, TheTerminalHearsOnlyOfAMissingSoundDevice) {
  struct Row {
    const char* name;
    std::vector<std::string> environment;
    std::string expected;  // the whole of stderr, or where it starts when it ends in a reason
    bool isPrefix;
  };
  const Row rows[] = {
      {"a sound device", {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=sound.raw"}, "", false},
      {"no sound device", {"SDL_AUDIODRIVER=no-such-driver"}, "orbfield: no sound device (", true},
  };
  for (const Row& row : rows) {
    auto game = StartGame({"--scale", "1"}, row.environment);
    ASSERT_NE(FindWindow(), 0u) << row.name << ": " << game->Stderr();
    kill(game->pid(), SIGINT);
    const std::optional<int> code = game->Wait(10s);
    ASSERT_TRUE(code.has_value()) << row.name << ": the game did not end on SIGINT";
    EXPECT_EQ(*code, 0) << row.name;
    const std::string err = game->Stderr();
    if (row.isPrefix) {
      EXPECT_EQ(err.rfind(row.expected, 0), 0u) << row.name << ": " << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << row.name << ": " << err;
      EXPECT_NE(err.find("); playing silently\n"), std::string::npos) << row.name << ": " << err;
    } else {
      EXPECT_EQ(err, row.expected) << row.name;
    }
  }
}

TEST(Desktop, NoDisplayIsOneClearLineNamingWhatWasTried) {
  const fs::path dir =
      fs::temp_directory_path() / ("orbfield-nodisplay-" + std::to_string(getpid()));
  fs::create_directories(dir);
  struct Case {
    std::string display;  // empty: DISPLAY unset
    std::string reason;
  };
  for (const Case& row : {Case{"", "neither DISPLAY nor WAYLAND_DISPLAY is set"},
                          Case{":4093", "could not connect to DISPLAY=:4093"}}) {
    Child game({ORBFIELD_BINARY}, dir, row.display, "orbfield");
    const std::optional<int> code = game.Wait(10s);
    ASSERT_TRUE(code.has_value()) << "the game kept running with no display";
    EXPECT_EQ(*code, 1);
    const std::string err = game.Stderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("no display found (" + row.reason + ")"), std::string::npos) << err;
    EXPECT_NE(err.find("--headless"), std::string::npos) << err;
  }
  fs::remove_all(dir);
}

}  // namespace
