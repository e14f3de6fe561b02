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

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "hosts/sdl/desktop.h"
#include "support/files.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;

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

  // A player's hands, each change held until the desktop has taken it in: it reads the pad as
  // it reads its events, once a frame, so a press and a release between two reads would be one
  // state it never saw.
  std::thread player([pad] {
    auto set = [pad](SDL_GameControllerButton b, Uint8 down) {
      SDL_JoystickSetVirtualButton(pad, b, down);
      waiting::Until([&] { return SDL_JoystickGetButton(pad, b) == down; });
    };
    auto tilt = [pad](SDL_GameControllerAxis axis, Sint16 value) {
      SDL_JoystickSetVirtualAxis(pad, axis, value);
      waiting::Until([&] { return SDL_JoystickGetAxis(pad, axis) == value; });
    };
    auto button = [&](SDL_GameControllerButton b) {
      set(b, 1);
      set(b, 0);
    };
    auto stick = [&](SDL_GameControllerAxis axis, Sint16 value) {
      tilt(axis, value);
      tilt(axis, 0);
    };
    // The desktop opens the pad once its window is up and its game running.
    waiting::Until(
        [pad] { return SDL_GameControllerFromInstanceID(SDL_JoystickInstanceID(pad)) != nullptr; });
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
    set(SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
    tilt(SDL_CONTROLLER_AXIS_LEFTX, -30000);
    set(SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0);
    tilt(SDL_CONTROLLER_AXIS_LEFTX, 0);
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
