// SPDX-License-Identifier: GPL-2.0-or-later
// The code names of the browsers' keyboard events, each with its key's USB usage.
#include "hosts/web/dom_codes.h"

#include "session/input/keymap.h"

namespace {

struct Named {
  std::string_view code;
  uint16_t usage;
};

// The keys whose usages do not follow from a run of letters, digits or function keys.
constexpr Named named[] = {
    {"Enter", usb::enter},
    {"Escape", usb::escape},
    {"Backspace", usb::backspace},
    {"Tab", usb::tab},
    {"Space", usb::space},
    {"Minus", usb::minus},
    {"Equal", usb::equals},
    {"BracketLeft", usb::leftBracket},
    {"BracketRight", usb::rightBracket},
    {"Backslash", usb::backslash},
    {"Semicolon", usb::semicolon},
    {"Quote", usb::apostrophe},
    {"Backquote", usb::grave},
    {"Comma", usb::comma},
    {"Period", usb::period},
    {"Slash", usb::slash},
    {"CapsLock", usb::capsLock},
    {"PrintScreen", usb::printScreen},
    {"ScrollLock", usb::scrollLock},
    {"Pause", usb::pause},
    {"Insert", usb::insert},
    {"Home", usb::home},
    {"PageUp", usb::pageUp},
    {"Delete", usb::deleteKey},
    {"End", usb::end},
    {"PageDown", usb::pageDown},
    {"ArrowRight", usb::right},
    {"ArrowLeft", usb::left},
    {"ArrowDown", usb::down},
    {"ArrowUp", usb::up},
    {"NumLock", usb::numLock},
    {"NumpadDivide", usb::keypadDivide},
    {"NumpadMultiply", usb::keypadMultiply},
    {"NumpadSubtract", usb::keypadMinus},
    {"NumpadAdd", usb::keypadPlus},
    {"NumpadEnter", usb::keypadEnter},
    {"NumpadDecimal", usb::keypadPeriod},
    {"IntlBackslash", usb::nonUsBackslash},
    {"ControlLeft", 224},  // the modifiers: the key table makes no key of them alone
    {"ShiftLeft", 225},
    {"AltLeft", 226},
    {"MetaLeft", 227},
    {"ControlRight", 228},
    {"ShiftRight", 229},
    {"AltRight", 230},
    {"MetaRight", 231},
};

// "F1" to "F12": the number after the letter, 0 when there is none.
int FunctionNumber(std::string_view code) {
  if (code.size() < 2 || code.size() > 3 || code[0] != 'F') return 0;
  int n = 0;
  for (char c : code.substr(1)) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 12 && code[1] != '0' ? n : 0;
}

}  // namespace

uint16_t UsageOfDomCode(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    return static_cast<uint16_t>(usb::a + (code[3] - 'A'));
  }
  // Digits and keypad digits run 1 to 9, then 0.
  auto digit = [](char c, uint16_t one, uint16_t zero) -> uint16_t {
    if (c == '0') return zero;
    if (c >= '1' && c <= '9') return static_cast<uint16_t>(one + (c - '1'));
    return 0;
  };
  if (code.size() == 6 && code.starts_with("Digit")) {
    return digit(code[5], usb::digit1, usb::digit0);
  }
  if (code.size() == 7 && code.starts_with("Numpad")) {
    return digit(code[6], usb::keypad1, usb::keypad0);
  }
  if (const int f = FunctionNumber(code)) return static_cast<uint16_t>(usb::f1 + f - 1);
  for (const Named& n : named) {
    if (n.code == code) return n.usage;
  }
  return 0;
}
