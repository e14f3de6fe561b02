// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop played as a user would, on a virtual X display: keys typed with xdotool, the
// window's picture taken with xwd and held pixel for pixel against what the headless host draws
// for the same key events, and the window closed for a clean exit. Skipped where Xvfb,
// xdotool or xwd are not installed. Each step waits for what it needs (the window mapped and
// managed, a picture shown, a line printed, a file written, the game's own time gone by),
// never for a fixed time, so a loaded machine makes the tests slower, never wrong.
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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/award_sweeps.h"
#include "support/clip_decode.h"
#include "support/desktop_run.h"
#include "support/sound_server.h"
#include "support/temporary_files.h"
#include "support/virtual_display.h"
#include "support/wait.h"

namespace {

using namespace desktop_run;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Makes the game print a line for every frame it shows ("orbfield: frame N shown at T ns"),
// which tells how far its own time has gone; a frame is shown whenever the picture changes.
const std::string frameLog = "ORBFIELD_FRAME_STATS=shown";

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

// The screenshot hotkey's line: "... frame N at COUNTS counts ... saved as PATH".
const std::regex screenshotLine("frame ([0-9]+) at ([0-9]+) counts .* saved as (.*)\n");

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
  // its windows or with no window manager at all; on the display `number` where given.
  bool OpenDisplay(const std::string& screen, bool windowManager, int number = -1) {
    windowManager_.reset();
    xvfb_.reset();
    xvfb_.emplace(screen, number);
    display_.clear();
    if (!xvfb_->ready()) return false;
    display_ = xvfb_->name();
    if (!waiting::Until([&] { return !Shell(display_, "xdotool getdisplaygeometry").empty(); })) {
      return false;
    }
    if (!windowManager) return true;
    if (!Have("openbox") || !Have("xprop")) return false;
    // Where no font has been cached yet (a new machine whose packages came in one go), openbox
    // builds the cache as it starts and then never maps the first window asked of it; the
    // cache is made first, once, as a desktop's own start would have found it.
    static const bool fontsCached = [&] {
      if (Have("fc-cache")) Shell(display_, "fc-cache");
      return true;
    }();
    static_cast<void>(fontsCached);
    windowManager_ =
        std::make_unique<Child>(std::vector<std::string>{"openbox"}, dir_, display_, "openbox");
    // Up once it has announced itself on the root window.
    return waiting::Until(
        [&] {
          return Shell(display_, "xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") !=
                 std::string::npos;
        },
        [&] { return windowManager_->Running(); });
  }

  // The game with `options`, SDL's silent sound driver unless `environment` names another: a
  // test that is not about the sound neither plays to the machine's own device nor depends on
  // there being one.
  std::unique_ptr<Child> StartGame(const std::vector<std::string>& options,
                                   const std::vector<std::string>& environment = {}) {
    std::vector<std::string> argv{ORBFIELD_BINARY};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<std::string> settings{"SDL_AUDIODRIVER=dummy"};
    settings.insert(settings.end(), environment.begin(), environment.end());
    return std::make_unique<Child>(argv, dir_, display_, "orbfield", settings);
  }

  // The game's screen at `counts` emulated counts as the headless host draws it, from run.demo
  // played back with a screenshot at that instant.
  Picture HeadlessPictureOfRunAt(const std::string& counts) {
    WriteFile(dir_ / "capture.script", "at " + counts + "counts screenshot headless.png\n");
    Child headless(
        {ORBFIELD_BINARY, "--headless", "--playback", "run.demo", "--script", "capture.script"},
        dir_, "", "headless");
    const std::optional<int> code = headless.Wait(waiting::limit);
    EXPECT_EQ(code, std::optional<int>(0)) << headless.Stderr();
    return ReadPng(dir_ / "headless.png");
  }

  // The game's window (0 if none came): mapped, managed where a window manager runs, and
  // showing the title menu, so that the game is in its loop with the window at its size.
  unsigned long WaitForTitleMenu(Child& game) {
    const auto running = [&] { return game.Running(); };
    unsigned long window = 0;
    const bool mapped = waiting::Until(
        [&] {
          const std::string id =
              Shell(display_, "xdotool search --onlyvisible --name '^orbfield$'");
          if (!id.empty()) window = std::stoul(id);
          return window != 0;
        },
        running);
    if (!mapped) return 0;
    if (windowManager_ && !waiting::Until(
                              [&] {
                                return Shell(display_,
                                             "xprop -id " + std::to_string(window) + " WM_STATE")
                                           .find("Normal") != std::string::npos;
                              },
                              running)) {
      return 0;
    }
    return waiting::Until([&] { return IsTitleMenu(Dump(window, "first.xwd")); }, running) ? window
                                                                                           : 0;
  }

  // The game's window once it is mapped, 0 if none came; what it shows may be anything.
  unsigned long WaitForWindow(Child& game) {
    unsigned long window = 0;
    waiting::Until(
        [&] {
          const std::string id =
              Shell(display_, "xdotool search --onlyvisible --name '^orbfield$'");
          if (!id.empty()) window = std::stoul(id);
          return window != 0;
        },
        [&] { return game.Running(); });
    return window;
  }

  // WaitForTitleMenu, with the window then given the focus, for keys.
  unsigned long FocusedTitleMenu(Child& game) {
    const unsigned long window = WaitForTitleMenu(game);
    if (window != 0) Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
    return window;
  }

  // The title menu: white text on black, nothing else.
  static bool IsTitleMenu(const Picture& p) {
    bool white = false;
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        const uint32_t c = p.At(x, y);
        if (c != 0 && c != 0xFFFFFF) return false;
        white = white || c == 0xFFFFFF;
      }
    }
    return white;
  }

  // The highest frame number the game has shown (started with frameLog), 0 before the first.
  static int64_t LastFrameShown(Child& game) {
    static const std::regex line("orbfield: frame ([0-9]+) shown at");
    const std::string err = game.Stderr();
    int64_t last = 0;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator();
         ++it) {
      last = std::max<int64_t>(last, std::stoll((*it)[1]));
    }
    return last;
  }

  // The space bar in the title menu, then `seconds` of the game's own time since it took the
  // key: the nebula takes about two, the six award sweeps two more. The first frame shown after
  // the key is the game's answer to it, since the menu shows nothing new while it waits.
  bool PlayInto(Child& game, double seconds) {
    const int64_t before = LastFrameShown(game);
    Keys("space");
    int64_t first = 0;
    const auto running = [&] { return game.Running(); };
    return waiting::Until([&] { return (first = LastFrameShown(game)) > before; }, running) &&
           PlayOn(game, first, seconds);
  }

  // Until the game has shown a frame `seconds` of its time after frame `from`. In a game a
  // frame is shown every half second or so, as the energy runs down.
  bool PlayOn(Child& game, int64_t from, double seconds) {
    const int64_t until = from + static_cast<int64_t>(seconds * 60);
    return waiting::Until([&] { return LastFrameShown(game) >= until; },
                          [&] { return game.Running(); });
  }

  // The window's title is `title` (the desktop names a paused machine in it).
  bool WaitForTitle(unsigned long window, const std::string& title) {
    return waiting::Until([&] {
      return Shell(display_, "xdotool getwindowname " + std::to_string(window)) == title + "\n";
    });
  }

  // The first line of the game's stderr that matches `line`, its groups from 0; empty if none
  // came.
  std::vector<std::string> WaitForLine(Child& game, const std::regex& line) {
    std::vector<std::string> groups;
    waiting::Until(
        [&] {
          const std::string err = game.Stderr();
          std::smatch found;
          if (!std::regex_search(err, found, line)) return false;
          for (const auto& group : found)
            groups.push_back(group.str());
          return true;
        },
        [&] { return game.Running(); });
    return groups;
  }

  // Dumps of the window until one is `good`, the last one if none was: the window system shows
  // a change of the game's picture, or of the window's size, a moment after the game made it.
  template <class Good>
  Picture DumpUntil(unsigned long window, const std::string& name, Good good) {
    Picture shown;
    waiting::Until([&] { return good(shown = Dump(window, name)); });
    return shown;
  }

  void Keys(const std::string& keys) { Shell(display_, "xdotool key --delay 60 " + keys); }

  // What Ctrl+Alt+S saves of the screen as it stands (the machine paused), and the emulated
  // instant its line names; an empty picture if no line came.
  struct Shot {
    Picture picture;
    std::string counts;
  };
  Shot Screenshot(Child& game) {
    Keys("ctrl+alt+s");
    const std::vector<std::string> found = WaitForLine(game, screenshotLine);
    if (found.empty()) return {};
    return {ReadPng(found[3]), found[2]};
  }

  // From the title menu into a game, four seconds of its time in (past the nebula and the
  // awards), the machine stopped there by `stop` (Pause, or F1 with the help over it) and the
  // screenshot of it. `*window` is 0, or the picture empty, when a step did not come.
  Shot PausedInAGame(Child& game, unsigned long* window, const std::string& stop = "Pause") {
    *window = FocusedTitleMenu(game);
    if (*window == 0 || !PlayInto(game, 4)) return {};
    Keys(stop);
    if (!WaitForTitle(*window, "orbfield (paused)")) return {};
    return Screenshot(game);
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

// The pixels of `shown` that differ from `picture` at `scale` placed at (left, top) on black,
// and the first of them.
struct Difference {
  int count = 0, firstX = -1, firstY = -1;
};
Difference Differences(const Picture& shown, const Picture& picture, int left, int top,
                       int scale = 1) {
  Difference d;
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      const int px = (x - left) / scale, py = (y - top) / scale;
      const bool inside = x >= left && y >= top && px < picture.width && py < picture.height;
      const uint32_t expected = inside ? picture.At(px, py) : 0;
      if (shown.At(x, y) != expected && d.count++ == 0) d.firstX = x, d.firstY = y;
    }
  }
  return d;
}

