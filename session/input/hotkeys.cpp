// SPDX-License-Identifier: GPL-2.0-or-later
#include "session/input/hotkeys.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "session/input/key_names.h"

namespace {

constexpr uint16_t Letter(char c) {
  return static_cast<uint16_t>(usb::a + (c - 'a'));
}

constexpr KeyCombo CtrlAlt(uint16_t usage) {
  return {.usage = usage, .ctrl = true, .alt = true};
}

// Ctrl+Alt gives the game no key at all (MapKey); a key of its own (Print, Pause, F1, F11) is
// one the game never reads. The volume is on PgUp and PgDn, as openbox and GNOME keep Ctrl+Alt
// with the arrows for their workspaces.
constexpr KeyCombo helpKeys[] = {{.usage = usb::f1}};
constexpr KeyCombo fullscreenKeys[] = {{.usage = usb::enter, .alt = true},
                                       {.usage = static_cast<uint16_t>(usb::f1 + 10)}};
constexpr KeyCombo scalingKeys[] = {CtrlAlt(Letter('z'))};
constexpr KeyCombo contrastKeys[] = {CtrlAlt(Letter('b'))};
constexpr KeyCombo muteKeys[] = {CtrlAlt(Letter('m'))};
constexpr KeyCombo volumeUpKeys[] = {CtrlAlt(usb::pageUp)};
constexpr KeyCombo volumeDownKeys[] = {CtrlAlt(usb::pageDown)};
constexpr KeyCombo screenshotKeys[] = {{.usage = usb::printScreen}, CtrlAlt(Letter('s'))};
constexpr KeyCombo pauseKeys[] = {{.usage = usb::pause}, CtrlAlt(Letter('p'))};
constexpr KeyCombo quitKeys[] = {CtrlAlt(Letter('q'))};
// The practice tools, what is drawn over the picture, and time travel: letters the desktops
// leave to the window. KDE keeps Ctrl+Alt+R, so the rewind is on F9.
constexpr KeyCombo frameAdvanceKeys[] = {CtrlAlt(Letter('n'))};
constexpr KeyCombo slowMotionKeys[] = {CtrlAlt(Letter('o'))};
constexpr KeyCombo fastForwardKeys[] = {CtrlAlt(Letter('u'))};
constexpr KeyCombo timerKeys[] = {CtrlAlt(Letter('c'))};
constexpr KeyCombo inputDisplayKeys[] = {CtrlAlt(Letter('i'))};
constexpr KeyCombo ghostKeys[] = {CtrlAlt(Letter('g'))};
constexpr KeyCombo rewindKeys[] = {{.usage = static_cast<uint16_t>(usb::f1 + 8)}};
constexpr KeyCombo saveKeys[] = {CtrlAlt(Letter('w'))};
constexpr KeyCombo loadKeys[] = {CtrlAlt(Letter('e'))};
constexpr KeyCombo slot1Keys[] = {CtrlAlt(usb::digit1)};
constexpr KeyCombo slot2Keys[] = {CtrlAlt(usb::digit1 + 1)};
constexpr KeyCombo slot3Keys[] = {CtrlAlt(usb::digit1 + 2)};
constexpr KeyCombo slot4Keys[] = {CtrlAlt(usb::digit1 + 3)};
constexpr KeyCombo takeOverKeys[] = {CtrlAlt(Letter('h'))};
constexpr KeyCombo goOnKeys[] = {CtrlAlt(Letter('y'))};
// KDE keeps Ctrl+Alt+V.
constexpr KeyCombo clipKeys[] = {CtrlAlt(Letter('x'))};

constexpr std::array<HotkeyInfo, 26> table{{
    {HostHotkey::help, "help", "help over the picture: the keys and the hotkeys", helpKeys},
    {HostHotkey::fullscreen, "fullscreen", "fullscreen / window", fullscreenKeys},
    {HostHotkey::scaling, "scaling", "picture: fit the screen / whole pixels", scalingKeys},
    {HostHotkey::contrast, "contrast", "high-contrast colours on / off", contrastKeys},
    {HostHotkey::mute, "mute", "sound off / on", muteKeys},
    {HostHotkey::volumeUp, "volume-up", "volume up by 10 %", volumeUpKeys},
    {HostHotkey::volumeDown, "volume-down", "volume down by 10 %", volumeDownKeys},
    {HostHotkey::screenshot, "screenshot", "screenshot, an indexed PNG", screenshotKeys},
    {HostHotkey::clip, "clip", "save the last 30 seconds as a clip", clipKeys},
    {HostHotkey::pause, "pause", "pause / resume the whole machine", pauseKeys},
    {HostHotkey::quit, "quit", "quit, as closing the window does", quitKeys},
    {HostHotkey::frameAdvance, "frame-advance", "while paused: one frame on (an assist)",
     frameAdvanceKeys},
    {HostHotkey::slowMotion, "slow-motion", "slow motion at 1/2, 1/4, off (an assist)",
     slowMotionKeys},
    {HostHotkey::fastForward, "fast-forward", "fast forward at 4 times, off (an assist)",
     fastForwardKeys},
    {HostHotkey::timer, "timer", "the timer and the best run's splits on / off", timerKeys},
    {HostHotkey::inputDisplay, "input-display", "the input display on / off", inputDisplayKeys},
    {HostHotkey::ghost, "ghost", "the ghost of the best run on / off", ghostKeys},
    {HostHotkey::rewind, "rewind", "rewind two seconds; held, again and again", rewindKeys},
    {HostHotkey::save, "save", "save the game in the chosen slot", saveKeys},
    {HostHotkey::load, "load", "load the chosen slot's save in place of the game", loadKeys},
    {HostHotkey::slot1, "slot-1", "choose save slot 1", slot1Keys},
    {HostHotkey::slot2, "slot-2", "choose save slot 2", slot2Keys},
    {HostHotkey::slot3, "slot-3", "choose save slot 3", slot3Keys},
    {HostHotkey::slot4, "slot-4", "choose save slot 4", slot4Keys},
    {HostHotkey::takeOver, "take-over", "take over a demo played back: it goes on as yours",
     takeOverKeys},
    {HostHotkey::goOn, "go-on", "on the title menu: go on with the game left at exit", goOnKeys},
}};

// Keys a hotkey may have that no script needs.
struct NamedKey {
  std::string_view name;
  uint16_t usage;
};
constexpr std::array<NamedKey, 2> hotkeyOnlyKeys{
    {{"Print", usb::printScreen}, {"Pause", usb::pause}}};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

uint16_t BaseUsageOf(std::string_view name) {
  for (const NamedKey& key : hotkeyOnlyKeys) {
    if (Lower(key.name) == Lower(name)) return key.usage;
  }
  return KeyUsageOf(name);
}

std::string BaseNameOf(uint16_t usage) {
  for (const NamedKey& key : hotkeyOnlyKeys) {
    if (key.usage == usage) return std::string(key.name);
  }
  return KeyNameOf(usage);
}

// What the game compares a key with: its character, or for a key without one its scan code.
uint16_t GameText(BiosKey code) {
  return (code & 0xFF) != 0 ? code & 0xFF : code;
}

// The game key whose key `key` gives the game, as its place in gameKeys. A game key pressed with
// Ctrl or Alt held may give the game its key too (Alt+Space is a space), but nobody plays so:
// such a combination is a hotkey's to take.
std::optional<size_t> GameKeyOf(const KeyBindings& keys, const KeyCombo& key) {
  if (key.ctrl || key.alt) return std::nullopt;
  const std::optional<PcKey> played =
      MapKey(BoundKey(keys, key.usage), {.shift = key.shift, .ctrl = key.ctrl, .alt = key.alt});
  if (!played) return std::nullopt;
  const KeyBindings defaults;
  for (size_t i = 0; i < gameKeys.size(); ++i) {
    const std::optional<PcKey> own = MapKey(defaults.*gameKeys[i], {});
    if (own && GameText(own->code) == GameText(played->code)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::span<const HotkeyInfo> HotkeyTable() {
  return table;
}

const HotkeyInfo& InfoOf(HostHotkey hotkey) {
  for (const HotkeyInfo& info : table) {
    if (info.hotkey == hotkey) return info;
  }
  return table.front();
}

HotkeyBindings::HotkeyBindings() {
  for (const HotkeyInfo& info : table) {
    for (const KeyCombo& key : info.defaults)
      bindings_.push_back({key, info.hotkey});
  }
}

std::vector<KeyCombo> HotkeyBindings::KeysOf(HostHotkey hotkey) const {
  std::vector<KeyCombo> keys;
  for (const Binding& b : bindings_) {
    if (b.hotkey == hotkey) keys.push_back(b.key);
  }
  return keys;
}

void HotkeyBindings::Set(HostHotkey hotkey, const std::vector<KeyCombo>& keys) {
  std::erase_if(bindings_, [&](const Binding& b) { return b.hotkey == hotkey; });
  for (const KeyCombo& key : keys)
    bindings_.push_back({key, hotkey});
}

bool HotkeyBindings::operator==(const HotkeyBindings& other) const {
  for (const HotkeyInfo& info : table) {
    if (KeysOf(info.hotkey) != other.KeysOf(info.hotkey)) return false;
  }
  return true;
}

HostHotkey HotkeyBindings::HotkeyOf(uint16_t usage, const KeyModifiers& m) const {
  const KeyCombo pressed{.usage = usage, .ctrl = m.ctrl, .alt = m.alt, .shift = m.shift};
  for (const Binding& b : bindings_) {
    if (b.key == pressed) return b.hotkey;
  }
  return HostHotkey::none;
}

HostHotkey HotkeyOf(uint16_t usage, const KeyModifiers& modifiers) {
  static const HotkeyBindings defaults;
  return defaults.HotkeyOf(usage, modifiers);
}

std::optional<KeyCombo> ParseKeyCombo(std::string_view name) {
  KeyModifiers held;
  std::string_view base, unknown;
  if (!SplitKeyName(name, &held, &base, &unknown)) return std::nullopt;
  const KeyCombo key{
      .usage = BaseUsageOf(base), .ctrl = held.ctrl, .alt = held.alt, .shift = held.shift};
  if (key.usage == 0) return std::nullopt;
  return key;
}

std::string KeyComboName(const KeyCombo& key) {
  std::string name;
  if (key.ctrl) name += "Ctrl+";
  if (key.alt) name += "Alt+";
  if (key.shift) name += "Shift+";
  return name + BaseNameOf(key.usage);
}

std::string KeyComboNames(const std::vector<KeyCombo>& keys) {
  if (keys.empty()) return "no key";
  std::string names;
  for (const KeyCombo& key : keys)
    names += (names.empty() ? "" : ", ") + KeyComboName(key);
  return names;
}

bool GameReads(const KeyBindings& keys, const KeyCombo& key) {
  return GameKeyOf(keys, key).has_value();
}

std::vector<HotkeyConflict> SettleHotkeys(HotkeyBindings* hotkeys, const KeyBindings& keys,
                                          const std::vector<HotkeyLine>& hotkeyLines,
                                          const std::vector<size_t>& keyLines) {
  const auto lineOf = [&](HostHotkey hotkey) {
    for (const HotkeyLine& l : hotkeyLines) {
      if (l.hotkey == hotkey) return l.line;
    }
    return size_t{0};
  };
  // The defaults first, then the lines in order; the table's order among equals.
  std::vector<HostHotkey> order;
  for (const HotkeyInfo& info : table)
    order.push_back(info.hotkey);
  std::stable_sort(order.begin(), order.end(),
                   [&](HostHotkey a, HostHotkey b) { return lineOf(a) < lineOf(b); });

  struct Taken {
    HostHotkey hotkey;
    KeyCombo key;
    size_t line;
    std::string why;  // "F1 is the game's key for fire"
  };
  std::vector<Taken> taken;
  std::vector<std::pair<KeyCombo, HostHotkey>> claimed;
  for (const HostHotkey hotkey : order) {
    std::vector<KeyCombo> kept;
    for (const KeyCombo& key : hotkeys->KeysOf(hotkey)) {
      const std::string name = KeyComboName(key);
      if (const std::optional<size_t> gameKey = GameKeyOf(keys, key)) {
        const size_t line = lineOf(hotkey) != 0          ? lineOf(hotkey)
                            : *gameKey < keyLines.size() ? keyLines[*gameKey]
                                                         : 0;
        taken.push_back(
            {hotkey, key, line, name + " is the game's key for " + gameKeyNames[*gameKey]});
        continue;
      }
      const auto owner = std::find_if(claimed.begin(), claimed.end(),
                                      [&](const auto& c) { return c.first == key; });
      if (owner != claimed.end()) {
        taken.push_back({hotkey, key, lineOf(hotkey),
                         name + " is already the key for " + InfoOf(owner->second).name});
        continue;
      }
      claimed.emplace_back(key, hotkey);
      kept.push_back(key);
    }
    hotkeys->Set(hotkey, kept);
  }
  std::vector<HotkeyConflict> conflicts;
  for (const Taken& t : taken) {
    const char* name = InfoOf(t.hotkey).name;
    const std::vector<KeyCombo> left = hotkeys->KeysOf(t.hotkey);
    conflicts.push_back(
        {t.line, std::string(name) + ": " + t.why + "; " + name +
                     (left.empty() ? " has no key" : " keeps " + KeyComboNames(left))});
  }
  std::stable_sort(
      conflicts.begin(), conflicts.end(),
      [](const HotkeyConflict& a, const HotkeyConflict& b) { return a.line < b.line; });
  return conflicts;
}
