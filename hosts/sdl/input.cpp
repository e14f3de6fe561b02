// Keys and pads into the PC's keyboard.
#include "hosts/sdl/input.h"

#include <optional>

#include "devices/keyboard.h"
#include "devices/timing.h"
#include "session/keymap.h"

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

// The pad plays the numeric keypad's arrows (their own keys, so a pad and the grey arrows held
// together release separately), the space bar and Escape.
namespace pad {
constexpr PcKey up{0x48, 0x4800}, down{0x50, 0x5000}, left{0x4B, 0x4B00}, right{0x4D, 0x4D00};
constexpr PcKey fire{0x39, 0x3920}, escape{0x01, 0x011B};
constexpr Sint16 stickPress = 16000, stickRelease = 8000;  // hysteresis against jitter
}  // namespace pad

}  // namespace

DesktopInput::~DesktopInput() {
  for (SDL_GameController* c : controllers_)
    SDL_GameControllerClose(c);
}

HostHotkey DesktopInput::KeyDown(const SDL_KeyboardEvent& k, bool paused) {
  if (k.repeat) return HostHotkey::none;  // the emulated keyboard makes its own repeats
  const uint16_t usage = static_cast<uint16_t>(k.keysym.scancode);
  const KeyModifiers mods = ModifiersOf(k.keysym.mod);
  if (const HostHotkey hotkey = HotkeyOf(usage, mods); hotkey != HostHotkey::none) return hotkey;
  if (paused || inputFromDemo_ || usage >= held_.size()) return HostHotkey::none;
  // The hotkeys stay on the keys they are printed on; a game key goes where the player put it.
  if (const std::optional<PcKey> key = MapKey(BoundKey(keys_, usage), mods)) {
    held_[usage] = key->physicalKey;
    PressKey(key->physicalKey, key->code, NowCounts());
  }
  return HostHotkey::none;
}

void DesktopInput::KeyUp(SDL_Scancode scancode) {
  const size_t usage = static_cast<size_t>(scancode);
  if (usage >= held_.size() || held_[usage] == 0) return;
  ReleaseKey(held_[usage], NowCounts());
  held_[usage] = 0;
}

void DesktopInput::ReleaseEverything() {
  for (size_t usage = 0; usage < held_.size(); ++usage) {
    KeyUp(static_cast<SDL_Scancode>(usage));
  }
  for (int i = 0; i < 6; ++i)
    SetPad(i, false, true);
}

void DesktopInput::PadAdded(int deviceIndex) {
  if (SDL_GameController* c = SDL_GameControllerOpen(deviceIndex)) controllers_.push_back(c);
}

// Pad directions 0 to 3 (up, down, left, right), 4 fire, 5 escape: a key is down while the
// D-pad or the stick holds it.
void DesktopInput::SetPad(int index, bool down, bool paused, bool fromStick) {
  static constexpr std::array<PcKey, 6> keys{pad::up,    pad::down, pad::left,
                                             pad::right, pad::fire, pad::escape};
  bool& source = fromStick ? stick_[index] : button_[index];
  const bool wasDown = button_[index] || stick_[index];
  source = down;
  const bool isDown = button_[index] || stick_[index];
  if (isDown == wasDown) return;
  if (isDown && !paused && !inputFromDemo_) {
    PressKey(keys[index].physicalKey, keys[index].code, NowCounts());
    sent_[index] = true;
  } else if (!isDown && sent_[index]) {
    ReleaseKey(keys[index].physicalKey, NowCounts());
    sent_[index] = false;
  }
}

void DesktopInput::PadButton(Uint8 button, bool down, bool paused) {
  switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
      return SetPad(0, down, paused);
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
      return SetPad(1, down, paused);
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
      return SetPad(2, down, paused);
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
      return SetPad(3, down, paused);
    case SDL_CONTROLLER_BUTTON_A:
      return SetPad(4, down, paused);
    case SDL_CONTROLLER_BUTTON_START:
      return SetPad(5, down, paused);
    default:
      return;
  }
}

void DesktopInput::PadAxis(Uint8 axis, Sint16 value, bool paused) {
  if (axis != SDL_CONTROLLER_AXIS_LEFTX && axis != SDL_CONTROLLER_AXIS_LEFTY) return;
  const int negative = axis == SDL_CONTROLLER_AXIS_LEFTX ? 2 : 0;  // left or up
  const int positive = negative + 1;
  auto track = [&](int index, int amount) {
    if (!stick_[index] && amount > pad::stickPress) SetPad(index, true, paused, true);
    if (stick_[index] && amount < pad::stickRelease) SetPad(index, false, paused, true);
  };
  track(negative, -static_cast<int>(value));
  track(positive, value);
}