TEST_F(DesktopOnXvfb, WindowShowsExactlyWhatTheGameDrewAndClosesCleanly) {
  // No messages: the paused line would stand over the picture.
  auto game = StartGame(
      {"--scale", "2", "--no-messages", "--start-time", "12:00:00", "--record", "run.demo"},
      {frameLog});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));

  // Into a game, past the nebula and the orbs, then fly and fire a little.
  ASSERT_TRUE(PlayInto(*game, 4)) << game->Stderr();
  Keys("Up Up Left Left space Right Up");
  ASSERT_TRUE(PlayOn(*game, LastFrameShown(*game), 0.5)) << game->Stderr();

  // Stop the machine, have the desktop name the frame it stopped at, and take the window once
  // it shows the picture the screenshot saved.
  Keys("Pause");
  ASSERT_TRUE(WaitForTitle(window, "orbfield (paused)"));
  Keys("Print");
  const std::vector<std::string> found = WaitForLine(*game, screenshotLine);
  ASSERT_FALSE(found.empty()) << "no screenshot line; stderr:\n" << game->Stderr();
  const std::string counts = found[2];
  const Picture saved = ReadPng(found[3]);
  ASSERT_EQ(saved.width, 640);
  DumpUntil(window, "window.xwd", [&](const Picture& p) {
    return p.width == 1280 && p.height == 960 && Differences(p, saved, 0, 0, 2).count == 0;
  });

  Keys("Pause");
  ASSERT_TRUE(WaitForTitle(window, "orbfield"));
  const bool closed = CloseWindow(display_, window);
  if (!closed) Keys("ctrl+alt+q");  // no Xlib to send the close request with
  const std::optional<int> code = game->Wait(waiting::limit);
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
  auto game = StartGame({"--scale", "1", "--no-messages"}, {frameLog});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  const std::string id = std::to_string(window);
  Shell(display_, "xdotool windowfocus --sync " + id);
  Shell(display_, "xdotool windowmove --sync " + id + " 0 0");
  // A game in play, so that the picture has no black of its own at its edges; the screenshot
  // of the paused machine is the picture every size of the window must show.
  ASSERT_TRUE(PlayInto(*game, 4)) << game->Stderr();
  Keys("Pause");
  ASSERT_TRUE(WaitForTitle(window, "orbfield (paused)"));
  Keys("Print");
  const std::vector<std::string> found = WaitForLine(*game, screenshotLine);
  ASSERT_FALSE(found.empty()) << "no screenshot line; stderr:\n" << game->Stderr();
  const Picture reference = ReadPng(found[3]);
  ASSERT_EQ(reference.width, 640);
  ASSERT_EQ(reference.height, 480);
  const Picture atScale1 = DumpUntil(window, "scale1.xwd", [&](const Picture& p) {
    return p.width == 640 && p.height == 480 && p.rgb == reference.rgb;
  });
  EXPECT_EQ(atScale1.rgb, reference.rgb) << "the paused window is not the paused machine's screen";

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
    const auto placed = [&](const Picture& p) {
      return Differences(p, reference, row.left, row.top, row.scale);
    };
    const Picture shown = DumpUntil(window, "resized.xwd", [&](const Picture& p) {
      return p.width == row.width && p.height == row.height && placed(p).count == 0;
    });
    ASSERT_EQ(shown.width, row.width) << size;
    ASSERT_EQ(shown.height, row.height) << size;
    const Difference wrong = placed(shown);
    EXPECT_EQ(wrong.count, 0) << size << ": first wrong pixel at (" << wrong.firstX << ", "
                              << wrong.firstY << ")";
  }
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(waiting::limit);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << game->Stderr();
}

// A held key repeats as the PC's keyboard repeats it, after 500 ms and then about 10.9 times a
// second of emulated time; the X server's own, faster repeats never reach the game.
TEST_F(DesktopOnXvfb, AHeldKeyRepeatsAtTheKeyboardsRateNotTheDesktops) {
  auto game = StartGame({"--scale", "1", "--trace", "run.trace", "--record", "run.demo"});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  // The player's gesture: Down held for a second and a half. What the game made of it is
  // reckoned below from the instants the demo recorded, so a slow machine changes only how
  // many repeats there are.
  Shell(display_, "xdotool keydown Down");
  std::this_thread::sleep_for(1500ms);
  Shell(display_, "xdotool keyup Down");
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(waiting::limit);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << game->Stderr();

  // The press and the release of Down (make code 0xe050), as the keyboard was given them.
  long long pressed = -1, released = -1;
  std::istringstream demo(ReadFile(dir_ / "run.demo"));
  for (std::string line; std::getline(demo, line);) {
    std::istringstream fields(line);
    std::string kind, make;
    long long counts = 0;
    if (!(fields >> kind >> counts >> make) || make != "0xe050") continue;
    if (kind == "press" && pressed < 0) pressed = counts;
    if (kind == "release") released = counts;
  }
  ASSERT_GE(pressed, 0) << ReadFile(dir_ / "run.demo");
  ASSERT_GT(released, pressed) << ReadFile(dir_ / "run.demo");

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
  constexpr long long delayCounts = 1193180 / 2, periodCounts = 1193180 * 10 / 109;
  // The press, and a repeat at every period from the delay on while the key was down. The
  // last may still wait in the buffer when the quit ends the run.
  size_t expected = 1;
  for (long long at = pressed + delayCounts; at < released; at += periodCounts)
    ++expected;
  ASSERT_GE(expected, 3u) << "Down was held for only " << (released - pressed) / 1193.18
                          << " ms of the game's time";
  EXPECT_LE(reads.size(), expected) << ReadFile(dir_ / "run.trace");
  EXPECT_GE(reads.size(), expected - 1) << ReadFile(dir_ / "run.trace");
  ASSERT_GE(reads.size(), 2u);
  constexpr long long slack = 1193180 / 500;  // 2 ms: the game reads the buffer when it polls
  EXPECT_NEAR(reads[1] - reads[0], delayCounts, slack);
  for (size_t i = 2; i < reads.size(); ++i)
    EXPECT_NEAR(reads[i] - reads[i - 1], periodCounts, slack) << "repeat " << i;
}

