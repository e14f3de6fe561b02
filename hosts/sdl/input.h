// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's keyboard and game pads played as the PC's keyboard: a key the window gets is
// either one of the hotkeys (session/input/hotkeys.h) or goes the one way every host's keys go
// (session/input/held_keys.h), stamped with the emulated instant of the sync point that hands
// it over.
#pragma once

#include <SDL.h>

#include <vector>

#include "session/input/held_keys.h"
#include "session/input/hotkeys.h"
#include "session/input/key_bindings.h"
#include "session/input/pad_keys.h"

class DesktopInput {
 public:
  // `inputFromDemo`: a demo is being played back, so the user's keys are not the game's.
  // `keys`: the physical keys the player chose for the game's keys, `hotkeys` those of the
  // hotkeys; `latched`: a tap of an arrow holds it down until the next.
  explicit DesktopInput(bool inputFromDemo, const KeyBindings& keys = {},
                        const HotkeyBindings& hotkeys = {}, bool latched = false)
      : inputFromDemo_(inputFromDemo), keys_(keys), hotkeys_(hotkeys) {
    keys_.SetLatched(latched, 0);
  }
  ~DesktopInput();
  DesktopInput(const DesktopInput&) = delete;
  DesktopInput& operator=(const DesktopInput&) = delete;

  // A key went down. A hotkey of the window is returned for it to act on, and never reaches
  // the game; while `paused`, no key does.
  HostHotkey KeyDown(const SDL_KeyboardEvent& key, bool paused);
  void KeyUp(SDL_Scancode scancode);
  void PadAdded(int deviceIndex);
  void PadButton(Uint8 button, bool down, bool paused);
  void PadAxis(Uint8 axis, Sint16 value, bool paused);
  // Without focus the releases would never come, and a held key would repeat for ever.
  void ReleaseEverything();
  // The demo played back was taken over: the player's keys are the game's from now on.
  void TakeOver() { inputFromDemo_ = false; }

 private:
  bool inputFromDemo_;
  HeldKeys keys_;
  HotkeyBindings hotkeys_;
  PadKeys pad_;
  std::vector<SDL_GameController*> controllers_;
};
