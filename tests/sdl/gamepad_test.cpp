// SPDX-License-Identifier: GPL-2.0-or-later
// A gamepad as SDL reports one, with no hardware: SDL's virtual game controller, plugged in
// before the desktop starts, is driven from a second thread while the game runs on SDL's
// offscreen video and silent audio drivers. The keys that reach the emulated keyboard are read
// back from the demo the run records.
#include <SDL.h>
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hosts/sdl/desktop.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using program_run::SetEnvironment;

// The key events of a demo, as "press 0xCODE" and "release" lines in order.
std::vector<std::string> KeyEvents(const fs::path& demo) {
  std::istringstream in(program_run::ReadFile(demo));
  std::vector<std::string> events;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind, counts, make, code;
    words >> kind >> counts >> make >> code;
    if (kind == "press") events.push_back("press " + code);
    if (kind == "release") events.push_back("release");
  }
  return events;
}

TEST(Gamepad, DpadStickAAndStartReachTheGameAsArrowsSpaceAndEscape) {
  const fs::path dir = fs::temp_directory_path() / ("orbfield-gamepad-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  SetEnvironment("SDL_VIDEODRIVER", "offscreen");
  SetEnvironment("SDL_AUDIODRIVER", "dummy");
  // SDL keeps a pad's events from a window without the focus, and an offscreen window never
  // has it.
  SetEnvironment("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");

  ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  const int index = SDL_JoystickAttachVirtual(
      SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX, SDL_CONTROLLER_BUTTON_MAX, 0);
  ASSERT_GE(index, 0) << SDL_GetError();
  ASSERT_TRUE(SDL_IsGameController(index)) << "the virtual pad has no controller mapping";
  SDL_Joystick* pad = SDL_JoystickOpen(index);
  ASSERT_NE(pad, nullptr) << SDL_GetError();

  // Real time, as a player's hands: each input held for a fifth of a second.
  std::thread player([pad] {
    auto button = [pad](SDL_GameControllerButton b) {
      SDL_JoystickSetVirtualButton(pad, b, 1);
      std::this_thread::sleep_for(200ms);
      SDL_JoystickSetVirtualButton(pad, b, 0);
      std::this_thread::sleep_for(200ms);
    };
    auto stick = [pad](SDL_GameControllerAxis axis, Sint16 value) {
      SDL_JoystickSetVirtualAxis(pad, axis, value);
      std::this_thread::sleep_for(200ms);
      SDL_JoystickSetVirtualAxis(pad, axis, 0);
      std::this_thread::sleep_for(200ms);
    };
    std::this_thread::sleep_for(700ms);
    button(SDL_CONTROLLER_BUTTON_A);
    button(SDL_CONTROLLER_BUTTON_DPAD_UP);
    button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    stick(SDL_CONTROLLER_AXIS_LEFTX, -30000);
    stick(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    stick(SDL_CONTROLLER_AXIS_LEFTY, -30000);
    stick(SDL_CONTROLLER_AXIS_LEFTY, 30000);
    // A small push is not a press, and the right stick and B are not the game's.
    stick(SDL_CONTROLLER_AXIS_LEFTX, -6000);
    stick(SDL_CONTROLLER_AXIS_RIGHTX, -30000);
    button(SDL_CONTROLLER_BUTTON_B);
    // The D-pad and the stick on the same direction make one key, down until both let go.
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    std::this_thread::sleep_for(200ms);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, -30000);
    std::this_thread::sleep_for(200ms);
    SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0);
    std::this_thread::sleep_for(200ms);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
    std::this_thread::sleep_for(200ms);
    button(SDL_CONTROLLER_BUTTON_START);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  });

  SessionOptions session;
  session.startTime = ClockTime{12, 0, 0};
  session.recordFile = (dir / "pad.demo").string();
  // The player's own settings file stays out of it.
  SetEnvironment("XDG_CONFIG_HOME", dir.string().c_str());
  DesktopOverrides desktop;
  desktop.scale = 1;
  desktop.saveAtExit = false;
  const int code = RunDesktop(desktop, session);
  player.join();
  EXPECT_EQ(code, 0);

  const std::vector<std::string> expected{
      "press 0x3920", "release",  // A: the space bar
      "press 0x4800", "release",  // the D-pad: the arrows
      "press 0x5000", "release", "press 0x4b00", "release",
      "press 0x4d00", "release", "press 0x4b00", "release",  // the left stick: the arrows
      "press 0x4d00", "release", "press 0x4800", "release",
      "press 0x5000", "release", "press 0x4b00", "release",  // D-pad and stick together
      "press 0x011b", "release",                             // Start: Escape
  };
  EXPECT_EQ(KeyEvents(dir / "pad.demo"), expected);
  if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