// What the disk driver has written of the sound device's samples so far: 32-bit floats, one
// channel, at the 48 kHz the desktop asks for.
constexpr double soundRateHz = 48000;
std::vector<float> SoundWritten(const fs::path& file) {
  const std::string bytes = ReadFile(file);
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

using award_sweeps::Peak;
std::vector<int> TonesHeard(const std::vector<float>& samples,
                            std::vector<size_t>* starts = nullptr) {
  return award_sweeps::TonesHeard(samples, soundRateHz, starts);
}

// The sound device itself, SDL's file-writing driver standing in for a sound card: after a
// game is set up, what reached it is silence in the title menu and then the six award sweeps,
// each ten tones rising from 1 kHz to 10 kHz in steps of 1 kHz.
TEST_F(DesktopOnXvfb, TheAwardSweepsReachTheSoundDevice) {
  auto game = StartGame({"--scale", "1", "--speaker", "raw"},
                        {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=speaker.raw"});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  const std::vector<int> expected = award_sweeps::All();
  // The nebula takes about two seconds, the six sweeps under two more: the game goes on until
  // the device has been given all of them.
  Keys("space");
  waiting::Until(
      [&] {
        const std::vector<float> samples = SoundWritten(dir_ / "speaker.raw");
        return samples.size() > 4 * soundRateHz && TonesHeard(samples) == expected;
      },
      [&] { return game->Running(); });
  if (!CloseWindow(display_, window)) Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(waiting::limit);
  ASSERT_TRUE(code.has_value()) << "the game did not end after its window was closed";
  EXPECT_EQ(*code, 0) << game->Stderr();
  EXPECT_EQ(game->Stderr().find("no sound device"), std::string::npos) << game->Stderr();

  const std::vector<float> samples = SoundWritten(dir_ / "speaker.raw");
  ASSERT_GT(samples.size(), 4 * soundRateHz) << "the device was given under 4 s of sound";
  for (const float v : samples)
    ASSERT_TRUE(std::isfinite(v));
  const float peak = Peak(samples);
  EXPECT_LE(peak, 1.0f);
  EXPECT_GT(peak, 0.1f) << "the sweeps were not heard";
  // The first 200 ms are the title menu, which makes no sound.
  for (size_t i = 0; i < static_cast<size_t>(soundRateHz / 5); ++i)
    ASSERT_LT(std::fabs(samples[i]), 1e-4f) << "sound in the title menu at sample " << i;
  const std::vector<int> heard = TonesHeard(samples);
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
      {"volume down hotkey", {}, "ctrl+alt+Page_Down", 0.9},
      {"mute hotkey once", {}, "ctrl+alt+m", 0.0},
  };
  constexpr int sweepSamples = 48000 * 10 * 275 / 10000;  // ten tones of 27.5 ms at 48 kHz
  double fullRms = 0;
  for (const Row& row : rows) {
    std::vector<std::string> options{"--scale", "1", "--speaker", "raw"};
    options.insert(options.end(), row.options.begin(), row.options.end());
    auto game =
        StartGame(options, {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=level.raw", frameLog});
    const unsigned long window = WaitForTitleMenu(*game);
    ASSERT_NE(window, 0u) << row.name << ": " << game->Stderr();
    Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
    if (!row.keysInTheMenu.empty()) Keys(row.keysInTheMenu);
    // The nebula takes about two seconds, the first sweep a quarter of one more; where it
    // sounds, the device has been given all of it.
    ASSERT_TRUE(PlayInto(*game, 3.5)) << row.name << ": " << game->Stderr();
    if (row.level > 0) {
      waiting::Until(
          [&] {
            const std::vector<float> samples = SoundWritten(dir_ / "level.raw");
            const auto first = std::find_if(samples.begin(), samples.end(),
                                            [](float v) { return std::fabs(v) >= 1e-3f; });
            return samples.end() - first >= sweepSamples;
          },
          [&] { return game->Running(); });
    }
    Keys("ctrl+alt+q");
    const std::optional<int> code = game->Wait(waiting::limit);
    ASSERT_TRUE(code.has_value()) << row.name;
    EXPECT_EQ(*code, 0) << row.name << ": " << game->Stderr();

    const std::vector<float> samples = SoundWritten(dir_ / "level.raw");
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
    auto game = StartGame(row.options);
    const unsigned long window = WaitForTitleMenu(*game);
    ASSERT_NE(window, 0u) << name << ": " << game->Stderr();
    // A window manager may take a moment to give the window the size the game asked for.
    const std::pair<int, int> size(row.width, row.height);
    waiting::Until([&] { return WindowSize(window) == size; });
    EXPECT_EQ(WindowSize(window), size) << name;
    const bool icon = waiting::Until([&] {
      return Shell(display_, "xprop -id " + std::to_string(window) + " _NET_WM_ICON")
                 .find("Icon (64 x 64)") != std::string::npos;
    });
    EXPECT_TRUE(icon) << name << ": the window has no icon";
    kill(game->pid(), SIGINT);
    ASSERT_TRUE(game->Wait(waiting::limit).has_value()) << name;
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

// Fullscreen and back, with a window manager and without one, with the scaling at whole
// multiples: the picture whole and centred on the screen, and the window as it was afterwards.
// The windowed picture is the game's own, as the first test shows against the headless host.
TEST_F(DesktopOnXvfb, FullscreenAndBackKeepThePictureWholeAndCentred) {
  for (const bool windowManager : {false, true}) {
    const std::string name = windowManager ? "openbox" : "no window manager";
    if (!OpenDisplay("1920x1080x24", windowManager)) GTEST_SKIP() << name << ": no display";
    auto game =
        StartGame({"--scale", "2", "--no-messages", "--scaling", "pixel-perfect"}, {frameLog});
    const unsigned long window = WaitForTitleMenu(*game);
    ASSERT_NE(window, 0u) << name << ": " << game->Stderr();
    Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
    ASSERT_TRUE(PlayInto(*game, 4)) << name << ": " << game->Stderr();
    Keys("Pause");
    ASSERT_TRUE(WaitForTitle(window, "orbfield (paused)")) << name;
    Keys("ctrl+alt+s");  // openbox takes Print for a screenshot of its own
    const std::vector<std::string> found = WaitForLine(*game, screenshotLine);
    ASSERT_FALSE(found.empty()) << name << ": no screenshot line; stderr:\n" << game->Stderr();
    const Picture saved = ReadPng(found[3]);
    const Picture windowed = DumpUntil(window, "windowed.xwd", [&](const Picture& p) {
      return p.width == 1280 && p.height == 960 && Differences(p, saved, 0, 0, 2).count == 0;
    });
    ASSERT_EQ(windowed.width, 1280) << name;
    ASSERT_EQ(windowed.height, 960) << name;
    EXPECT_EQ(Differences(windowed, saved, 0, 0, 2).count, 0) << name;

    Keys("alt+Return");
    const Picture full = DumpUntil(window, "full.xwd", [&](const Picture& p) {
      return p.width == 1920 && p.height == 1080 && Differences(p, windowed, 320, 60).count == 0;
    });
    ASSERT_EQ(full.width, 1920) << name;
    ASSERT_EQ(full.height, 1080) << name;
    const Difference inFull = Differences(full, windowed, 320, 60);
    EXPECT_EQ(inFull.count, 0) << name << ": fullscreen, first wrong pixel at (" << inFull.firstX
                               << ", " << inFull.firstY << ")";

    Keys("alt+Return");
    const Picture back = DumpUntil(window, "back.xwd", [&](const Picture& p) {
      return p.width == 1280 && p.height == 960 && Differences(p, windowed, 0, 0).count == 0;
    });
    ASSERT_EQ(back.width, 1280) << name;
    ASSERT_EQ(back.height, 960) << name;
    const Difference inBack = Differences(back, windowed, 0, 0);
    EXPECT_EQ(inBack.count, 0) << name << ": back in a window, first wrong pixel at ("
                               << inBack.firstX << ", " << inBack.firstY << ")";
    Keys("ctrl+alt+q");
    const std::optional<int> code = game->Wait(waiting::limit);
    ASSERT_TRUE(code.has_value()) << name;
    EXPECT_EQ(*code, 0) << name << ": " << game->Stderr();
  }
}

// A hotkey's message is drawn over the picture in the window and nowhere else: the screenshot
// the same hotkey saved, and a headless playback of the run (its digests of every second) do
// not have it.
TEST_F(DesktopOnXvfb, TheMessageBandIsOverThePictureNeverInIt) {
  auto game =
      StartGame({"--scale", "1", "--start-time", "12:00:00", "--record", "run.demo"}, {frameLog});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  ASSERT_TRUE(PlayInto(*game, 4)) << game->Stderr();
  Keys("Pause");
  EXPECT_TRUE(WaitForTitle(window, "orbfield (paused)"));
  Keys("ctrl+alt+s");
  const std::vector<std::string> found = WaitForLine(*game, screenshotLine);
  ASSERT_FALSE(found.empty()) << "no screenshot line; stderr:\n" << game->Stderr();
  const std::string counts = found[2], path = found[3];
  EXPECT_EQ(path.rfind((dir_ / "Pictures" / "orbfield").string() + "/orbfield-", 0), 0u) << path;
  const Picture saved = ReadPng(path);
  ASSERT_EQ(saved.width, 640);
  ASSERT_EQ(saved.height, 480);

  // The window and the screenshot differ only in the band above the picture's bottom, and there
  // much: the band's dark and its white glyphs over the game.
  struct BandDifference {
    int inBand = 0, outside = 0;
  };
  const auto differences = [&](const Picture& shown) {
    BandDifference d;
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        if (shown.At(x, y) == saved.At(x, y)) continue;
        (y >= 440 && y < 480 ? d.inBand : d.outside)++;
      }
    }
    return d;
  };
  const Picture shown = DumpUntil(window, "window.xwd", [&](const Picture& p) {
    if (p.width != 640 || p.height != 480) return false;
    const BandDifference d = differences(p);
    return d.outside == 0 && d.inBand > 2000;
  });
  Keys("Pause");
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(waiting::limit);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << game->Stderr();
  ASSERT_EQ(shown.width, 640);
  ASSERT_EQ(shown.height, 480);
  const BandDifference d = differences(shown);
  EXPECT_EQ(d.outside, 0);
  EXPECT_GT(d.inBand, 2000) << "no message band in the window";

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
  // The input display from its hotkey, once the title menu has been seen without it.
  auto game = StartGame({"--scale", "1", "--no-messages", "--timer", "--ghost", "--start-time",
                         "12:00:00", "--record", "run.demo"},
                        {frameLog, "XDG_DATA_HOME=" + (dir_ / "data").string()});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  ASSERT_TRUE(PlayInto(*game, 5)) << game->Stderr();
  Keys("ctrl+alt+i ctrl+alt+o Up Left Up ctrl+alt+o Left ctrl+alt+o");
  Keys("Pause");
  EXPECT_TRUE(WaitForTitle(window, "orbfield (paused)"));
  for (int i = 0; i < 4; ++i) {
    Shell(display_, "xdotool keydown Right");
    Keys("ctrl+alt+n ctrl+alt+n");
    Shell(display_, "xdotool keyup Right");
    Keys("ctrl+alt+n");
  }
  Keys("Print");
  const std::vector<std::string> found = WaitForLine(*game, screenshotLine);
  ASSERT_FALSE(found.empty()) << "no screenshot line; stderr:\n" << game->Stderr();
  const std::string counts = found[2], path = found[3];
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
  auto game = StartGame({"--scale", "1", "--record", "run.demo"});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  EXPECT_EQ(WindowSize(window), std::make_pair(640, 480)) << "the command line's scale";
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  // Sound on, volume down a step; W and Up are both Up; X is the space bar. The window takes
  // its events in order, so the quit comes after them all.
  Keys("ctrl+alt+m ctrl+alt+Page_Down w Up x");
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(waiting::limit);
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
  Child playback({ORBFIELD_BINARY, "--headless", "--quiet", "--playback", "run.demo"}, dir_, "",
                 "playback");
  EXPECT_EQ(playback.Wait(waiting::limit), std::optional<int>(0)) << playback.Stderr();
  EXPECT_EQ(playback.Stderr(), "");

  // Kept: the volume and the sound turned on; not the command line's scale.
  const std::string kept = ReadFile(file);
  for (const char* setting :
       {"\nscale = 2\n", "\nvolume = 90\n", "\nmute = no\n", "\nup = W\n", "\nfire = X\n"}) {
    EXPECT_NE(kept.find(setting), std::string::npos) << setting << " not in:\n" << kept;
  }

  Child write({ORBFIELD_BINARY, "--write-config", "--volume", "30"}, dir_, "", "write");
  ASSERT_EQ(write.Wait(waiting::limit), std::optional<int>(0)) << write.Stderr();
  EXPECT_EQ(write.Stdout(), "orbfield: settings written to " + name + "\n");
  const std::string written = ReadFile(file);
  EXPECT_NE(written.find("\nvolume = 30\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\nup = W\n"), std::string::npos) << written;
  EXPECT_NE(written.find("\n# "), std::string::npos) << "no comments:\n" << written;
}

// The window pixels of `shown` that are not what a picture fit to `w` x `h` at (left, top) is
// by the area rule (each window pixel the picture pixels it covers, in proportion, worked out
// here in floating point from `picture` alone) within one level, or not black outside it.
Difference FitDifferences(const Picture& shown, const Picture& picture, int left, int top, int w,
                          int h) {
  Difference d;
  for (int y = 0; y < shown.height; ++y) {
    const double y0 = (y - top) * 480.0 / h, y1 = (y - top + 1) * 480.0 / h;
    for (int x = 0; x < shown.width; ++x) {
      uint32_t expected = 0;
      if (x >= left && x < left + w && y >= top && y < top + h) {
        const double x0 = (x - left) * 640.0 / w, x1 = (x - left + 1) * 640.0 / w;
        double sums[3] = {0, 0, 0};
        for (int py = static_cast<int>(y0); py < y1 && py < 480; ++py) {
          for (int px = static_cast<int>(x0); px < x1 && px < 640; ++px) {
            const double area = (std::min<double>(y1, py + 1) - std::max<double>(y0, py)) *
                                (std::min<double>(x1, px + 1) - std::max<double>(x0, px));
            for (int c = 0; c < 3; ++c)
              sums[c] += area * (picture.At(px, py) >> (8 * c) & 0xFF);
          }
        }
        for (int c = 0; c < 3; ++c)
          expected |= static_cast<uint32_t>(std::lround(sums[c] / ((x1 - x0) * (y1 - y0))))
                      << (8 * c);
      }
      const uint32_t got = shown.At(x, y);
      bool off = false;
      for (int c = 0; c < 3; ++c)
        off = off || std::abs(static_cast<int>(got >> (8 * c) & 0xFF) -
                              static_cast<int>(expected >> (8 * c) & 0xFF)) > 1;
      if (off && d.count++ == 0) d.firstX = x, d.firstY = y;
    }
  }
  return d;
}

// Fullscreen fits the picture to the screen, the largest 4:3 picture drawn sharp; the scaling
// hotkey switches to whole multiples and back, and the choice is kept for the next run. At
// 1366 x 768 (no window manager) and 1920 x 1080 (openbox).
TEST_F(DesktopOnXvfb, FullscreenFitsThePictureToTheScreenSharp) {
  struct Row {
    const char* screen;
    bool windowManager;
    int w, h, left, top;             // the fit picture
    int scale, wholeLeft, wholeTop;  // the whole one
  };
  const Row rows[] = {
      {"1366x768x24", false, 1024, 768, 171, 0, 1, 363, 144},
      {"1920x1080x24", true, 1440, 1080, 240, 0, 2, 320, 60},
  };
  for (const Row& row : rows) {
    const std::string name = row.screen;
    if (!OpenDisplay(row.screen, row.windowManager)) GTEST_SKIP() << name << ": no display";
    fs::remove_all(dir_ / ".config");
    // In a window first: the title menu is found by its black and white, which a picture fit
    // to the screen blends at the glyphs' edges.
    auto game = StartGame({"--no-messages"}, {frameLog});
    unsigned long window = 0;
    const Picture saved = PausedInAGame(*game, &window).picture;
    ASSERT_EQ(saved.width, 640) << name << ": no screenshot; stderr:\n" << game->Stderr();

    Keys("alt+Return");
    const std::string screen(row.screen);
    const int screenW = std::stoi(screen), screenH = std::stoi(screen.substr(screen.find('x') + 1));
    const auto fits = [&](const Picture& p) {
      return p.width == screenW && p.height == screenH &&
             FitDifferences(p, saved, row.left, row.top, row.w, row.h).count == 0;
    };
    const Picture fit = DumpUntil(window, "fit.xwd", fits);
    ASSERT_EQ(fit.width, screenW) << name;
    const Difference inFit = FitDifferences(fit, saved, row.left, row.top, row.w, row.h);
    EXPECT_EQ(inFit.count, 0) << name << ": fit, first wrong pixel at (" << inFit.firstX << ", "
                              << inFit.firstY << ")";

    Keys("ctrl+alt+z");
    const Picture whole = DumpUntil(window, "whole.xwd", [&](const Picture& p) {
      return Differences(p, saved, row.wholeLeft, row.wholeTop, row.scale).count == 0;
    });
    const Difference inWhole = Differences(whole, saved, row.wholeLeft, row.wholeTop, row.scale);
    EXPECT_EQ(inWhole.count, 0) << name << ": whole, first wrong pixel at (" << inWhole.firstX
                                << ", " << inWhole.firstY << ")";
    Keys("ctrl+alt+q");
    const std::optional<int> code = game->Wait(waiting::limit);
    ASSERT_TRUE(code.has_value()) << name;
    EXPECT_EQ(*code, 0) << name << ": " << game->Stderr();
    const std::string kept = ReadFile(dir_ / ".config" / "orbfield" / "orbfield.conf");
    EXPECT_NE(kept.find("\nscaling = pixel-perfect\n"), std::string::npos) << name << ":\n" << kept;
  }
}

// A window resized by hand, fit by the scaling hotkey: the picture 4:3 as large as fits, sharp.
TEST_F(DesktopOnXvfb, AResizedWindowFitsThePictureWhenAsked) {
  auto game = StartGame({"--scale", "1", "--no-messages"}, {frameLog});
  unsigned long window = 0;
  const Picture saved = PausedInAGame(*game, &window).picture;
  ASSERT_EQ(saved.width, 640) << "no screenshot; stderr:\n" << game->Stderr();
  const std::string id = std::to_string(window);
  // Wholly on the screen, or the dump is of the part on it.
  Shell(display_, "xdotool windowmove --sync " + id + " 0 0");
  Shell(display_, "xdotool windowsize --sync " + id + " 1000 700");
  Keys("ctrl+alt+z");
  const Picture shown = DumpUntil(window, "fit.xwd", [&](const Picture& p) {
    return p.width == 1000 && p.height == 700 &&
           FitDifferences(p, saved, 33, 0, 933, 700).count == 0;
  });
  ASSERT_EQ(shown.width, 1000);
  ASSERT_EQ(shown.height, 700);
  const Difference wrong = FitDifferences(shown, saved, 33, 0, 933, 700);
  EXPECT_EQ(wrong.count, 0) << "first wrong pixel at (" << wrong.firstX << ", " << wrong.firstY
                            << ")";
  Keys("ctrl+alt+q");
  EXPECT_EQ(game->Wait(waiting::limit), std::optional<int>(0)) << game->Stderr();
}

// The high-contrast colours are the window's alone: the window shows greys, one for each of the
// game's colours, while the screenshot, the demo and its playback are the game's.
TEST_F(DesktopOnXvfb, HighContrastIsOnlyInTheWindow) {
  auto game = StartGame({"--scale", "1", "--no-messages", "--high-contrast", "--start-time",
                         "12:00:00", "--record", "run.demo"},
                        {frameLog});
  unsigned long window = 0;
  const Shot shot = PausedInAGame(*game, &window);
  const Picture& saved = shot.picture;
  ASSERT_EQ(saved.width, 640) << "no screenshot; stderr:\n" << game->Stderr();
  // Every pixel grey, each colour of the game's one grey, and the greys as many as the colours.
  std::map<uint32_t, uint32_t> greyOf;
  const auto contrasted = [&](const Picture& p) {
    if (p.width != 640 || p.height != 480) return false;
    greyOf.clear();
    for (int y = 0; y < 480; ++y) {
      for (int x = 0; x < 640; ++x) {
        const uint32_t c = p.At(x, y);
        if ((c & 0xFF) != (c >> 16) || (c & 0xFF) != (c >> 8 & 0xFF)) return false;
        const auto [at, added] = greyOf.emplace(saved.At(x, y), c);
        if (!added && at->second != c) return false;
      }
    }
    return true;
  };
  const Picture shown = DumpUntil(window, "window.xwd", contrasted);
  EXPECT_TRUE(contrasted(shown)) << "the window is not the game's colours in greys";
  std::set<uint32_t> greys;
  for (const auto& [colour, grey] : greyOf)
    greys.insert(grey);
  EXPECT_GE(greyOf.size(), 8u);
  EXPECT_EQ(greys.size(), greyOf.size());
  EXPECT_NE(shown.rgb, saved.rgb);
  Keys("Pause");
  Keys("ctrl+alt+q");
  ASSERT_EQ(game->Wait(waiting::limit), std::optional<int>(0)) << game->Stderr();
  // The screenshot is the game's own colours, as the headless host draws that instant of the
  // recorded run, and the run plays back with every checkpoint matching.
  const Picture drawn = HeadlessPictureOfRunAt(shot.counts);
  EXPECT_EQ(drawn.rgb, saved.rgb);
  Child playback({ORBFIELD_BINARY, "--headless", "--playback", "run.demo"}, dir_, "", "playback");
  EXPECT_EQ(playback.Wait(waiting::limit), std::optional<int>(0)) << playback.Stderr();
}

// Latched arrows: a tap of Left turns the ship until the next tap. The demo holds the press and
// the release as any run's, a second apart though the key came up at once, and plays back the
// same.
TEST_F(DesktopOnXvfb, LatchedArrowsAreOrdinaryKeysOfTheDemo) {
  auto game = StartGame(
      {"--scale", "1", "--latch-keys", "--start-time", "12:00:00", "--record", "run.demo"},
      {frameLog});
  const unsigned long window = FocusedTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  ASSERT_TRUE(PlayInto(*game, 4)) << game->Stderr();
  Keys("Left");
  ASSERT_TRUE(PlayOn(*game, LastFrameShown(*game), 1.2)) << game->Stderr();
  Keys("Left");
  ASSERT_TRUE(PlayOn(*game, LastFrameShown(*game), 0.3)) << game->Stderr();
  Keys("ctrl+alt+q");
  ASSERT_EQ(game->Wait(waiting::limit), std::optional<int>(0)) << game->Stderr();

  std::vector<std::pair<std::string, long long>> left;  // the presses and releases of Left
  std::istringstream demo(ReadFile(dir_ / "run.demo"));
  for (std::string line; std::getline(demo, line);) {
    std::istringstream fields(line);
    std::string kind, make;
    long long counts = 0;
    if (fields >> kind >> counts >> make && make == "0xe04b") left.emplace_back(kind, counts);
  }
  ASSERT_EQ(left.size(), 2u) << ReadFile(dir_ / "run.demo");
  EXPECT_EQ(left[0].first, "press");
  EXPECT_EQ(left[1].first, "release");
  EXPECT_GT(left[1].second - left[0].second, 1193180) << "held for less than a second";
  Child playback({ORBFIELD_BINARY, "--headless", "--playback", "run.demo"}, dir_, "", "playback");
  EXPECT_EQ(playback.Wait(waiting::limit), std::optional<int>(0)) << playback.Stderr();
}

// Hotkeys moved in the settings file reach the window there, a game key on a hotkey's default
// goes to the game, and a hotkey put on a key the game reads is refused in one line.
TEST_F(DesktopOnXvfb, HotkeysMovedInTheSettingsFile) {
  const fs::path file = dir_ / ".config" / "orbfield" / "orbfield.conf";
  fs::create_directories(file.parent_path());
  WriteFile(file, "[keys]\nfire = F1\n[hotkeys]\nmute = F5\nhelp = F2\npause = Space\n");
  auto game = StartGame({"--scale", "1", "--record", "run.demo"}, {frameLog});
  const unsigned long window = FocusedTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  // F5 mutes; F2 shows the help and pauses, Esc closes it; F1 is fire, which takes the menu's
  // Play Game.
  Keys("F5 F2");
  ASSERT_TRUE(WaitForTitle(window, "orbfield (paused)"));
  Keys("Escape");
  ASSERT_TRUE(WaitForTitle(window, "orbfield"));
  Keys("F1");
  ASSERT_TRUE(PlayOn(*game, LastFrameShown(*game), 1)) << game->Stderr();
  Keys("ctrl+alt+q");
  ASSERT_EQ(game->Wait(waiting::limit), std::optional<int>(0)) << game->Stderr();
  const std::string err = game->Stderr();
  const std::string refusal =
      file.string() + ":6: pause: Space is the game's key for fire; pause has no key\n";
  EXPECT_NE(err.find(refusal), std::string::npos) << err;
  EXPECT_EQ(err.find(file.string() + ":", err.find(refusal) + 1), std::string::npos)
      << "more than one line: " << err;
  EXPECT_EQ(Presses(dir_ / "run.demo"), std::vector<std::string>{"press 0x3920"});
  // The mute is kept; the lines the player wrote stay as written, the refused one too.
  const std::string kept = ReadFile(file);
  for (const char* setting :
       {"\nmute = yes\n", "\nmute = F5\n", "\nhelp = F2\n", "\npause = Space\n"})
    EXPECT_NE(kept.find(setting), std::string::npos) << setting << " not in:\n" << kept;
}

// The help over the picture is never in it: the screenshot taken under it is the game's screen,
// the window differs from it only where the help lies.
TEST_F(DesktopOnXvfb, TheHelpIsOverThePictureNeverInIt) {
  auto game =
      StartGame({"--scale", "1", "--start-time", "12:00:00", "--record", "run.demo"}, {frameLog});
  unsigned long window = 0;
  const Shot shot = PausedInAGame(*game, &window, "F1");
  const Picture& saved = shot.picture;
  ASSERT_EQ(saved.width, 640) << "no screenshot; stderr:\n" << game->Stderr();
  // The panel is centred; the band of the screenshot's line lies below it.
  const auto split = [&](const Picture& p, int* inPanel, int* outside) {
    *inPanel = *outside = 0;
    for (int y = 0; y < 430; ++y) {
      for (int x = 0; x < 640; ++x) {
        if (p.At(x, y) == saved.At(x, y)) continue;
        (x > 40 && x < 600 && y > 40 ? *inPanel : *outside) += 1;
      }
    }
  };
  int inPanel = 0, outside = 0;
  DumpUntil(window, "help.xwd", [&](const Picture& p) {
    if (p.width != 640 || p.height != 480) return false;
    split(p, &inPanel, &outside);
    return outside == 0 && inPanel > 50000;
  });
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inPanel, 50000) << "no help shown";
  Keys("Escape");
  ASSERT_TRUE(WaitForTitle(window, "orbfield"));
  Keys("ctrl+alt+q");
  ASSERT_EQ(game->Wait(waiting::limit), std::optional<int>(0)) << game->Stderr();
  EXPECT_EQ(HeadlessPictureOfRunAt(shot.counts).rgb, saved.rgb);
}

// White in the band above the picture's bottom: a line in the message band over the black of
// the title menu, as wide as its text.
int BandTextWidth(const Picture& p) {
  int left = p.width, right = -1;
  for (int y = 440; y < 472 && y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (p.At(x, y) != 0xFFFFFF) continue;
      left = std::min(left, x), right = std::max(right, x);
    }
  }
  return right < 0 ? 0 : right - left + 1;
}

// What the band says as a run starts: on the first run (no settings file) how to play, and the
// file is written so that the next run is not one; a run that starts muted, that it is and how
// to turn the sound on. With no sound device the sound hotkeys change nothing to keep.
TEST_F(DesktopOnXvfb, TheFirstRunIsToldHowToPlayAndAMutedStartThatItIsMuted) {
  const fs::path file = dir_ / ".config" / "orbfield" / "orbfield.conf";
  struct Row {
    const char* name;
    std::vector<std::string> environment;
    std::string said;  // "" for nothing
  };
  const Row rows[] = {
      {"the first run", {}, "Arrows fly, Space fires; F1 help"},
      {"the next", {}, ""},
      {"muted", {}, "sound off: Ctrl+Alt+M turns it on"},
      {"no sound device", {"SDL_AUDIODRIVER=no-such-driver"}, "no sound device: playing silently"},
  };
  for (const Row& row : rows) {
    if (std::string(row.name) == "muted") WriteFile(file, "[desktop]\nmute = yes\n");
    auto game = StartGame({"--scale", "1"}, row.environment);
    const unsigned long window = WaitForTitleMenu(*game);
    ASSERT_NE(window, 0u) << row.name << ": " << game->Stderr();
    const int expected = static_cast<int>(row.said.size()) * 8;
    // The text's glyphs leave a column or two of their cells blank at each end.
    const Picture shown = DumpUntil(window, "start.xwd", [&](const Picture& p) {
      const int width = BandTextWidth(p);
      return expected == 0 ? width == 0 : width > expected - 8 && width <= expected;
    });
    const int width = BandTextWidth(shown);
    if (expected == 0) {
      EXPECT_EQ(width, 0) << row.name;
    } else {
      EXPECT_GT(width, expected - 8) << row.name;
      EXPECT_LE(width, expected) << row.name;
    }
    if (std::string(row.name) == "no sound device") {
      Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
      Keys("ctrl+alt+m ctrl+alt+Page_Down");
    }
    Keys("ctrl+alt+q");
    ASSERT_EQ(game->Wait(waiting::limit), std::optional<int>(0)) << row.name;
    ASSERT_TRUE(fs::exists(file)) << row.name << ": no settings file written";
  }
  // Nothing changed to keep: nobody heard the mute and the volume without a device.
  EXPECT_EQ(ReadFile(file), "[desktop]\nmute = yes\n");
}

// A playback in the window that comes to its end says in the band that every checkpoint
// matched, and the window goes a moment later.
TEST_F(DesktopOnXvfb, APlaybackSaysInTheBandThatItMatched) {
  auto record = StartGame({"--scale", "1", "--record", "run.demo"}, {frameLog});
  const unsigned long recorded = FocusedTitleMenu(*record);
  ASSERT_NE(recorded, 0u) << record->Stderr();
  ASSERT_TRUE(PlayInto(*record, 2.5)) << record->Stderr();
  Keys("ctrl+alt+q");
  ASSERT_EQ(record->Wait(waiting::limit), std::optional<int>(0)) << record->Stderr();
  const std::string demo = ReadFile(dir_ / "run.demo");
  int checks = 0;
  for (size_t at = demo.find("\ncheck "); at != std::string::npos;
       at = demo.find("\ncheck ", at + 1))
    ++checks;
  const std::string verdict = "playback of run.demo: every checkpoint matched (" +
                              std::to_string(checks) + " of " + std::to_string(checks) + ")";

  auto game = StartGame({"--scale", "1", "--playback", "run.demo"});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  const int expected = static_cast<int>(verdict.size()) * 8;
  int width = 0;
  waiting::Until(
      [&] {
        width = BandTextWidth(Dump(window, "end.xwd"));
        return width > expected - 8 && width <= expected;
      },
      [&] { return game->Running(); });
  EXPECT_GT(width, expected - 8) << "no line as long as '" << verdict << "'";
  EXPECT_LE(width, expected);
  EXPECT_EQ(game->Wait(waiting::limit), std::optional<int>(0)) << game->Stderr();
  EXPECT_EQ(game->Stderr(), "");
}

// A screenshot that cannot be written (its folder cannot be searched: here its name and the
// picture's pass the longest path the system takes) is one line and the game goes on; the run
// ends with 1, its demo complete.
TEST_F(DesktopOnXvfb, AScreenshotThatCannotBeWrittenIsOneLineAndTheGameGoesOn) {
  fs::path folder = dir_;
  while (folder.string().size() < 4080 - 201)
    folder /= std::string(200, 'f');
  folder /= std::string(4080 - folder.string().size() - 1, 'g');
  fs::create_directories(folder);
  auto game =
      StartGame({"--scale", "1", "--record", "run.demo", "--screenshot-folder", folder.string()});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  Keys("ctrl+alt+s");
  EXPECT_FALSE(WaitForLine(*game, std::regex("screenshot not saved: ")).empty()) << game->Stderr();
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(waiting::limit);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1) << game->Stderr();
  const std::string err = game->Stderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(": cannot write: File name too long\n"), std::string::npos) << err;
  EXPECT_EQ(TemporaryFilesIn(dir_), std::vector<std::string>{});
  Child playback({ORBFIELD_BINARY, "--headless", "--playback", "run.demo"}, dir_, "", "playback");
  EXPECT_EQ(playback.Wait(waiting::limit), std::optional<int>(0)) << playback.Stderr();
}

