// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop on a Wayland desktop whose screen is scaled by 2, as a high-density laptop screen
// is: a headless sway stands in for the desktop, grim takes the screen. The window must draw at
// the screen's own pixels, so each pixel of the game is exactly a 2 x 2 block, and with no GPU
// driver (the emulated OpenGL is all there is) the game must still start. Skipped where sway or
// grim is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/desktop_run.h"
#include "support/wait.h"

namespace {

using namespace desktop_run;
namespace fs = std::filesystem;

// The box around the white pixels (the title menu's text), or nothing if there are none.
struct Box {
  int left, top, right, bottom;
};
std::optional<Box> WhiteBox(const Picture& p) {
  std::optional<Box> box;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (p.At(x, y) != 0xFFFFFF) continue;
      if (!box) box = Box{x, y, x, y};
      box->left = std::min(box->left, x), box->right = std::max(box->right, x);
      box->top = std::min(box->top, y), box->bottom = std::max(box->bottom, y);
    }
  }
  return box;
}

class DesktopOnWayland : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"sway", "grim", "setpriv"}) {
      if (!Have(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    dir_ = fs::temp_directory_path() / ("orbfield-wayland-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    WriteFile(dir_ / "sway.conf",
              "output HEADLESS-1 resolution 1600x1200 scale 2\n"
              "xwayland disable\n"
              "default_border none\n");
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    // The compositor will not run as root; there it runs as nobody, in a runtime folder of its
    // own, and the game (as root) may still connect to it.
    std::vector<std::string> argv{"sway", "-c", (dir_ / "sway.conf").string()};
    if (geteuid() == 0) {
      if (chown((dir_ / "runtime").c_str(), 65534, 65534) != 0) GTEST_SKIP() << "cannot chown";
      argv.insert(argv.begin(),
                  {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    }
    compositor_ = std::make_unique<Child>(
        argv, dir_, "", "sway",
        Environment({"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"}));
    // Up once its socket is there.
    waiting::Until(
        [&] {
          std::error_code ec;
          for (const auto& entry : fs::directory_iterator(dir_ / "runtime", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("wayland-", 0) == 0 && name.find('.') == std::string::npos) {
              socket_ = name;
            }
          }
          return !socket_.empty();
        },
        [&] { return compositor_->Running(); });
    if (socket_.empty()) GTEST_SKIP() << "sway did not start:\n" << compositor_->Stderr();
  }
  void TearDown() override {
    compositor_.reset();
    if (!dir_.empty() && !HasFailure()) fs::remove_all(dir_);
  }

  std::vector<std::string> Environment(std::vector<std::string> more) const {
    more.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
    if (!socket_.empty()) more.push_back("WAYLAND_DISPLAY=" + socket_);
    return more;
  }

  fs::path dir_;
  std::string socket_;
  std::unique_ptr<Child> compositor_;
};

TEST_F(DesktopOnWayland, ScaledScreenShowsEachPixelOfTheGameAsATwoByTwoBlock) {
  // No messages: the first run's line would stand over the picture.
  Child game(
      {ORBFIELD_BINARY, "--scale", "1", "--no-messages"}, dir_, "", "orbfield",
      Environment({"SDL_VIDEODRIVER=wayland", "SDL_AUDIODRIVER=dummy", "ORBFIELD_FRAME_STATS=1"}));
  // The title menu, once its text is on the screen.
  Picture shown;
  waiting::Until(
      [&] {
        Child grim({"grim", (dir_ / "screen.png").string()}, dir_, "", "grim", Environment({}));
        if (grim.Wait(waiting::limit) == 0) shown = ReadPng(dir_ / "screen.png");
        return WhiteBox(shown).has_value();
      },
      [&] { return game.Running(); });
  ASSERT_TRUE(game.Running()) << game.Stderr();
  kill(game.pid(), SIGTERM);
  const std::optional<int> code = game.Wait(waiting::limit);
  ASSERT_TRUE(code.has_value()) << "the game did not end on SIGTERM";
  EXPECT_EQ(*code, 0) << game.Stderr();
  // The window is 640 x 480 points; its drawable has the screen's 1280 x 960 pixels, and the
  // picture fills it at a whole multiple.
  const std::string report = game.Stderr();
  EXPECT_NE(report.find("orbfield: renderer"), std::string::npos) << report;
  std::smatch found;
  ASSERT_TRUE(std::regex_search(report, found,
                                std::regex("window ([0-9]+)x([0-9]+), drawn at ([0-9]+)x([0-9]+) "
                                           "pixels, picture ([0-9]+)x([0-9]+)")))
      << report;
  const int windowW = std::stoi(found[1]), drawableW = std::stoi(found[3]);
  EXPECT_EQ(drawableW, 2 * windowW) << report;
  EXPECT_EQ(std::stoi(found[4]), 2 * std::stoi(found[2])) << report;
  EXPECT_EQ(found[5].str() + "x" + found[6].str(), "1280x960") << report;
  ASSERT_EQ(shown.width, 1600) << "no screenshot of the scaled screen";
  ASSERT_EQ(shown.height, 1200);

  WriteFile(dir_ / "menu.script", "at 1s screenshot menu.png\nat 1.1s end\n");
  Child headless({ORBFIELD_BINARY, "--headless", "--script", "menu.script"}, dir_, "", "headless");
  ASSERT_EQ(headless.Wait(waiting::limit), 0) << headless.Stderr();
  const Picture drawn = ReadPng(dir_ / "menu.png");
  ASSERT_EQ(drawn.width, 640);

  // The menu text places the picture on the screen; from there every screen pixel of it must be
  // the game's pixel at half its coordinates.
  const std::optional<Box> onScreen = WhiteBox(shown), inGame = WhiteBox(drawn);
  ASSERT_TRUE(onScreen && inGame);
  EXPECT_EQ(onScreen->right - onScreen->left + 1, 2 * (inGame->right - inGame->left + 1));
  EXPECT_EQ(onScreen->bottom - onScreen->top + 1, 2 * (inGame->bottom - inGame->top + 1));
  const int left = onScreen->left - 2 * inGame->left, top = onScreen->top - 2 * inGame->top;
  ASSERT_TRUE(left >= 0 && top >= 0 && left + 1280 <= shown.width && top + 960 <= shown.height)
      << "the picture does not fit the screen at (" << left << ", " << top << ")";
  int differing = 0, firstX = -1, firstY = -1;
  for (int y = 0; y < 960; ++y) {
    for (int x = 0; x < 1280; ++x) {
      if (shown.At(left + x, top + y) != drawn.At(x / 2, y / 2) && differing++ == 0) {
        firstX = x, firstY = y;
      }
    }
  }
  EXPECT_EQ(differing, 0) << "first difference at picture pixel (" << firstX << ", " << firstY
                          << ")";
}

}  // namespace
