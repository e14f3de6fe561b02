// SPDX-License-Identifier: GPL-2.0-or-later
// The window's key events, as SDL hands them to the desktop's input, to the key events the PC's
// keyboard accepts: each press and release stamped with the instant it was handed over, SDL's
// own repeats left out (the keyboard repeats a held key itself), every held key released when
// the window loses the focus, and nothing of the hotkeys, of a paused machine or of a playback.
#include "hosts/sdl/input.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "devices/keyboard.h"
#include "devices/machine.h"
#include "session/input/keymap.h"
#include "support/test_host.h"

// A key event as its line in a demo would read, for the failure messages.
static void PrintTo(const KeyEvent& e, std::ostream* out) {
  static constexpr const char* kinds[] = {"press", "release", "type"};
  *out << kinds[static_cast<int>(e.kind)] << " " << e.atCounts << std::hex << " 0x" << e.physicalKey
       << " 0x" << e.code << std::dec;
}

namespace {

// What the window got, in the order it came: step k at emulated count k * 1000.
struct Step {
  enum Kind : uint8_t {
    down,
    repeat,  // SDL's key repeat while a key is held
    up,
    downPaused,  // a key going down while the machine is paused
    focusLost,   // what the desktop does on SDL_WINDOWEVENT_FOCUS_LOST
  } kind;
  SDL_Scancode key = SDL_SCANCODE_UNKNOWN;
  Uint16 mod = KMOD_NONE;
  HostHotkey hotkey = HostHotkey::none;  // what a key going down is to the window
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<KeyEvent> accepted;
  bool fromDemo = false;
  KeyBindings keys = {};
  HotkeyBindings hotkeys = {};
  bool latched = false;
};

constexpr int64_t At(int step) {
  return int64_t{step} * 1000;
}
KeyEvent Press(int step, uint16_t physicalKey, BiosKey code) {
  return {KeyEvent::Kind::press, At(step), physicalKey, code};
}
KeyEvent Release(int step, uint16_t physicalKey) {
  return {KeyEvent::Kind::release, At(step), physicalKey, 0};
}

SDL_KeyboardEvent KeyEventOf(const Step& step) {
  SDL_KeyboardEvent k{};
  k.type = step.kind == Step::up ? SDL_KEYUP : SDL_KEYDOWN;
  k.state = step.kind == Step::up ? SDL_RELEASED : SDL_PRESSED;
  k.repeat = step.kind == Step::repeat ? 1 : 0;
  k.keysym.scancode = step.key;
  k.keysym.mod = step.mod;
  return k;
}

// The set-1 make codes of the keys below, and the BIOS codes they give.
constexpr uint16_t makeA = 0x1E, makeSpace = 0x39;
constexpr uint16_t makeUp = 0xE048, makeLeft = 0xE04B;

TEST(DesktopInput, WindowKeyEventsBecomeThePressesAndReleasesTheKeyboardAccepts) {
  KeyBindings wIsUp;
  wIsUp.up = static_cast<uint16_t>(SDL_SCANCODE_W);
  HotkeyBindings muteOnF5;
  muteOnF5.Set(HostHotkey::mute, {{.usage = static_cast<uint16_t>(SDL_SCANCODE_F5)}});
  const Case cases[] = {
      {"a tap",
       {{Step::down, SDL_SCANCODE_A}, {Step::up, SDL_SCANCODE_A}},
       {Press(0, makeA, 0x1E61), Release(1, makeA)}},
      {"held, with SDL's repeats: one press",
       {{Step::down, SDL_SCANCODE_UP},
        {Step::repeat, SDL_SCANCODE_UP},
        {Step::repeat, SDL_SCANCODE_UP},
        {Step::repeat, SDL_SCANCODE_UP},
        {Step::up, SDL_SCANCODE_UP}},
       {Press(0, makeUp, 0x4800), Release(4, makeUp)}},
      {"with Shift held, released after it",
       {{Step::down, SDL_SCANCODE_A, KMOD_LSHIFT}, {Step::up, SDL_SCANCODE_A}},
       {Press(0, makeA, 0x1E41), Release(1, makeA)}},
      {"the focus lost: every held key comes up, once",
       {{Step::down, SDL_SCANCODE_LEFT},
        {Step::down, SDL_SCANCODE_SPACE},
        {Step::focusLost},
        {Step::up, SDL_SCANCODE_LEFT},
        {Step::up, SDL_SCANCODE_SPACE}},
       {Press(0, makeLeft, 0x4B00), Press(1, makeSpace, 0x3920), Release(2, makeSpace),
        Release(2, makeLeft)}},
      {"a release without its press (the key went down in another window)",
       {{Step::up, SDL_SCANCODE_A}},
       {}},
      {"hotkeys stay the window's, down and up",
       {{Step::down, SDL_SCANCODE_RETURN, KMOD_LALT, HostHotkey::fullscreen},
        {Step::up, SDL_SCANCODE_RETURN},
        {Step::down, SDL_SCANCODE_Q, KMOD_LCTRL | KMOD_LALT, HostHotkey::quit},
        {Step::up, SDL_SCANCODE_Q}},
       {}},
      {"paused: no key goes down, a held one still comes up",
       {{Step::down, SDL_SCANCODE_A},
        {Step::downPaused, SDL_SCANCODE_B},
        {Step::up, SDL_SCANCODE_A},
        {Step::up, SDL_SCANCODE_B}},
       {Press(0, makeA, 0x1E61), Release(2, makeA)}},
      {"a playback: the player's keys are not the game's",
       {{Step::down, SDL_SCANCODE_A}, {Step::up, SDL_SCANCODE_A}, {Step::focusLost}},
       {},
       true},
      {"a key the player bound to Up, and Up itself",
       {{Step::down, SDL_SCANCODE_W},
        {Step::up, SDL_SCANCODE_W},
        {Step::down, SDL_SCANCODE_UP},
        {Step::up, SDL_SCANCODE_UP}},
       {Press(0, makeUp, 0x4800), Release(1, makeUp), Press(2, makeUp, 0x4800), Release(3, makeUp)},
       false,
       wIsUp},
      {"a hotkey moved: its new key is the hotkey's, its old one nobody's",
       {{Step::down, SDL_SCANCODE_F5, KMOD_NONE, HostHotkey::mute},
        {Step::up, SDL_SCANCODE_F5},
        {Step::down, SDL_SCANCODE_M, KMOD_LCTRL | KMOD_LALT},
        {Step::up, SDL_SCANCODE_M}},
       {},
       false,
       {},
       muteOnF5},
      {"latched: Left down at a tap, up at the next, the key's own releases ignored",
       {{Step::down, SDL_SCANCODE_LEFT},
        {Step::up, SDL_SCANCODE_LEFT},
        {Step::down, SDL_SCANCODE_LEFT},
        {Step::up, SDL_SCANCODE_LEFT}},
       {Press(0, makeLeft, 0x4B00), Release(2, makeLeft)},
       false,
       {},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    ResetMachine({.host = &host});
    {
      DesktopInput input(c.fromDemo, c.keys, c.hotkeys, c.latched);
      for (size_t k = 0; k < c.steps.size(); ++k) {
        const Step& step = c.steps[k];
        AdvanceTo(At(static_cast<int>(k)));
        switch (step.kind) {
          case Step::down:
          case Step::repeat:
          case Step::downPaused:
            EXPECT_EQ(input.KeyDown(KeyEventOf(step), step.kind == Step::downPaused), step.hotkey)
                << "step " << k;
            break;
          case Step::up:
            input.KeyUp(step.key);
            break;
          case Step::focusLost:
            input.ReleaseEverything();
            break;
        }
      }
    }
    std::vector<KeyEvent> accepted;
    for (const DeviceEvent& event : host.events) {
      if (event.kind == DeviceEvent::Kind::keyAccepted) accepted.push_back(event.input);
    }
    EXPECT_EQ(accepted, c.accepted);
  }
}

}  // namespace