TEST_F(DesktopOnXvfb, CtrlCInTheTerminalEndsCleanly) {
  auto game = StartGame({"--scale", "1"});
  ASSERT_NE(WaitForTitleMenu(*game), 0u) << game->Stderr();
  kill(game->pid(), SIGINT);
  const std::optional<int> code = game->Wait(waiting::limit);
  ASSERT_TRUE(code.has_value()) << "the game did not end on SIGINT";
  EXPECT_EQ(*code, 0) << game->Stderr();
}

// The X server going away under the game (the session ended, the server killed) ends the run
// as a closed window does: one line, exit 1, and the demo, trace and WAV complete.
TEST_F(DesktopOnXvfb, TheXServerGoingAwayEndsTheRunWithItsFilesComplete) {
  auto game = StartGame({"--scale", "1", "--start-time", "12:00:00", "--record", "run.demo",
                         "--trace", "run.trace", "--wav", "run.wav"});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  // Into a game: its palette leaves no black in the picture. Then the server goes.
  Keys("space");
  const Picture started = DumpUntil(window, "started.xwd", [](const Picture& p) {
    return p.width > 0 && std::find(p.rgb.begin(), p.rgb.end(), uint8_t{0}) == p.rgb.end();
  });
  ASSERT_GT(started.width, 0);
  xvfb_.reset();
  const std::optional<int> code = game->Wait(waiting::limit);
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
  const std::optional<int> played = playback.Wait(waiting::limit);
  ASSERT_TRUE(played.has_value());
  EXPECT_EQ(*played, 0) << playback.Stderr();
}

