// SPDX-License-Identifier: GPL-2.0-or-later
// Running the program as a user would, for the tests of the desktop host: a child process with
// its output in files and its own environment, and the pictures it leaves (PNG, RGB).
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/program_run.h"
#include "support/wait.h"

namespace desktop_run {

namespace fs = std::filesystem;

using program_run::Have;
using program_run::ReadFile;
using program_run::WriteFile;

// A child process with its output in NAME.out and NAME.err, on `display` (none if empty) and
// no other window system, with `environment` (NAME=value) added.
class Child : public program_run::Child {
 public:
  Child(const std::vector<std::string>& argv, const fs::path& dir, const std::string& display,
        const std::string& name, const std::vector<std::string>& environment = {})
      : program_run::Child(LaunchOf(argv, dir, display, name, environment)) {}

 private:
  static program_run::Launch LaunchOf(const std::vector<std::string>& argv, const fs::path& dir,
                                      const std::string& display, const std::string& name,
                                      const std::vector<std::string>& environment) {
    program_run::Launch launch{.argv = argv, .dir = dir, .name = name};
    launch.unsetEnv = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
    // A home of its own: the player's settings file and pictures folder stay out of the tests.
    launch.setEnv = {"HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / ".config").string()};
    if (display.empty()) {
      launch.unsetEnv.push_back("DISPLAY");
    } else {
      launch.setEnv.push_back("DISPLAY=" + display);
    }
    launch.setEnv.insert(launch.setEnv.end(), environment.begin(), environment.end());
    return launch;
  }
};

// The frame numbers the game has shown, in the order it showed them (started with
// ORBFIELD_FRAME_STATS=shown).
inline std::vector<int64_t> FramesShown(Child& game) {
  static const std::regex line("orbfield: frame ([0-9]+) shown at");
  const std::string err = game.Stderr();
  std::vector<int64_t> frames;
  for (auto it = std::sregex_iterator(err.begin(), err.end(), line); it != std::sregex_iterator();
       ++it) {
    frames.push_back(std::stoll((*it)[1]));
  }
  return frames;
}

// The frame the game went back to, once it has shown a frame before one it showed already.
inline int64_t WaitForFrameBack(Child& game) {
  int64_t back = 0;
  waiting::Until(
      [&] {
        const std::vector<int64_t> frames = FramesShown(game);
        for (size_t i = 1; i < frames.size(); ++i) {
          if (frames[i] < frames[i - 1]) return (back = frames[i]) > 0;
        }
        return false;
      },
      [&] { return game.Running(); });
  return back;
}

// Until the game has shown frame `frame` or one after it; false if it ended first.
inline bool PlayedTo(Child& game, int64_t frame) {
  return waiting::Until(
      [&] {
        const std::vector<int64_t> frames = FramesShown(game);
        return !frames.empty() && frames.back() >= frame;
      },
      [&] { return game.Running(); });
}

// An RGB picture, row-major.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  uint32_t At(int x, int y) const {
    const uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
};

inline Picture ReadPng(const fs::path& path) {
  Picture picture;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  image.format = PNG_FORMAT_RGB;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
    picture.width = static_cast<int>(image.width), picture.height = static_cast<int>(image.height);
  }
  return picture;
}

}  // namespace desktop_run
