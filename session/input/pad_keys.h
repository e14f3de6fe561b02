// SPDX-License-Identifier: GPL-2.0-or-later
// A gamepad, and the page's touch buttons, as keys of the PC: the directions are the numeric
// keypad's arrows (their own keys, so a pad and the grey arrows held together release
// separately), fire is the space bar and the menu button Escape. Shared by the desktop and the
// page so that both map a pad alike. Pure apart from handing the keys to the keyboard.
#pragma once

#include <array>
#include <cstdint>

#include "session/input/keymap.h"

enum class PadControl : uint8_t { up, down, left, right, fire, escape };
constexpr int padControls = 6;

// What holds a control down: a key is down while any of them holds it.
enum class PadSource : uint8_t { buttons, stick, touch };
constexpr int padSources = 3;

// The stick's full travel either way, in the pads' axis units, and its dead zone within it,
// with hysteresis against jitter.
constexpr int padStickFull = 32767;
constexpr int padStickPress = 16000;
constexpr int padStickRelease = 8000;

// The PC key a control plays.
PcKey PadKeyOf(PadControl control);

class PadKeys {
 public:
  // `source` now holds `control` or lets it go, at emulated `nowCounts`. A key goes down when
  // the first source holds its control and up when the last lets go; with `accept` false (the
  // machine paused, a demo playing) a press is not passed on, but a release always is.
  void Set(PadSource source, PadControl control, bool held, bool accept, int64_t nowCounts);
  // The left stick's axis (0 across, 1 up and down) at `value`, negative to the left and up.
  void Stick(int axis, int value, bool accept, int64_t nowCounts);
  // Every source lets go (the window or page lost focus).
  void ReleaseAll(int64_t nowCounts);

 private:
  std::array<std::array<bool, padControls>, padSources> held_{};
  std::array<bool, padControls> sent_{};
};