// The X server going away at any instant of the start: before the game connects, while its
// window opens, in its first frames. Each start ends with one line and exit 1, never a crash
// or Xlib's own exit, and leaves no temporary file: the demo, trace and WAV are complete (the
// demo plays back), or, when the window never opened, not there at all.
TEST_F(DesktopOnXvfb, TheXServerGoingAwayAtAnyInstantOfTheStartEndsCleanly) {
  using std::chrono::milliseconds;
  const milliseconds instants[] = {
      milliseconds(0),   milliseconds(10),  milliseconds(20), milliseconds(30), milliseconds(40),
      milliseconds(50),  milliseconds(60),  milliseconds(70), milliseconds(80), milliseconds(100),
      milliseconds(150), milliseconds(200), milliseconds(300)};
  const std::regex oneOf(
      "orbfield: (no display found \\(could not connect to DISPLAY=:[0-9]+\\)|the display went "
      "away as the window opened|the display went away \\(its X server)[^\n]*\n");
  int starts = 0, completed = 0;
  srandom(static_cast<unsigned>(getpid()));
  for (int round = 0; round < 4; ++round) {
    for (const milliseconds instant : instants) {
      const std::string row =
          "round " + std::to_string(round) + ", " + std::to_string(instant.count()) + " ms";
      // A number far above those other tests' servers take (the lowest free ones), so that a
      // game that connects after its server ended finds no other test's server there.
      bool opened = false;
      for (int attempt = 0; attempt < 20 && !opened; ++attempt) {
        opened = OpenDisplay("1280x1024x24", false, 3000 + static_cast<int>(random() % 3000));
      }
      ASSERT_TRUE(opened) << row;
      for (const char* name : {"run.demo", "run.trace", "run.wav"})
        fs::remove(dir_ / name);
      auto game = StartGame({"--scale", "1", "--start-time", "12:00:00", "--record", "run.demo",
                             "--trace", "run.trace", "--wav", "run.wav"});
      // Not a wait for anything: the instant at which the server goes.
      std::this_thread::sleep_for(instant);
      xvfb_.reset();
      const std::optional<int> code = game->Wait(waiting::limit);
      ++starts;
      ASSERT_TRUE(code.has_value()) << row << ": the game did not end";
      EXPECT_TRUE(game->exited()) << row << ": killed by signal " << game->signal() << "\n"
                                  << game->Stderr();
      EXPECT_EQ(*code, 1) << row << "\n" << game->Stderr();
      EXPECT_TRUE(std::regex_match(game->Stderr(), oneOf)) << row << ": " << game->Stderr();
      EXPECT_EQ(TemporaryFilesIn(dir_), std::vector<std::string>{}) << row;
      if (!fs::exists(dir_ / "run.demo")) {
        EXPECT_FALSE(fs::exists(dir_ / "run.trace") || fs::exists(dir_ / "run.wav")) << row;
        continue;
      }
      ++completed;
      EXPECT_NE(ReadFile(dir_ / "run.trace").find("\nexit 1 "), std::string::npos) << row;
      const std::string wav = ReadFile(dir_ / "run.wav");
      uint32_t riff = 0;
      if (wav.size() >= 8) std::memcpy(&riff, wav.data() + 4, 4);
      EXPECT_EQ(size_t{riff} + 8, wav.size()) << row << ": the WAV was not completed";
      Child playback({ORBFIELD_BINARY, "--headless", "--playback", "run.demo"}, dir_, "",
                     "playback");
      EXPECT_EQ(playback.Wait(waiting::limit), std::optional<int>(0))
          << row << ": " << playback.Stderr();
    }
  }
  EXPECT_GE(starts, 50);
  // The later instants come after the window opened on any machine.
  EXPECT_GT(completed, 0);
}

