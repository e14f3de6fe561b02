// SPDX-License-Identifier: GPL-2.0-or-later
// Keys and pads into the PC's keyboard.
#include "hosts/sdl/input.h"

#include "devices/timing.h"
#include "session/input/keymap.h"

namespace {

// SDL numbers its scan codes by USB usage; the key map relies on it.
constexpr bool SameNumber(SDL_Scancode sdl, uint16_t usage) {
  return int{sdl} == int{usage};
}
static_assert(SameNumber(SDL_SCANCODE_A, usb::a) && SameNumber(SDL_SCANCODE_UP, usb::up) &&
              SameNumber(SDL_SCANCODE_KP_PERIOD, usb::keypadPeriod) &&
              SameNumber(SDL_SCANCODE_F1, usb::f1));

KeyModifiers ModifiersOf(Uint16 mod) {
  return {.shift = (mod & KMOD_SHIFT) != 0,
          .ctrl = (mod & KMOD_CTRL) != 0,
          .alt = (mod & KMOD_ALT) != 0,
          .capsLock = (mod & KMOD_CAPS) != 0,
          .numLock = (mod & KMOD_NUM) != 0};
}

}  // namespace

DesktopInput::~DesktopInput() {
  for (SDL_GameController* c : controllers_)
    SDL_GameControllerClose(c);
}

HostHotkey DesktopInput::KeyDown(const SDL_KeyboardEvent& k, bool paused) {
  if (k.repeat) return HostHotkey::none;  // the emulated keyboard makes its own repeats
  const uint16_t usage = static_cast<uint16_t>(k.keysym.scancode);
  const KeyModifiers mods = ModifiersOf(k.keysym.mod);
  // The hotkeys stay on the keys they are printed on; a game key goes where the player put it.
  if (const HostHotkey hotkey = hotkeys_.HotkeyOf(usage, mods); hotkey != HostHotkey::none) {
    return hotkey;
  }
  if (!paused && !inputFromDemo_) keys_.Press(usage, mods, NowCounts());
  return HostHotkey::none;
}

void DesktopInput::KeyUp(SDL_Scancode scancode) {
  keys_.Release(static_cast<uint16_t>(scancode), NowCounts());
}

void DesktopInput::ReleaseEverything() {
  keys_.ReleaseAll(NowCounts());
  pad_.ReleaseAll(NowCounts());
}

void DesktopInput::PadAdded(int deviceIndex) {
  if (SDL_GameController* c = SDL_GameControllerOpen(deviceIndex)) controllers_.push_back(c);
}

void DesktopInput::PadButton(Uint8 button, bool down, bool paused) {
  PadControl control;
  switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      control = PadControl::up;
      break;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      control = PadControl::down;
      break;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      control = PadControl::left;
      break;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      control = PadControl::right;
      break;
    case SDL_CONTROLLER_BUTTON_A:
      control = PadControl::fire;
      break;
    case SDL_CONTROLLER_BUTTON_START:
      control = PadControl::escape;
      break;
    default:
      return;
  }
  pad_.Set(PadSource::buttons, control, down, !paused && !inputFromDemo_, NowCounts());
}

void DesktopInput::PadAxis(Uint8 axis, Sint16 value, bool paused) {
  if (axis != SDL_CONTROLLER_AXIS_LEFTX && axis != SDL_CONTROLLER_AXIS_LEFTY) return;
  pad_.Stick(axis == SDL_CONTROLLER_AXIS_LEFTX ? 0 : 1, value, !paused && !inputFromDemo_,
             NowCounts());
}
