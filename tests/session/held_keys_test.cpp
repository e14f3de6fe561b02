// SPDX-License-Identifier: GPL-2.0-or-later
// From a key of the desktop or the page to a key of the PC: the player's bindings, and what a
// key held down presses and releases, as the keyboard takes the events.
#include "session/input/held_keys.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "devices/machine.h"
#include "support/test_host.h"

// A failure names the events: "press 0x1e 0x1e61", "release 0x1e".
void PrintTo(const KeyEvent& event, std::ostream* out) {
  *out << std::hex << (event.kind == KeyEvent::Kind::press ? "press 0x" : "release 0x")
       << event.physicalKey;
  // A release carries no code here, so a press alone prints one. std::hex set above stays in force
  // on the stream, which is why the code comes out in hex as well; the 0x is written by hand
  // because std::hex adds none.
  if (event.kind == KeyEvent::Kind::press) *out << " 0x" << event.code;
}

namespace {

constexpr uint16_t Letter(char c) {
  // The USB usages of the letters run in alphabetical order without gaps, so an offset from usb::a
  // is enough: 'w' is 22 past it. This holds for lower-case letters alone.
  return static_cast<uint16_t>(usb::a + (c - 'a'));
}

// Each field names the key that plays that direction, so .up = W means W acts as Up. Whatever is
// not named keeps its default.
constexpr KeyBindings wasd{
    .up = Letter('w'), .down = Letter('s'), .left = Letter('a'), .right = Letter('d')};
// Two bindings that cross. The usb::up key is itself bound to another direction here, so its
// binding has to win over the rule that an arrow stands for itself.
constexpr KeyBindings swapped{.up = usb::down, .down = usb::up};

TEST(KeyBindings, ABoundKeyStandsForItsGameKeyAndOthersForThemselves) {
  struct Case {
    const char* name;
    KeyBindings keys;
    uint16_t pressed, given;
  };
  const Case cases[] = {
      {"W bound to up", wasd, Letter('w'), usb::up},
      {"D bound to right", wasd, Letter('d'), usb::right},
      {"the arrows still work", wasd, usb::up, usb::up},
      {"an unbound key", wasd, Letter('e'), Letter('e')},
      {"up on Down", swapped, usb::up, usb::down},
      {"down on Up", swapped, usb::down, usb::up},
      {"the defaults", KeyBindings{}, usb::space, usb::space},
  };
  // The name is streamed so that a failure tells which row of the table broke, as all rows share
  // this one line.
  for (const Case& c : cases)
    EXPECT_EQ(BoundKey(c.keys, c.pressed), c.given) << c.name;
}

// What a host does with its keys, in order.
struct Step {
  // A release step uses the usage but not the modifiers, and releaseAll uses neither, which is why
  // both have defaults.
  enum Kind : uint8_t { press, release, releaseAll } kind;
  uint16_t usage = 0;
  KeyModifiers modifiers{};
};

// The code holds the scan code in its high byte and the character in its low one: 0x1E61 is key
// 0x1E with 'a' (0x61), and 0x4800 is an arrow, which has no character.
KeyEvent Pressed(uint16_t physicalKey, BiosKey code) {
  return {.kind = KeyEvent::Kind::press, .physicalKey = physicalKey, .code = code};
}
KeyEvent Released(uint16_t physicalKey) {
  return {.kind = KeyEvent::Kind::release, .physicalKey = physicalKey};
}

// HeldKeys::Release is given no modifiers, so what goes up has to follow from what the press sent,
// not from the state of Shift or Num Lock at the release.
TEST(HeldKeys, EachKeyReleasesThePcKeyItPressed) {
  constexpr KeyModifiers shift{.shift = true}, ctrl{.ctrl = true},
      ctrlAlt{.ctrl = true, .alt = true};
  // With Num Lock, usb::keypad1 + 7 is the keypad's 8, expected as 0x4838: the same scan code 0x48
  // as Up, with the character '8' (0x38).
  constexpr KeyModifiers numLock{.numLock = true};
  struct Case {
    const char* name;
    KeyBindings keys;
    std::vector<Step> steps;
    std::vector<KeyEvent> events;  // as the keyboard accepted them
  };
  // In the swapped case Up sends 0xE050 and its release lifts 0xE050, while Down's 0xE048 stays
  // held. In the last case Up goes down first but comes up last, because releases follow the
  // usages: a, then space, then Up. The second releaseAll and the late release of a find nothing
  // held and add no event.
  const Case cases[] = {
      {"a letter",
       {},
       {{Step::press, Letter('a')}, {Step::release, Letter('a')}},
       {Pressed(0x1E, 0x1E61), Released(0x1E)}},
      {"with Shift held, the capital",
       {},
       {{Step::press, Letter('a'), shift}, {Step::release, Letter('a')}},
       {Pressed(0x1E, 0x1E41), Released(0x1E)}},
      {"a grey arrow, its keypad twin's code",
       {},
       {{Step::press, usb::up}, {Step::release, usb::up}},
       {Pressed(0xE048, 0x4800), Released(0xE048)}},
      {"the keypad with Num Lock, a digit on the same key",
       {},
       {{Step::press, usb::keypad1 + 7, numLock}, {Step::release, usb::keypad1 + 7}},
       {Pressed(0x48, 0x4838), Released(0x48)}},
      {"a bound key plays and releases its game key, not itself",
       wasd,
       {{Step::press, Letter('w')}, {Step::release, Letter('w')}},
       {Pressed(0xE048, 0x4800), Released(0xE048)}},
      {"swapped keys",
       swapped,
       {{Step::press, usb::up}, {Step::press, usb::down}, {Step::release, usb::up}},
       {Pressed(0xE050, 0x5000), Pressed(0xE048, 0x4800), Released(0xE050)}},
      {"no BIOS code, nothing pressed and nothing released",
       {},
       {{Step::press, usb::digit1, ctrl},
        {Step::release, usb::digit1},
        {Step::press, Letter('a'), ctrlAlt},
        {Step::release, Letter('a')},
        {Step::press, 225},  // left Shift alone
        {Step::release, 225},
        {Step::press, 300},  // beyond the keyboard page
        {Step::release, 300}},
       {}},
      {"a release without its press", {}, {{Step::release, Letter('b')}}, {}},
      {"every key held goes up once, in the order of their usages",
       {},
       {{Step::press, usb::up},
        {Step::press, Letter('a')},
        {Step::press, usb::space},
        {Step::releaseAll},
        {Step::releaseAll},
        {Step::release, Letter('a')}},
       {Pressed(0xE048, 0x4800), Pressed(0x1E, 0x1E61), Pressed(0x39, 0x3920), Released(0x1E),
        Released(0x39), Released(0xE048)}},
  };
  for (const Case& c : cases) {
    // A new host and a reset machine for each case, so that no event or held key of one case
    // reaches the next.
    TestHost host;
    ResetMachine({.host = &host});
    HeldKeys keys(c.keys);
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::press:
          keys.Press(step.usage, step.modifiers, NowCounts());
          break;
        case Step::release:
          keys.Release(step.usage, NowCounts());
          break;
        case Step::releaseAll:
          keys.ReleaseAll(NowCounts());
          break;
      }
    }
    std::vector<KeyEvent> events;
    for (const DeviceEvent& event : host.events) {
      // The host records other kinds of event too; the expected lists hold just the keys the
      // keyboard accepted.
      if (event.kind == DeviceEvent::Kind::keyAccepted) events.push_back(event.input);
    }
    EXPECT_EQ(events, c.events) << c.name;
  }
}