// Another program destroying the game's window (xdotool windowclose) makes the window system
// refuse the game's next request for it: Xlib alone would print the error and exit() with the
// files unfinished. The run ends as for a lost display, one line and exit 1, its files complete.
TEST_F(DesktopOnXvfb, AWindowDestroyedByAnotherProgramEndsTheRunWithItsFilesComplete) {
  auto game = StartGame({"--scale", "1", "--record", "run.demo"});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowclose " + std::to_string(window));
  const std::optional<int> code = game->Wait(waiting::limit);
  ASSERT_TRUE(code.has_value()) << "the game did not end when its window was destroyed";
  EXPECT_EQ(*code, 1) << game->Stderr();
  const std::string err = game->Stderr();
  EXPECT_EQ(err.rfind("orbfield: the window system refused a request of the game's window (", 0),
            0u)
      << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(TemporaryFilesIn(dir_), std::vector<std::string>{});
  Child playback({ORBFIELD_BINARY, "--headless", "--playback", "run.demo"}, dir_, "", "playback");
  EXPECT_EQ(playback.Wait(waiting::limit), std::optional<int>(0)) << playback.Stderr();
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
    auto game = StartGame({"--scale", "1", "--record", demo});
    ASSERT_NE(WaitForTitleMenu(*game), 0u) << game->Stderr();
    kill(game->pid(), SIGTERM);
    xvfb_.reset();
    const std::optional<int> code = game->Wait(waiting::limit);
    ASSERT_TRUE(code.has_value()) << "round " << round << ": the game did not end";
    // 0 when the stop came first, 1 when the run met the lost display first.
    EXPECT_TRUE(*code == 0 || *code == 1) << "round " << round << ": " << *code << "\n"
                                          << game->Stderr();
    Child playback({ORBFIELD_BINARY, "--headless", "--playback", demo}, dir_, "", "playback");
    const std::optional<int> played = playback.Wait(waiting::limit);
    ASSERT_TRUE(played.has_value());
    EXPECT_EQ(*played, 0) << "round " << round << ": " << playback.Stderr();
  }
}

