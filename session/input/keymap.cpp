// SPDX-License-Identifier: GPL-2.0-or-later
// The PC keyboard BIOS's code tables, held against the desktop's physical keys. The codes are
// those of the BIOS's standard read service, with F11 and F12 of the enhanced keyboard added: a
// combination that only the extended service reports (Alt+Enter, Ctrl+Up, Alt with a
// punctuation key) gives the game nothing.
#include "session/input/keymap.h"

#include <array>

namespace {

// One physical key: its make code and its BIOS code plain, with Shift, with Ctrl and with
// Alt (0 where that combination gives no code).
struct KeyRow {
  uint16_t usage;
  uint16_t make;
  BiosKey plain, shift, ctrl, alt;
};

constexpr KeyRow rows[] = {
    // usage, make code, then the codes plain, with Shift, with Ctrl, with Alt
    {usb::enter, 0x1C, 0x1C0D, 0x1C0D, 0x1C0A, 0},
    {usb::escape, 0x01, 0x011B, 0x011B, 0x011B, 0},
    {usb::backspace, 0x0E, 0x0E08, 0x0E08, 0x0E7F, 0},
    {usb::tab, 0x0F, 0x0F09, 0x0F00, 0, 0},
    {usb::space, 0x39, 0x3920, 0x3920, 0x3920, 0x3920},
    {usb::minus, 0x0C, 0x0C2D, 0x0C5F, 0x0C1F, 0x8200},
    {usb::equals, 0x0D, 0x0D3D, 0x0D2B, 0, 0x8300},
    {usb::leftBracket, 0x1A, 0x1A5B, 0x1A7B, 0x1A1B, 0},
    {usb::rightBracket, 0x1B, 0x1B5D, 0x1B7D, 0x1B1D, 0},
    {usb::backslash, 0x2B, 0x2B5C, 0x2B7C, 0x2B1C, 0},
    {usb::semicolon, 0x27, 0x273B, 0x273A, 0, 0},
    {usb::apostrophe, 0x28, 0x2827, 0x2822, 0, 0},
    {usb::grave, 0x29, 0x2960, 0x297E, 0, 0},
    {usb::comma, 0x33, 0x332C, 0x333C, 0, 0},
    {usb::period, 0x34, 0x342E, 0x343E, 0, 0},
    {usb::slash, 0x35, 0x352F, 0x353F, 0, 0},
    {usb::nonUsBackslash, 0x56, 0x565C, 0x567C, 0, 0},
    {usb::f1 + 10, 0x57, 0x8500, 0x8700, 0x8900, 0x8B00},  // F11
    {usb::f12, 0x58, 0x8600, 0x8800, 0x8A00, 0x8C00},
    // The grey keys; the standard service reports them as their keypad twins.
    {usb::insert, 0xE052, 0x5200, 0x5200, 0, 0},
    {usb::home, 0xE047, 0x4700, 0x4700, 0x7700, 0},
    {usb::pageUp, 0xE049, 0x4900, 0x4900, 0x8400, 0},
    {usb::deleteKey, 0xE053, 0x5300, 0x5300, 0, 0},
    {usb::end, 0xE04F, 0x4F00, 0x4F00, 0x7500, 0},
    {usb::pageDown, 0xE051, 0x5100, 0x5100, 0x7600, 0},
    {usb::right, 0xE04D, 0x4D00, 0x4D00, 0x7400, 0},
    {usb::left, 0xE04B, 0x4B00, 0x4B00, 0x7300, 0},
    {usb::down, 0xE050, 0x5000, 0x5000, 0, 0},
    {usb::up, 0xE048, 0x4800, 0x4800, 0, 0},
    {usb::keypadDivide, 0xE035, 0x352F, 0x352F, 0, 0},
    {usb::keypadMultiply, 0x37, 0x372A, 0x372A, 0, 0},
    {usb::keypadMinus, 0x4A, 0x4A2D, 0x4A2D, 0, 0},
    {usb::keypadPlus, 0x4E, 0x4E2B, 0x4E2B, 0, 0},
    {usb::keypadEnter, 0xE01C, 0x1C0D, 0x1C0D, 0x1C0A, 0},
};

// Letters a to z in usage order: their scan codes follow the rows of the keyboard.
constexpr uint8_t letterScan[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                    0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                    0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};

// Digits 1 to 9 and 0 in usage order (scan codes 2 to 11).
constexpr char digitShifted[10] = {'!', '@', '#', '$', '%', '^', '&', '*', '(', ')'};

// The keypad 1 to 9, 0 and the full stop: make code, the character with Num Lock, and the codes
// of the cursor key it is without Num Lock, plain and with Ctrl (0: none; the 5 has no cursor
// form).
struct KeypadRow {
  uint8_t make;
  char digit;
  BiosKey cursor, ctrl;
};
constexpr KeypadRow keypad[11] = {
    {0x4F, '1', 0x4F00, 0x7500}, {0x50, '2', 0x5000, 0}, {0x51, '3', 0x5100, 0x7600},
    {0x4B, '4', 0x4B00, 0x7300}, {0x4C, '5', 0, 0},      {0x4D, '6', 0x4D00, 0x7400},
    {0x47, '7', 0x4700, 0x7700}, {0x48, '8', 0x4800, 0}, {0x49, '9', 0x4900, 0x8400},
    {0x52, '0', 0x5200, 0},      {0x53, '.', 0x5300, 0},
};

BiosKey Code(uint16_t scan, int character) {
  return static_cast<BiosKey>(scan << 8 | character);
}

std::optional<PcKey> Key(uint16_t make, BiosKey code) {
  if (code == 0) return std::nullopt;
  return PcKey{make, code};
}

// Alt wins over Ctrl, and Ctrl over Shift, as in the BIOS.
std::optional<PcKey> Letter(int index, const KeyModifiers& m) {
  const uint16_t scan = letterScan[index];
  if (m.alt) return Key(scan, Code(scan, 0));
  if (m.ctrl) return Key(scan, Code(scan, index + 1));
  const bool upper = m.shift != m.capsLock;
  return Key(scan, Code(scan, (upper ? 'A' : 'a') + index));
}

std::optional<PcKey> Digit(int index, const KeyModifiers& m) {
  const uint16_t scan = static_cast<uint16_t>(2 + index);
  const char plain = index == 9 ? '0' : static_cast<char>('1' + index);
  if (m.alt) return Key(scan, static_cast<BiosKey>((0x78 + index) << 8));
  if (m.ctrl) {
    if (plain == '2') return Key(scan, 0x0300);  // the NUL character, reported by its scan code
    if (plain == '6') return Key(scan, 0x071E);
    return std::nullopt;
  }
  return Key(scan, Code(scan, m.shift ? digitShifted[index] : plain));
}

std::optional<PcKey> Keypad(int index, const KeyModifiers& m) {
  const KeypadRow& k = keypad[index];
  if (m.alt) return std::nullopt;  // Alt with keypad digits composes a character code instead
  if (m.ctrl) return Key(k.make, k.ctrl);
  // Shift turns the keypad the other way from its Num Lock state.
  if (m.numLock != m.shift) return Key(k.make, Code(k.make, k.digit));
  return Key(k.make, k.cursor);
}

}  // namespace

std::optional<PcKey> MapKey(uint16_t usage, const KeyModifiers& m) {
  if (m.ctrl && m.alt) return std::nullopt;
  if (usage >= usb::a && usage < usb::a + 26) return Letter(usage - usb::a, m);
  if (usage >= usb::digit1 && usage <= usb::digit0) return Digit(usage - usb::digit1, m);
  if (usage >= usb::keypad1 && usage <= usb::keypadPeriod) return Keypad(usage - usb::keypad1, m);
  if (usage >= usb::f1 && usage < usb::f1 + 10) {
    const int i = usage - usb::f1;
    const uint16_t scan = static_cast<uint16_t>(0x3B + i);
    const int high = m.alt ? 0x68 + i : m.ctrl ? 0x5E + i : m.shift ? 0x54 + i : scan;
    return Key(scan, static_cast<BiosKey>(high << 8));
  }
  for (const KeyRow& row : rows) {
    if (row.usage != usage) continue;
    return Key(row.make, m.alt ? row.alt : m.ctrl ? row.ctrl : m.shift ? row.shift : row.plain);
  }
  return std::nullopt;
}
