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

// The device's state, every member with its power-on default.
struct Keyboard {
  std::array<BiosKey, keyBufferSize> buffer{};  // ring of waiting keys
  int head = 0;
  int count = 0;
  struct Pending {  // a host event not yet due
    int64_t atCounts = 0;
    uint8_t kind = 0;  // 0 press, 1 release, 2 type
    uint16_t physicalKey = 0;
    BiosKey code = 0;
  };
  std::array<Pending, 256> pending{};  // ring, in time order
  int pendingHead = 0;
  int pendingCount = 0;
  bool holding = false;  // a key is held down and repeats
  uint16_t heldPhysicalKey = 0;
  BiosKey heldCode = 0;
  int64_t nextRepeatCounts = 0;
  Typematic typematic;
};
extern Keyboard keyboard;

// Host side. `physicalKey` names the key on the keyboard (its set-1 make code), so the release
// of a key stops its repeat whatever the modifiers made of its code. Times are emulated counts;
// events may be given ahead of time, in time order, and take effect at their time.
void PressKey(uint16_t physicalKey, BiosKey code, int64_t atCounts);
void ReleaseKey(uint16_t physicalKey, int64_t atCounts);
void TypeKey(BiosKey code, int64_t atCounts);  // straight into the buffer, no press or release
void SetTypematic(const Typematic& typematic);

// Game side: the oldest waiting key as text ("" when none, one character, or character 0 and
// the scan code), without waiting.
std::string PollKey();

// Keys waiting in the buffer now (for state dumps and tests).
int KeysWaiting();