// The sound server ending mid-game (here a private PulseAudio) is said once, and the game plays
// on silently to its own end, exit 0, its demo whole.
TEST_F(DesktopOnXvfb, TheSoundDeviceGoingAwayIsSaidOnceAndPlayGoesOn) {
  for (const char* tool : {"pulseaudio", "pactl"}) {
    if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  std::optional<sound_server::Server> server(std::in_place, dir_ / "pulse");
  ASSERT_TRUE(server->ready()) << server->Log();
  auto game =
      StartGame({"--scale", "1", "--record", "run.demo"},
                {"SDL_AUDIODRIVER=pulseaudio", "PULSE_SERVER=" + server->address(), frameLog});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  Keys("space");
  server.reset();
  const std::regex lost(
      "orbfield: the sound device went away at [0-9.]+ s of emulated time .*; "
      "playing on silently\n");
  ASSERT_FALSE(WaitForLine(*game, lost).empty()) << game->Stderr();
  // Still in play: its frames go on being shown.
  const int64_t shown = LastFrameShown(*game);
  EXPECT_TRUE(PlayOn(*game, shown, 1)) << game->Stderr();
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(waiting::limit);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << game->Stderr();
  const std::string err = game->Stderr();
  size_t told = 0;
  for (size_t at = 0; (at = err.find("sound device went away", at)) != std::string::npos; ++at)
    ++told;
  EXPECT_EQ(told, 1u) << err;
  // The frame statistics tell of the loss, not of blocks that kept up.
  EXPECT_TRUE(std::regex_search(err, std::regex("its thread [^\n]*; lost [0-9]+ s in\n"))) << err;
  Child playback({ORBFIELD_BINARY, "--headless", "--playback", "run.demo"}, dir_, "", "playback");
  EXPECT_EQ(playback.Wait(waiting::limit), std::optional<int>(0)) << playback.Stderr();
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
    ASSERT_NE(WaitForTitleMenu(*game), 0u) << row.name << ": " << game->Stderr();
    kill(game->pid(), SIGINT);
    const std::optional<int> code = game->Wait(waiting::limit);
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

std::string DemoLine(const fs::path& demo, const std::string& word) {
  std::istringstream in(ReadFile(demo));
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(word + " ", 0) == 0) return l;
  }
  return "";
}

// F9 in a game takes it two seconds back and it goes on from there with the keys
// pressed after: the demo recorded is the final timeline, taken back once, and plays back, and
// its checkpoints before the branch are those of the run as it stood (saved just before).
TEST_F(DesktopOnXvfb, RewindingAndGoingOnGivesADemoThatPlaysBack) {
  auto game =
      StartGame({"--scale", "1", "--start-time", "12:00:00", "--record", "run.demo"}, {frameLog});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  ASSERT_TRUE(PlayInto(*game, 5)) << game->Stderr();
  Keys("Left Up space");
  ASSERT_TRUE(PlayOn(*game, LastFrameShown(*game), 1)) << game->Stderr();
  // Saved at the very sync point the rewind goes back from: the unbranched run so far.
  const int64_t before = LastFrameShown(*game);
  Keys("ctrl+alt+w F9");
  const int64_t back = WaitForFrameBack(*game);
  ASSERT_GT(back, 0) << game->Stderr();
  EXPECT_LT(back, before) << "back behind what was shown before the key";
  Keys("Right Right space");
  ASSERT_TRUE(PlayOn(*game, LastFrameShown(*game), 1)) << game->Stderr();
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(waiting::limit);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << game->Stderr();
  EXPECT_EQ(DemoLine(dir_ / "run.demo", "rewinds"), "rewinds 1");
  Child playback({ORBFIELD_BINARY, "--headless", "--playback", "run.demo"}, dir_, "", "playback");
  EXPECT_EQ(playback.Wait(waiting::limit), std::optional<int>(0)) << playback.Stderr();

  // Every checkpoint before the branch is the unbranched run's.
  const std::string unbranched =
      ReadFile(dir_ / ".local" / "share" / "orbfield" / "saves" / "slot1.demo");
  std::istringstream endLine(DemoLine(dir_ / ".local/share/orbfield/saves/slot1.demo", "end"));
  std::string word, kind;
  int64_t savedAt = 0;
  endLine >> word >> kind >> savedAt;
  ASSERT_GT(savedAt, 120);
  std::istringstream saved(unbranched), branched(ReadFile(dir_ / "run.demo"));
  std::vector<std::string> savedChecks, branchedChecks;
  for (std::string l; std::getline(saved, l);)
    if (l.rfind("check ", 0) == 0) savedChecks.push_back(l);
  for (std::string l; std::getline(branched, l);)
    if (l.rfind("check ", 0) == 0 && std::stoll(l.substr(6)) < savedAt - 120)
      branchedChecks.push_back(l);
  ASSERT_FALSE(branchedChecks.empty());
  savedChecks.resize(std::min(savedChecks.size(), branchedChecks.size()));
  EXPECT_EQ(branchedChecks, savedChecks);
}