// With latched keys an arrow's tap presses it and the next releases it, whatever the key's own
// release says; the other way's tap lets go of it first. Fire and the other keys are held as
// ever.
TEST(HeldKeys, LatchedArrowsGoDownAtATapAndUpAtTheNext) {
  // Arrows of the grey block carry the 0xE0 prefix in the high byte. Press and release name the
  // key by the same number.
  constexpr uint16_t makeUp = 0xE048, makeDown = 0xE050, makeLeft = 0xE04B, makeRight = 0xE04D;
  struct Case {
    const char* name;
    KeyBindings keys;
    std::vector<Step> steps;
    std::vector<KeyEvent> events;
  };
  // The latch belongs to the game key, not to the key tapped: with wasd, A presses Left and the
  // Left arrow then lets go of it. Opposites exclude each other along one axis, so Down lifts Up
  // but leaves Left held. After releaseAll the latch is forgotten, and the next tap of Up presses
  // again instead of releasing.
  const Case cases[] = {
      {"a tap holds, the next lets go",
       {},
       {{Step::press, usb::left},
        {Step::release, usb::left},
        {Step::press, usb::left},
        {Step::release, usb::left}},
       {Pressed(makeLeft, 0x4B00), Released(makeLeft)}},
      {"the other way takes over",
       {},
       {{Step::press, usb::left},
        {Step::release, usb::left},
        {Step::press, usb::right},
        {Step::release, usb::right}},
       {Pressed(makeLeft, 0x4B00), Released(makeLeft), Pressed(makeRight, 0x4D00)}},
      {"a turn and a thrust at once",
       {},
       {{Step::press, usb::up}, {Step::press, usb::left}, {Step::press, usb::down}},
       {Pressed(makeUp, 0x4800), Pressed(makeLeft, 0x4B00), Released(makeUp),
        Pressed(makeDown, 0x5000)}},
      {"a bound key latches its game key",
       wasd,
       {{Step::press, Letter('a')}, {Step::release, Letter('a')}, {Step::press, usb::left}},
       {Pressed(makeLeft, 0x4B00), Released(makeLeft)}},
      {"fire is held as ever",
       {},
       {{Step::press, usb::space}, {Step::release, usb::space}},
       {Pressed(0x39, 0x3920), Released(0x39)}},
      {"every key up lets go of the latched ones too",
       {},
       {{Step::press, usb::up}, {Step::releaseAll}, {Step::press, usb::up}},
       {Pressed(makeUp, 0x4800), Released(makeUp), Pressed(makeUp, 0x4800)}},
  };
  for (const Case& c : cases) {
    TestHost host;
    ResetMachine({.host = &host});
    HeldKeys keys(c.keys);
    // Set before the first step, while nothing is held, so it adds no event of its own to the
    // expected lists.
    keys.SetLatched(true, NowCounts());
    for (const Step& step : c.steps) {
      if (step.kind == Step::press) keys.Press(step.usage, step.modifiers, NowCounts());
      if (step.kind == Step::release) keys.Release(step.usage, NowCounts());
      if (step.kind == Step::releaseAll) keys.ReleaseAll(NowCounts());
    }
    std::vector<KeyEvent> events;
    for (const DeviceEvent& event : host.events) {
      if (event.kind == DeviceEvent::Kind::keyAccepted) events.push_back(event.input);
    }
    EXPECT_EQ(events, c.events) << c.name;
  }
  // Latching turned off lets go of what it held.
  TestHost host;
  ResetMachine({.host = &host});
  HeldKeys keys;
  keys.SetLatched(true, NowCounts());
  // No Release follows, so the second event expected below can come from nothing but
  // SetLatched(false).
  keys.Press(usb::right, {}, NowCounts());
  keys.SetLatched(false, NowCounts());
  // ASSERT ends the test here on a wrong count, since back() on an empty list would be undefined.
  // The events are not filtered by kind this time: one press and one release are all there may be.
  ASSERT_EQ(host.events.size(), 2u);
  EXPECT_EQ(host.events.back().input, Released(makeRight));
}

}  // namespace
