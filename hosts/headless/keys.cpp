// The BIOS key table of a PC/AT keyboard for the keys a script can name. The codes are those of
// the BIOS's standard keyboard service, as the desktop's key map gives them, with F11 and F12 of
// the enhanced keyboard added: scan code in the high byte, character (or 0) in the low byte. A
// combination that only the extended service reports (Ctrl+Up, Alt+Esc, Ctrl+Tab) gives no code.
#include "hosts/headless/keys.h"

#include <array>
#include <cctype>

namespace {

struct NamedKey {
  std::string_view name;
  uint16_t scan;
  BiosKey plain, shift, ctrl, alt;  // 0xFFFF: the combination gives no code
};

constexpr BiosKey none = 0xFFFF;

// Keys other than letters and digits.
constexpr std::array<NamedKey, 27> namedKeys{{
    {"up", 0x48, 0x4800, 0x4800, none, none},
    {"down", 0x50, 0x5000, 0x5000, none, none},
    {"left", 0x4B, 0x4B00, 0x4B00, 0x7300, none},
    {"right", 0x4D, 0x4D00, 0x4D00, 0x7400, none},
    {"space", 0x39, 0x3920, 0x3920, 0x3920, 0x3920},
    {"esc", 0x01, 0x011B, 0x011B, 0x011B, none},
    {"enter", 0x1C, 0x1C0D, 0x1C0D, 0x1C0A, none},
    {"tab", 0x0F, 0x0F09, 0x0F00, none, none},
    {"backspace", 0x0E, 0x0E08, 0x0E08, 0x0E7F, none},
    {"home", 0x47, 0x4700, 0x4700, 0x7700, none},
    {"end", 0x4F, 0x4F00, 0x4F00, 0x7500, none},
    {"pgup", 0x49, 0x4900, 0x4900, 0x8400, none},
    {"pgdn", 0x51, 0x5100, 0x5100, 0x7600, none},
    {"ins", 0x52, 0x5200, 0x5200, none, none},
    {"del", 0x53, 0x5300, 0x5300, none, none},
    {"f1", 0x3B, 0x3B00, 0x5400, 0x5E00, 0x6800},
    {"f2", 0x3C, 0x3C00, 0x5500, 0x5F00, 0x6900},
    {"f3", 0x3D, 0x3D00, 0x5600, 0x6000, 0x6A00},
    {"f4", 0x3E, 0x3E00, 0x5700, 0x6100, 0x6B00},
    {"f5", 0x3F, 0x3F00, 0x5800, 0x6200, 0x6C00},
    {"f6", 0x40, 0x4000, 0x5900, 0x6300, 0x6D00},
    {"f7", 0x41, 0x4100, 0x5A00, 0x6400, 0x6E00},
    {"f8", 0x42, 0x4200, 0x5B00, 0x6500, 0x6F00},
    {"f9", 0x43, 0x4300, 0x5C00, 0x6600, 0x7000},
    {"f10", 0x44, 0x4400, 0x5D00, 0x6700, 0x7100},
    {"f11", 0x57, 0x8500, 0x8700, 0x8900, 0x8B00},
    {"f12", 0x58, 0x8600, 0x8800, 0x8A00, 0x8C00},
}};

// Scan codes of the letter keys a to z, in alphabetical order.
constexpr std::array<uint8_t, 26> letterScans{0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                              0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                              0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
// The shifted characters of the digit keys 0 to 9.
constexpr std::string_view shiftedDigits = ")!@#$%^&*(";

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool Base(std::string_view base, bool shift, bool ctrl, bool alt, KeyStroke* stroke) {
  auto pick = [&](BiosKey plain, BiosKey shifted, BiosKey control, BiosKey alternate) {
    return alt ? alternate : ctrl ? control : shift ? shifted : plain;
  };
  const std::string lower = Lower(base);
  BiosKey code = none;
  if (lower.size() == 1 && lower[0] >= 'a' && lower[0] <= 'z') {
    const int index = lower[0] - 'a';
    const uint16_t scan = letterScans[index];
    stroke->physicalKey = scan;
    code = pick(static_cast<BiosKey>(scan << 8 | ('a' + index)),
                static_cast<BiosKey>(scan << 8 | ('A' + index)),
                static_cast<BiosKey>(scan << 8 | (index + 1)), static_cast<BiosKey>(scan << 8));
  } else if (lower.size() == 1 && lower[0] >= '0' && lower[0] <= '9') {
    const int digit = lower[0] - '0';
    const uint16_t scan = digit == 0 ? 0x0B : static_cast<uint16_t>(digit + 1);
    stroke->physicalKey = scan;
    // Only Ctrl+2 (NUL) and Ctrl+6 (RS) have a control character on the digit row.
    const BiosKey control = digit == 2 ? 0x0300 : digit == 6 ? 0x071E : none;
    code = pick(static_cast<BiosKey>(scan << 8 | lower[0]),
                static_cast<BiosKey>(scan << 8 | shiftedDigits[digit]), control,
                static_cast<BiosKey>((digit == 0 ? 0x81 : 0x77 + digit) << 8));
  } else {
    for (const NamedKey& key : namedKeys) {
      if (key.name == lower) {
        stroke->physicalKey = key.scan;
        code = pick(key.plain, key.shift, key.ctrl, key.alt);
        break;
      }
    }
    if (stroke->physicalKey == 0) return false;
  }
  stroke->code = code;
  return true;
}

}  // namespace

bool ParseKeyName(std::string_view name, KeyStroke* stroke, std::string* error) {
  bool shift = false, ctrl = false, alt = false;
  std::string_view rest = name;
  for (;;) {
    const size_t plus = rest.find('+');
    if (plus == std::string_view::npos || plus + 1 == rest.size()) break;
    const std::string modifier = Lower(rest.substr(0, plus));
    if (modifier == "shift") {
      shift = true;
    } else if (modifier == "ctrl") {
      ctrl = true;
    } else if (modifier == "alt") {
      alt = true;
    } else {
      *error = "unknown modifier '" + std::string(rest.substr(0, plus)) + "' in key '" +
               std::string(name) + "' (Shift, Ctrl, Alt)";
      return false;
    }
    rest.remove_prefix(plus + 1);
  }
  KeyStroke found;
  if (rest.empty() || !Base(rest, shift, ctrl, alt, &found)) {
    *error = "unknown key '" + std::string(name) + "'";
    return false;
  }
  if (found.code == none) {
    *error = "the key '" + std::string(name) + "' gives no BIOS code";
    return false;
  }
  *stroke = found;
  return true;
}
