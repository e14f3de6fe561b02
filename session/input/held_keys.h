// SPDX-License-Identifier: GPL-2.0-or-later
// The one way from a key of the desktop or the page to a key of the PC. A key that goes down
// plays the PC key that its binding (BoundKey) and the modifiers held give (MapKey); when it
// goes up, the PC key it pressed goes up, whatever the modifiers or the bindings are by then.
// Keys are named by their USB usage (keymap.h). Pure apart from handing the keys to the
// keyboard, stamped with the emulated instant the host hands them over at.
//
// With latched keys, for a player who cannot hold a key down, the game's arrows (its turns and
// thrusts) stay down once tapped until tapped again, or until the other way is tapped: each tap
// is an ordinary press or release of the PC's key, so a demo records it as any other and plays
// back the same.
#pragma once

#include <array>
#include <cstdint>

#include "session/input/key_bindings.h"
#include "session/input/keymap.h"

class HeldKeys {
 public:
  explicit HeldKeys(const KeyBindings& bindings = {}) : bindings_(bindings) {}

  // Latched arrows from now on, or held ones again (a latched arrow goes up at once then).
  void SetLatched(bool on, int64_t nowCounts);
  bool Latched() const { return latched_; }

  // The key `usbUsage` went down with `modifiers` held. A key the PC's BIOS makes no code for
  // (a modifier alone, Ctrl+1, every Ctrl+Alt combination) plays nothing.
  void Press(uint16_t usbUsage, const KeyModifiers& modifiers, int64_t nowCounts);
  // It went up: the PC key it played goes up, if it played one.
  void Release(uint16_t usbUsage, int64_t nowCounts);
  // Every key goes up, as the releases would never come once the window or page lost the
  // focus, and a held key would repeat for ever.
  void ReleaseAll(int64_t nowCounts);

 private:
  static constexpr size_t usages = 256;  // the keyboard page's; no key of the PC lies beyond

  // A tap of an arrow while latched: down, up, or down in the place of the other way.
  void Tap(uint16_t arrow, const KeyModifiers& modifiers, int64_t nowCounts);

  KeyBindings bindings_;
  std::array<uint16_t, usages> pressed_{};  // the PC key each key pressed (make code), 0: none
  bool latched_ = false;
  std::array<uint16_t, 4> down_{};  // the PC key each arrow latched down (up, down, left, right)
};
