// SPDX-License-Identifier: GPL-2.0-or-later
// The BIOS keyboard: the 15-key buffer, key codes, and typematic repeat made here in emulated
// time, so a held key repeats the same way on every host and in every replay.
#pragma once

#include <array>
#include <cstdint>
#include <string>

// A BIOS key code: scan code in the high byte, character in the low byte (0 for keys that have
// none: arrows, function keys, Alt forms). 0x0000 (Ctrl+Break) is skipped by PollKey.
using BiosKey = uint16_t;
constexpr int keyBufferSize = 15;

// Typematic settings; the PC's power-on default is a 500 ms delay and about 10.9 repeats a second.
struct Typematic {
  int64_t delayCounts = 596590;   // 500 ms
  int64_t periodCounts = 109466;  // 1/10.9 s
};

// One key event of the host: what the keyboard accepts, a demo records and a script gives.
// `physicalKey` names the key on the keyboard (its set-1 make code), so the release of a key
// stops its repeat whatever the modifiers made of its code.
struct KeyEvent {
  enum class Kind : uint8_t {
    press,    // into the buffer, then repeating until released
    release,  // stops the repeat of the key, if it is the one held
    type,     // straight into the buffer, no press or release
  };
  Kind kind = Kind::press;
  int64_t atCounts = 0;      // emulated time it takes effect
  uint16_t physicalKey = 0;  // press, release
  BiosKey code = 0;          // press, type
  bool operator==(const KeyEvent&) const = default;
};

// The device's state, every member with its power-on default.
struct Keyboard {
  std::array<BiosKey, keyBufferSize> buffer{};  // ring of waiting keys
  int head = 0;
  int count = 0;
  std::array<KeyEvent, 256> pending{};  // ring of host events not yet due, in time order
  int pendingHead = 0;
  int pendingCount = 0;
  bool holding = false;  // a key is held down and repeats
  uint16_t heldPhysicalKey = 0;
  BiosKey heldCode = 0;
  int64_t nextRepeatCounts = 0;
  Typematic typematic;
};
extern Keyboard keyboard;

// Host side. Events may be given ahead of time, in time order, and take effect at their time;
// one stamped before the last waiting one takes effect with it.
void AcceptKey(const KeyEvent& event);
inline void PressKey(uint16_t physicalKey, BiosKey code, int64_t atCounts) {
  AcceptKey({KeyEvent::Kind::press, atCounts, physicalKey, code});
}
inline void ReleaseKey(uint16_t physicalKey, int64_t atCounts) {
  AcceptKey({KeyEvent::Kind::release, atCounts, physicalKey, 0});
}
inline void TypeKey(BiosKey code, int64_t atCounts) {
  AcceptKey({KeyEvent::Kind::type, atCounts, 0, code});
}
void SetTypematic(const Typematic& typematic);

// Game side: the oldest waiting key as text ("" when none, one character, or character 0 and
// the scan code), without waiting.
std::string PollKey();

// Keys waiting in the buffer now (for state dumps and tests).
int KeysWaiting();