// The sound after a rewind, on SDL's device: the six award sweeps heard whole, and then, from
// two seconds back, the rest of them from where the run went on (award_sweeps::RewoundFault).
// The pulse output's own is in the sound-server tests.
TEST_F(DesktopOnXvfb, AfterARewindTheSweepsGoOnFromWhereTheRunDoes) {
  auto game = StartGame({"--scale", "1", "--speaker", "raw"},
                        {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=speaker.raw", frameLog});
  const unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  // The sweeps end under 3 s into the game, 1.65 s after they began: 4 s in (the first frame
  // shown from then), two seconds back lands among them.
  ASSERT_TRUE(PlayInto(*game, 4)) << game->Stderr();
  waiting::Until(
      [&] { return TonesHeard(SoundWritten(dir_ / "speaker.raw")) == award_sweeps::All(); },
      [&] { return game->Running(); });
  Keys("F9");
  ASSERT_GT(WaitForFrameBack(*game), 0) << game->Stderr();
  std::vector<int> heard;
  std::vector<size_t> starts;
  waiting::Until(
      [&] {
        starts.clear();
        heard = TonesHeard(SoundWritten(dir_ / "speaker.raw"), &starts);
        return award_sweeps::RewoundHeard(heard);
      },
      [&] { return game->Running(); });
  Keys("ctrl+alt+q");
  const std::optional<int> code = game->Wait(waiting::limit);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << game->Stderr();
  EXPECT_EQ(award_sweeps::RewoundFault(heard, starts, soundRateHz), "");
}

// A game saved in a slot (Ctrl+Alt+W), the window closed, the game started again and the slot
// loaded (Ctrl+Alt+E): the picture, and with the load's own check the energy and the random
// state, are the ones the save was made in; so is the game left at exit and gone on with at
// the next start (Ctrl+Alt+Y). The machine stands paused for each, so the screenshots are
// taken at the very instants.
TEST_F(DesktopOnXvfb, SaveQuitStartAndLoadGiveTheStateOfTheSave) {
  auto game = StartGame({"--scale", "1"}, {frameLog});
  unsigned long window = WaitForTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  ASSERT_TRUE(PlayInto(*game, 5)) << game->Stderr();
  Keys("Left Up space");
  ASSERT_TRUE(PlayOn(*game, LastFrameShown(*game), 0.5)) << game->Stderr();
  Keys("Pause");
  ASSERT_TRUE(WaitForTitle(window, "orbfield (paused)"));
  Keys("ctrl+alt+w Print");
  const std::vector<std::string> saved = WaitForLine(*game, screenshotLine);
  ASSERT_FALSE(saved.empty()) << game->Stderr();
  Keys("ctrl+alt+q");
  ASSERT_EQ(game->Wait(waiting::limit), std::optional<int>(0)) << game->Stderr();
  const fs::path slot = dir_ / ".local" / "share" / "orbfield" / "saves" / "slot1.demo";
  ASSERT_TRUE(fs::exists(slot));
  const std::string savedPicture = ReadFile(saved[3]);
  fs::remove(saved[3]);

  // A new start, paused at once, given `keys` (a journey, then the screenshot key): the
  // screenshot's line, after which the window is closed.
  const auto startAgainWith = [&](const std::string& keys) {
    auto again = StartGame({"--scale", "1"}, {frameLog});
    const unsigned long shown = WaitForWindow(*again);
    EXPECT_NE(shown, 0u) << again->Stderr();
    Shell(display_, "xdotool windowfocus --sync " + std::to_string(shown));
    Keys("Pause");
    EXPECT_TRUE(WaitForTitle(shown, "orbfield (paused)"));
    Keys(keys);
    const std::vector<std::string> line = WaitForLine(*again, screenshotLine);
    EXPECT_FALSE(line.empty()) << again->Stderr();
    Keys("ctrl+alt+q");
    EXPECT_EQ(again->Wait(waiting::limit), std::optional<int>(0)) << again->Stderr();
    return line;
  };
  // The game left mid-way is kept too, and offered: the title menu has its line over it.
  const std::vector<std::string> loaded = startAgainWith("ctrl+alt+e Print");
  ASSERT_FALSE(loaded.empty());
  EXPECT_EQ(loaded[1], saved[1]) << "the frame";
  EXPECT_EQ(loaded[2], saved[2]) << "the instant";
  EXPECT_EQ(ReadFile(loaded[3]), savedPicture);
  fs::remove(loaded[3]);

  // Left there, the game is kept: the next start goes on with it on Ctrl+Alt+Y, before any key.
  const std::vector<std::string> goneOn = startAgainWith("ctrl+alt+y Print");
  ASSERT_FALSE(goneOn.empty());
  EXPECT_EQ(goneOn[2], saved[2]) << "the instant";
  EXPECT_EQ(ReadFile(goneOn[3]), savedPicture);
}

// The shipped demo played back in the window, taken over (Ctrl+Alt+H) past 20 s and flown on:
// the demo recorded is a new game whose first 20 s are the shipped one's, and it plays back.
TEST_F(DesktopOnXvfb, TakingOverTheShippedDemoGivesARunThatBeginsAsIt) {
  auto game = StartGame({"--scale", "1", "--playback", ORBFIELD_SOURCE_DIR "/demos/short_game.demo",
                         "--record", "taken.demo"},
                        {frameLog});
  const unsigned long window = WaitForWindow(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  ASSERT_TRUE(PlayOn(*game, 0, 20)) << game->Stderr();
  Keys("ctrl+alt+h");
  const int64_t from = LastFrameShown(*game);
  Keys("Left Left Up");
  ASSERT_TRUE(PlayOn(*game, from, 2)) << game->Stderr();
  Keys("ctrl+alt+q");
  ASSERT_EQ(game->Wait(waiting::limit), std::optional<int>(0)) << game->Stderr();
  EXPECT_EQ(DemoLine(dir_ / "taken.demo", "loads"), "loads 1");
  std::istringstream shipped(ReadFile(ORBFIELD_SOURCE_DIR "/demos/short_game.demo"));
  std::istringstream taken(ReadFile(dir_ / "taken.demo"));
  std::vector<std::string> shippedChecks, takenChecks;
  for (std::string l; std::getline(shipped, l);)
    if (l.rfind("check ", 0) == 0) shippedChecks.push_back(l);
  for (std::string l; std::getline(taken, l);)
    if (l.rfind("check ", 0) == 0) takenChecks.push_back(l);
  ASSERT_GE(takenChecks.size(), 20u);
  for (size_t i = 0; i < 20; ++i)
    EXPECT_EQ(takenChecks[i], shippedChecks[i]) << "checkpoint " << i + 1;
  Child playback({ORBFIELD_BINARY, "--headless", "--playback", "taken.demo"}, dir_, "", "playback");
  EXPECT_EQ(playback.Wait(waiting::limit), std::optional<int>(0)) << playback.Stderr();
}

// A clip the window saved: the frames it spans, as the window's line names them, and its file.
struct SavedClip {
  int64_t from = 0, end = 0;
  std::string path;
};

// Presses the clip hotkey and waits for the `number`th clip of the run to be saved; an empty
// path (and a failure) when it is not.
SavedClip SaveClip(Child& game, const std::function<void()>& press, size_t number) {
  static const std::regex started("frames ([0-9]+) to ([0-9]+) .* being saved as (.*)\n");
  static const std::regex saved("clip saved: (.*)\n");
  press();
  std::vector<std::smatch> starts, ends;
  std::string err;
  const bool done = waiting::Until(
      [&] {
        err = game.Stderr();
        starts.assign(std::sregex_iterator(err.begin(), err.end(), started),
                      std::sregex_iterator());
        ends.assign(std::sregex_iterator(err.begin(), err.end(), saved), std::sregex_iterator());
        return ends.size() >= number;
      },
      [&] { return game.Running(); });
  EXPECT_TRUE(done && starts.size() == number) << err;
  if (!done || starts.size() != number) return {};
  const std::smatch& line = starts.back();
  EXPECT_EQ(ends.back()[1], line[3]) << err;
  return {std::stoll(line[1]), std::stoll(line[2]), line[3]};
}

// Sync point `frame`'s instant, in counts, as a script names it.
std::string CountsOfFrame(int64_t frame) {
  return std::to_string(frame * 1193180 * 4096 / 60 / 4096);
}

// The mean difference per channel between a clip's picture (at its scale of 2) and a
// screenshot, each of whose pixels it shows as 2 x 2.
double MeanDifference(const clip_decode::Rgb& shown, const Picture& shot) {
  EXPECT_EQ(shown.size(), size_t{1280 * 960 * 3});
  if (shown.size() != size_t{1280 * 960 * 3} || shot.width != 640) return 255.0;
  double sum = 0;
  for (int y = 0; y < 960; ++y) {
    for (int x = 0; x < 1280; ++x) {
      for (int c = 0; c < 3; ++c) {
        sum += std::abs(shown[(size_t{1280} * y + x) * 3 + c] -
                        shot.rgb[(size_t{640} * (y / 2) + x / 2) * 3 + c]);
      }
    }
  }
  return sum / static_cast<double>(shown.size());
}

// Ctrl+Alt+X saves the last seconds of the run (3 here, from the settings file) into orbfield in
// the videos folder that user-dirs names, while the game goes on: pressed on the title menu it
// keeps the run so far, shorter than that, and in a game the last 3 s. Decoded by FFmpeg, each
// clip has the pictures of its frames; in the second, where every frame draws more of the
// nebula, the picture at an instant is the headless screenshot of that instant, within what
// the lossy codec changes, and nearer to it than to the frames either side. The demo handed to
// the second run is gone afterwards.
TEST_F(DesktopOnXvfb, AClipOfTheLastSecondsIsSavedWhilePlayGoesOn) {
#if !defined(ORBFIELD_HAVE_FFMPEG)
  GTEST_SKIP() << "this build makes no clips";
#endif
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg (Debian's ffmpeg) decodes the clips";
  fs::create_directories(dir_ / ".config" / "orbfield");
  WriteFile(dir_ / ".config" / "orbfield" / "orbfield.conf", "[desktop]\nclip-seconds = 3\n");
  WriteFile(dir_ / ".config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Films\"\n");
  const fs::path temporary = dir_ / "tmp";
  fs::create_directories(temporary);
  auto game = StartGame({"--record", "run.demo"}, {frameLog, "TMPDIR=" + temporary.string()});
  const unsigned long window = FocusedTitleMenu(*game);
  ASSERT_NE(window, 0u) << game->Stderr();

  const auto press = [&] { Keys("ctrl+alt+x"); };
  const SavedClip titleMenu = SaveClip(*game, press, 1);
  ASSERT_FALSE(titleMenu.path.empty());
  EXPECT_EQ(titleMenu.from, 0) << "the run so far was shorter than the clip";

  const int64_t before = LastFrameShown(*game);
  Keys("space");
  int64_t answered = 0;
  ASSERT_TRUE(waiting::Until([&] { return (answered = LastFrameShown(*game)) > before; },
                             [&] { return game->Running(); }));
  ASSERT_TRUE(PlayOn(*game, answered, 3.5)) << game->Stderr();
  const SavedClip inAGame = SaveClip(*game, press, 2);
  ASSERT_FALSE(inAGame.path.empty());
  EXPECT_EQ(inAGame.end - inAGame.from, 3 * 60);
  // Played on past the clip: the game did not wait for it.
  ASSERT_TRUE(PlayOn(*game, inAGame.end, 0.5)) << game->Stderr();
  Keys("ctrl+alt+q");
  ASSERT_EQ(game->Wait(waiting::limit), std::optional<int>(0)) << game->Stderr();

  for (const SavedClip& clip : {titleMenu, inAGame}) {
    EXPECT_EQ(fs::path(clip.path).parent_path(), dir_ / "Films" / "orbfield");
    EXPECT_EQ(clip_decode::FramesAt60(dir_, clip.path), clip.end - clip.from) << clip.path;
  }
  EXPECT_TRUE(fs::is_empty(temporary)) << "the clips' demos and their runs' errors are left";

  // A second into the nebula, with the frames either side.
  const int64_t at = answered + 60;
  ASSERT_GT(at, inAGame.from + 1);
  ASSERT_LT(at, inAGame.end - 1);
  const clip_decode::Rgb shown = clip_decode::PictureAt(dir_, inAGame.path, at - inAGame.from);
  double differences[3];
  for (int i = 0; i < 3; ++i)
    differences[i] = MeanDifference(shown, HeadlessPictureOfRunAt(CountsOfFrame(at - 1 + i)));
  EXPECT_LT(differences[1], 2.0) << "mean difference per channel from the screenshot";
  EXPECT_LT(differences[1], differences[0]) << "nearer the frame before";
  EXPECT_LT(differences[1], differences[2]) << "nearer the frame after";
}

// A demo being watched is clipped from its keys as they were played into the run's log: the
// clip's last picture is the shipped demo's own at that instant.
TEST_F(DesktopOnXvfb, ADemoBeingWatchedIsClippedFromItsKeys) {
#if !defined(ORBFIELD_HAVE_FFMPEG)
  GTEST_SKIP() << "this build makes no clips";
#endif
  if (!Have("ffmpeg")) GTEST_SKIP() << "ffmpeg (Debian's ffmpeg) decodes the clips";
  fs::create_directories(dir_ / ".config" / "orbfield");
  WriteFile(dir_ / ".config" / "orbfield" / "orbfield.conf", "[desktop]\nclip-seconds = 2\n");
  fs::copy_file(ORBFIELD_SOURCE_DIR "/demos/short_game.demo", dir_ / "run.demo");
  auto game = StartGame({"--scale", "1", "--playback", "run.demo"}, {frameLog});
  const unsigned long window = WaitForWindow(*game);
  ASSERT_NE(window, 0u) << game->Stderr();
  Shell(display_, "xdotool windowfocus --sync " + std::to_string(window));
  ASSERT_TRUE(PlayOn(*game, 0, 4)) << game->Stderr();
  const SavedClip clip = SaveClip(
      *game, [&] { Keys("ctrl+alt+x"); }, 1);
  ASSERT_FALSE(clip.path.empty());
  Keys("ctrl+alt+q");
  ASSERT_EQ(game->Wait(waiting::limit), std::optional<int>(0)) << game->Stderr();
  EXPECT_EQ(clip.end - clip.from, 2 * 60);
  EXPECT_EQ(clip_decode::FramesAt60(dir_, clip.path), 2 * 60);
  EXPECT_LT(MeanDifference(clip_decode::PictureAt(dir_, clip.path, 2 * 60 - 1),
                           HeadlessPictureOfRunAt(CountsOfFrame(clip.end - 1))),
            2.0);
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
    const std::optional<int> code = game.Wait(waiting::limit);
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
