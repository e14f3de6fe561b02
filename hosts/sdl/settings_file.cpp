// SPDX-License-Identifier: GPL-2.0-or-later
// The settings file: one table of the settings, read line by line and written back from the
// same table, so the names, the comments and the accepted values cannot drift apart.
#include "hosts/sdl/settings_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "hosts/sdl/folders.h"
#include "session/capture/output_file.h"
#include "session/input/key_names.h"
#include "session/platform/os.h"
#include "session/text_file.h"

namespace {

// Turns settings text into a DesktopSettings and back, with settingsTable supplying the parse,
// format and reset of each row. ParseSettings hands each line to ReadLine, which tracks the
// section in a Parse and passes settings on to ReadSetting and ReadHotkey. A bad value becomes a
// warning and the default, so reading yields usable settings whatever the text holds. Once the
// lines are read, SeparateBindings must run before SeparateHotkeys, because the hotkeys are
// settled against the final game keys. FormatSettings writes a whole file from the tables, while
// WithChanges edits existing text and leaves the player's other lines as they were.
std::string Lower(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: std::tolower is undefined for negative values, and a byte
  // above 127 is negative where char is signed.
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The result is a view into the caller's text, not a copy, so it must not outlive that text. Text
// of blanks alone comes back empty.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<bool> ParseYesNo(std::string_view value) {
  const std::string v = Lower(value);
  if (v == "yes" || v == "true" || v == "on" || v == "1") return true;
  if (v == "no" || v == "false" || v == "off" || v == "0") return false;
  return std::nullopt;
}

// Digits only: "2.5", "+3" and " 3" are not whole numbers as a player writes them.
std::optional<int> ParseWhole(std::string_view value, SettingRange<int> range) {
  // At most six characters means at most 999999, so the sum below cannot overflow an int. Leading
  // zeros count towards the six: "000005" is 5, "0000005" is refused.
  if (value.empty() || value.size() > 6) return std::nullopt;
  int number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    // "125" goes 1, then 1 * 10 + 2 = 12, then 12 * 10 + 5 = 125.
    number = number * 10 + (c - '0');
  }
  if (!range.Holds(number)) return std::nullopt;
  return number;
}

std::string YesNo(bool value) {
  return value ? "yes" : "no";
}

// A player may well write a folder in quotes.
std::string_view Unquote(std::string_view value) {
  // The size test keeps a lone quote character, which is both first and last, from passing as a
  // quoted empty value.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The desktop and keys sections have their rows in settingsTable; those of hotkeys come from
// HotkeyTable().
enum class Section { desktop, keys, hotkeys };

// One row of the table. The functions are plain pointers, so the lambdas that fill them can
// capture nothing.
struct Setting {
  Section section;
  const char* name;
  const char* comment;   // the line written above it
  const char* expected;  // what a warning says the value must be
  // Returns false for a value it does not accept and then leaves the settings as they were;
  // ReadSetting calls reset after that.
  bool (*parse)(std::string_view value, DesktopSettings* settings);
  // Gives the text that follows "NAME =" in the file. An empty string is allowed and is written as
  // nothing after the sign.
  std::string (*format)(const DesktopSettings& settings);
  // Puts back the member's value from a freshly made DesktopSettings or KeyBindings, so the
  // defaults are stated in those types and not here.
  void (*reset)(DesktopSettings* settings);
};

// The member is a template argument because a lambda with a capture would not convert to the
// function pointers of Setting.
template <bool DesktopSettings::*member>
constexpr Setting YesNoSetting(const char* name, const char* comment) {
  return {Section::desktop,
          name,
          comment,
          "yes or no",
          [](std::string_view value, DesktopSettings* s) {
            const std::optional<bool> v = ParseYesNo(value);
            if (v) s->*member = *v;
            return v.has_value();
          },
          [](const DesktopSettings& s) { return YesNo(s.*member); },
          [](DesktopSettings* s) { s->*member = DesktopSettings{}.*member; }};
}

// Like YesNoSetting, but for a member of the nested key bindings. A usage of 0 from KeyUsageOf is
// taken as no such key, and the binding is not touched.
template <uint16_t KeyBindings::*member>
constexpr Setting KeySetting(const char* name, const char* comment) {
  return {Section::keys,
          name,
          comment,
          "one key as scripts name it (Up, Space, Esc, W, 5, F1...), without Shift, Ctrl or Alt",
          [](std::string_view value, DesktopSettings* s) {
            const uint16_t usage = KeyUsageOf(value);
            if (usage != 0) s->keys.*member = usage;
            return usage != 0;
          },
          [](const DesktopSettings& s) { return KeyNameOf(s.keys.*member); },
          [](DesktopSettings* s) { s->keys.*member = KeyBindings{}.*member; }};
}

// Rows of one section must stay together, since FormatSettings starts a new "[SECTION]" whenever
// the section changes from one row to the next. A new row needs the array size raised with it, and
// a desktop row belongs before the key rows, which are found by counting back from the end.
const std::array<Setting, 23> settingsTable{{
    {Section::desktop, "scale",
     "Window scale: a whole number from 1 to 16, or auto for the largest that fits the display.",
     "a whole number from 1 to 16, or auto",
     [](std::string_view value, DesktopSettings* s) {
       // Auto is kept as a scale of 0, and the format function below turns 0 back into the word.
       if (Lower(value) == "auto") {
         s->scale = 0;
         return true;
       }
       const std::optional<int> v = ParseWhole(value, scaleRange);
       if (v) s->scale = *v;
       return v.has_value();
     },
     [](const DesktopSettings& s) {
       return s.scale == 0 ? std::string("auto") : std::to_string(s.scale);
     },
     [](DesktopSettings* s) { s->scale = DesktopSettings{}.scale; }},
    YesNoSetting<&DesktopSettings::fullscreen>("fullscreen", "Start in fullscreen: yes or no."),
    {Section::desktop, "scaling",
     "How the picture fills the window: fit (the largest 4:3 picture, drawn sharp), "
     "pixel-perfect (whole multiples only) or auto (fit in fullscreen, whole in a window).",
     "auto, fit or pixel-perfect",
     [](std::string_view value, DesktopSettings* s) {
       // Lowered first because ScalingNamed compares exactly, so "Fit" is accepted too.
       const std::optional<ScalingChoice> v = ScalingNamed(Lower(value));
       if (v) s->scaling = *v;
       return v.has_value();
     },
     [](const DesktopSettings& s) { return std::string(ScalingName(s.scaling)); },
     [](DesktopSettings* s) { s->scaling = DesktopSettings{}.scaling; }},
    YesNoSetting<&DesktopSettings::highContrast>(
        "high-contrast",
        "The picture in greys from black to white, its shades far apart (screenshots and demos "
        "stay the game's): yes or no."),
    {Section::desktop, "volume", "Sound volume in per cent: a whole number from 0 to 100.",
     "a whole number from 0 to 100",
     [](std::string_view value, DesktopSettings* s) {
       const std::optional<int> v = ParseWhole(value, volumeRange);
       if (v) s->volumePct = *v;
       return v.has_value();
     },
     [](const DesktopSettings& s) { return std::to_string(s.volumePct); },
     [](DesktopSettings* s) { s->volumePct = DesktopSettings{}.volumePct; }},
    YesNoSetting<&DesktopSettings::mute>("mute", "No sound (the game's timing stays): yes or no."),
    {Section::desktop, "speaker",
     "The speaker's voice: small (a small speaker's) or raw (the plain square wave).",
     "small or raw",
     [](std::string_view value, DesktopSettings* s) {
       const std::string v = Lower(value);
       // Both words are checked before the assignment; otherwise a misspelt word would quietly
       // choose the small speaker.
       if (v != speakerSmall && v != speakerRaw) return false;
       s->rawSpeaker = v == speakerRaw;
       return true;
     },
     [](const DesktopSettings& s) { return std::string(s.rawSpeaker ? speakerRaw : speakerSmall); },
     [](DesktopSettings* s) { s->rawSpeaker = DesktopSettings{}.rawSpeaker; }},
    YesNoSetting<&DesktopSettings::pauseWhenInactive>(
        "pause-when-inactive", "Pause while the window is not focused: yes or no."),
    YesNoSetting<&DesktopSettings::messages>(
        "messages", "Short messages over the picture after a hotkey: yes or no."),
    YesNoSetting<&DesktopSettings::latchKeys>(
        "latch-keys",
        "A tap of an arrow holds it down until the next tap, for a player who cannot hold keys: "
        "yes or no."),
    {Section::desktop, "screenshot-folder",
     "Where screenshots go: an absolute folder or one below ~/, or nothing for the pictures "
     "folder.",
     "an absolute folder, one below ~/, or nothing",
     [](std::string_view value, DesktopSettings* s) {
       // The quotes go first, so the checks see the bare folder and a value of "" counts as
       // nothing.
       const std::string_view folder = Unquote(value);
       // A control character (a NUL, an escape) is no part of a folder a player names.
       if (Printable(folder) != folder) return false;
       // An empty folder skips the check, as it stands for the pictures folder.
       if (!folder.empty() && !IsScreenshotFolderSetting(folder)) return false;
       s->screenshotFolder = std::string(folder);
       return true;
     },
     [](const DesktopSettings& s) { return s.screenshotFolder; },
     [](DesktopSettings* s) { s->screenshotFolder = DesktopSettings{}.screenshotFolder; }},
    {Section::desktop, "clip-seconds",
     "How much of the run the clip hotkey saves, into orbfield in the videos folder: the last "
     "seconds, a whole number from 1 to 600.",
     "a whole number from 1 to 600",
     [](std::string_view value, DesktopSettings* s) {
       const std::optional<int> v = ParseWhole(value, clipSecondsRange);
       if (v) s->clipSeconds = *v;
       return v.has_value();
     },
     [](const DesktopSettings& s) { return std::to_string(s.clipSeconds); },
     [](DesktopSettings* s) { s->clipSeconds = DesktopSettings{}.clipSeconds; }},
    YesNoSetting<&DesktopSettings::saveAtExit>(
        "save-at-exit",
        "Keep the scale, fullscreen, scaling, contrast, volume, mute and what is shown over the "
        "picture, as changed in the window, for the next run: yes or no."),
    YesNoSetting<&DesktopSettings::timer>(
        "timer", "The run's time, the best run's and the splits over the picture: yes or no."),
    YesNoSetting<&DesktopSettings::inputDisplay>(
        "input-display", "The game's keys held, shown over the picture: yes or no."),
    YesNoSetting<&DesktopSettings::ghost>(
        "ghost", "The best run's ship drawn as an outline over the picture: yes or no."),
    {Section::desktop, "continue",
     "A game left at exit: ask (it is kept, and Ctrl+Alt+Y on the next start's title menu goes "
     "on with it), always (the next start goes on with it) or no (it is not kept).",
     "ask, always or no",
     [](std::string_view value, DesktopSettings* s) {
       const std::string v = Lower(value);
       if (v == "ask") {
         s->goOn = GoOnWithRuns::ask;
       } else if (v == "always") {
         s->goOn = GoOnWithRuns::always;
       } else if (v == "no") {
         s->goOn = GoOnWithRuns::no;
       } else {
         return false;
       }
       return true;
     },
     [](const DesktopSettings& s) {
       return std::string(s.goOn == GoOnWithRuns::ask      ? "ask"
                          : s.goOn == GoOnWithRuns::always ? "always"
                                                           : "no");
     },
     [](DesktopSettings* s) { s->goOn = DesktopSettings{}.goOn; }},
    KeySetting<&KeyBindings::up>(
        "up", "The key for Up: thrust forward; on the title menu, the entry above."),
    KeySetting<&KeyBindings::down>(
        "down", "The key for Down: thrust back; on the title menu, the entry below."),
    KeySetting<&KeyBindings::left>("left", "The key for Left: turn the ship to the left."),
    KeySetting<&KeyBindings::right>("right", "The key for Right: turn the ship to the right."),
    KeySetting<&KeyBindings::fire>(
        "fire", "The key for the space bar: fire; on the title menu, choose the entry."),
    KeySetting<&KeyBindings::escape>("escape", "The key for Escape: end the game at once."),
}};

// The names are in lower case because SectionNamed compares them with lowered text. The return
// after the switch serves a value that is none of the enumerators.
const char* SectionName(Section section) {
  switch (section) {
    case Section::desktop:
      return "desktop";
    case Section::keys:
      return "keys";
    case Section::hotkeys:
      return "hotkeys";
  }
  return "";
}

// Searches by way of SectionName, so each name is spelled in one place. Case and inner blanks do
// not matter: "[ Keys ]" is the keys section.
std::optional<Section> SectionNamed(std::string_view name) {
  const std::string lower = Lower(Trim(name));
  for (const Section section : {Section::desktop, Section::keys, Section::hotkeys}) {
    if (lower == SectionName(section)) return section;
  }
  return std::nullopt;
}

// Builds the list of valid names that the unknown-setting warning shows, such as "up, down, left,
// right, fire, escape" for the keys section.
std::string NamesIn(Section section) {
  std::string names;
  const auto add = [&](const char* name) {
    names += (names.empty() ? "" : ", ") + std::string(name);
  };
  if (section == Section::hotkeys) {
    for (const HotkeyInfo& info : HotkeyTable())
      add(info.name);
  }
  for (const Setting& setting : settingsTable) {
    if (setting.section == section) add(setting.name);
  }
  return names;
}

// Keys are named as scripts name them, with the modifiers held: Ctrl+Alt+M, F1, Print.
std::optional<std::vector<KeyCombo>> ParseHotkeyKeys(std::string_view value) {
  std::vector<KeyCombo> keys;
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string_view name = Trim(value.substr(0, comma));
    const std::optional<KeyCombo> key = ParseKeyCombo(name);
    if (!key) return std::nullopt;
    // A key given twice is kept once, at its first place.
    if (std::find(keys.begin(), keys.end(), *key) == keys.end()) keys.push_back(*key);
    // Without a further comma the rest must be emptied by hand: npos + 1 wraps to 0, and substr(0)
    // would give the same text again without end. A comma at the very end leaves nothing to read
    // and is let pass.
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
  }
  return keys;
}

// The key settings are the table's last, in the order of the game keys.
constexpr size_t firstKeySetting = settingsTable.size() - gameKeys.size();

// One reading of the file: where it is, the section the lines are in, and the line each key
// binding came from.
struct Parse {
  // The file's name as it appears in front of each warning.
  std::string name;
  std::optional<Section> section;  // none before the first section and in an unknown one
  bool inUnknownSection = false;
  DesktopSettings settings;
  // Indexed as gameKeys is. Besides being 0 for a default, the number decides which of two
  // clashing bindings is the later one.
  std::array<size_t, gameKeys.size()> bindingLine{};  // 0: the default
  // Holds at most one entry for each hotkey, in the order of the lines that last set them.
  std::vector<HotkeyLine> hotkeyLines;                // the hotkeys the file set
  // Belongs to the caller and must be set before the first Warn, as ParseSettings does.
  std::vector<std::string>* warnings = nullptr;

  // The message starts with place and line, as in "NAME:12: ...". It goes through Printable as a
  // whole because it may quote text straight from the file.
  void Warn(size_t line, const std::string& what) {
    warnings->push_back(Printable(name + ":" + std::to_string(line) + ": " + what));
  }
};

// A value without the comment after it: a ';' or '#' that follows a blank starts one, so a
// folder named "a;b" keeps its name.
std::string_view WithoutComment(std::string_view value) {
  // Starts at 1 so that there is a character before to look at. The value still has the blank
  // after the separator, so for "mute = ; later" it is " ; later": the ';' at 1 follows a blank,
  // and an empty value is left.
  for (size_t i = 1; i < value.size(); ++i) {
    if ((value[i] == ';' || value[i] == '#') &&
        std::isspace(static_cast<unsigned char>(value[i - 1]))) {
      return Trim(value.substr(0, i));
    }
  }
  return Trim(value);
}

// A "NAME = KEYS" line of [hotkeys].
bool ReadHotkey(Parse* p, size_t line, const std::string& name, std::string_view value) {
  for (const HotkeyInfo& info : HotkeyTable()) {
    if (name != info.name) continue;
    // A later line for the same hotkey replaces the earlier one. The old entry goes before the
    // keys are parsed, so after a bad value the hotkey has no line and counts as a default.
    std::erase_if(p->hotkeyLines, [&](const HotkeyLine& l) { return l.hotkey == info.hotkey; });
    if (const std::optional<std::vector<KeyCombo>> keys = ParseHotkeyKeys(value)) {
      p->settings.hotkeys.Set(info.hotkey, *keys);
      p->hotkeyLines.push_back({info.hotkey, line});
      return true;
    }
    const std::vector<KeyCombo> defaults(info.defaults.begin(), info.defaults.end());
    p->settings.hotkeys.Set(info.hotkey, defaults);
    p->Warn(line, std::string(info.name) +
                      ": expected keys as scripts name them, with Ctrl+, Alt+ or Shift+ before "
                      "each and commas between (Ctrl+Alt+M, F1, Print), or nothing; got '" +
                      std::string(value) + "'; using " + KeyComboNames(defaults));
    return true;
  }
  return false;
}

// A "NAME = VALUE" line of a known section.
void ReadSetting(Parse* p, size_t line, Section section, std::string_view name,
                 std::string_view value) {
  const std::string lowerName = Lower(name);
  // An unknown hotkey name falls through: settingsTable has no hotkeys rows, so the loop finds
  // nothing and the warning at the end is given.
  if (section == Section::hotkeys && ReadHotkey(p, line, lowerName, value)) return;
  for (size_t i = 0; i < settingsTable.size(); ++i) {
    const Setting& setting = settingsTable[i];
    if (setting.section != section || lowerName != setting.name) continue;
    if (setting.parse(value, &p->settings)) {
      // With 23 rows and 6 game keys the first key row is 17, so row 19 records its line in
      // bindingLine[2].
      if (i >= firstKeySetting) p->bindingLine[i - firstKeySetting] = line;
      return;
    }
    // This also undoes an earlier good line of the same name: "volume = 50" followed by "volume =
    // loud" ends at the default, not at 50.
    setting.reset(&p->settings);
    if (i >= firstKeySetting) p->bindingLine[i - firstKeySetting] = 0;
    // Formatted after the reset, so that the warning shows the value now in force. It is empty for
    // a default that is written as nothing.
    const std::string fallback = setting.format(p->settings);
    p->Warn(line, std::string(setting.name) + ": expected " + setting.expected + ", got '" +
                      std::string(value) + "'; using " +
                      (fallback.empty() ? "the default" : fallback));
    return;
  }
  p->Warn(line, "unknown setting '" + std::string(name) + "' in [" + SectionName(section) + "] (" +
                    NamesIn(section) + "); ignored");
}

// One line of the file: blank, a comment (';' or '#' first), "[SECTION]" or "NAME = VALUE"
// ("NAME: VALUE" too), blanks around each part and any indent allowed.
void ReadLine(Parse* p, size_t line, std::string_view text) {
  text = Trim(text);
  if (text.empty() || text.front() == ';' || text.front() == '#') return;
  if (text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) {
      // The section stays as it was, so the lines below still belong to the one before.
      p->Warn(line, "expected [desktop], [keys] or [hotkeys]; ignored");
      return;
    }
    // The length is close - 1 because the name starts at 1: in "[keys]" the bracket is at 5 and
    // the name has 4 characters. Whatever follows the bracket is ignored.
    p->section = SectionNamed(text.substr(1, close - 1));
    // An empty section alone could also mean that no section has begun yet, which gets a warning
    // for each line; this flag tells the two cases apart.
    p->inUnknownSection = !p->section.has_value();
    if (p->inUnknownSection) {
      p->Warn(line, "unknown section " + std::string(text.substr(0, close + 1)) +
                        " (desktop, keys, hotkeys); its lines are ignored");
    }
    return;
  }
  // Named once at the section's line.
  if (p->inUnknownSection) return;
  // The first of either sign splits the line, so any later '=' or ':' stays part of the value.
  const size_t separator = text.find_first_of("=:");
  const std::string_view name =
      separator == std::string_view::npos ? "" : Trim(text.substr(0, separator));
  // Covers a line without a separator as well as one that starts with it, such as "= 5". Past this
  // point separator is a real position, which the substr below relies on.
  if (name.empty()) {
    p->Warn(line, "expected NAME = VALUE; ignored");
    return;
  }
  if (!p->section) {
    p->Warn(line, std::string("'").append(name).append(
                      "' is outside a section ([desktop], [keys] or [hotkeys]); ignored"));
    return;
  }
  ReadSetting(p, line, *p->section, name, WithoutComment(text.substr(separator + 1)));
}

// Two game keys on one physical key cannot both be had: the later binding gives way to its
// default, until every game key has a key of its own (the defaults are all different). A key
// that gives way can push another off its default in turn; that is told in the same line, with
// where each of them ends up, so that no line says what a later one undoes.
void SeparateBindings(Parse* p) {
  KeyBindings& keys = p->settings.keys;
  struct Conflict {
    size_t line;
    std::string what;           // "fire: Space is already the key for up"
    std::vector<size_t> moved;  // the game keys that gave way
  };
  std::vector<Conflict> conflicts;
  // For each game key, the index in conflicts of the entry that moved it back to its default, or
  // -1 if it has not been moved.
  std::array<int, gameKeys.size()> conflictOf;
  conflictOf.fill(-1);
  for (;;) {
    size_t loser = gameKeys.size(), other = 0;
    for (size_t i = 0; i < gameKeys.size(); ++i) {
      for (size_t j = i + 1; j < gameKeys.size(); ++j) {
        if (keys.*gameKeys[i] != keys.*gameKeys[j]) continue;
        const bool laterIsJ = p->bindingLine[j] > p->bindingLine[i];
        const size_t later = laterIsJ ? j : i;
        // Of all clashing pairs, the binding furthest down the file is moved first; the scan then
        // starts again, as its default may clash with another key.
        if (loser == gameKeys.size() || p->bindingLine[later] > p->bindingLine[loser]) {
          loser = later;
          other = laterIsJ ? i : j;
        }
      }
    }
    if (loser == gameKeys.size()) break;
    // If the defaults of up, down and fire are Up, Down and Space, take "up = Space" and "down =
    // Up". First up clashes with fire and goes back to Up; then down clashes with up, which has
    // already moved. So down joins up's entry, and one warning tells of both.
    if (conflictOf[other] >= 0) {
      // `other` went back to its default, which this binding had.
      conflicts[conflictOf[other]].moved.push_back(loser);
      conflictOf[loser] = conflictOf[other];
    } else {
      conflictOf[loser] = static_cast<int>(conflicts.size());
      // The text is made here, before the reset below, because it names the key that the loser is
      // about to give up.
      conflicts.push_back({p->bindingLine[loser],
                           std::string(gameKeyNames[loser]) + ": " +
                               KeyNameOf(keys.*gameKeys[loser]) + " is already the key for " +
                               gameKeyNames[other],
                           {loser}});
    }
    settingsTable[firstKeySetting + loser].reset(&p->settings);
    p->bindingLine[loser] = 0;
  }
  // Told only after the loop, when the keys are final; a message made earlier could name a key
  // that a later round took away.
  for (const Conflict& c : conflicts) {
    std::string using_ = "; using " + KeyNameOf(keys.*gameKeys[c.moved.front()]);
    // Several moved keys are each named with their game key, in the form "A for up, B for down and
    // C for left". A single one needs only its key, as the warning already begins with its name.
    if (c.moved.size() > 1) {
      using_ += " for " + std::string(gameKeyNames[c.moved.front()]);
      for (size_t k = 1; k < c.moved.size(); ++k) {
        using_ += (k + 1 == c.moved.size() ? " and " : ", ") +
                  KeyNameOf(keys.*gameKeys[c.moved[k]]) + " for " + gameKeyNames[c.moved[k]];
      }
    }
    p->Warn(c.line, c.what + using_);
  }
}

// The hotkeys give way to the game keys, and to each other in the order they were set.
void SeparateHotkeys(Parse* p) {
  const std::vector<size_t> keyLines(p->bindingLine.begin(), p->bindingLine.end());
  for (const HotkeyConflict& c :
       SettleHotkeys(&p->settings.hotkeys, p->settings.keys, p->hotkeyLines, keyLines)) {
    p->Warn(c.line, c.text);
  }
}

}  // namespace

// These are the words in the settings file; ScalingNamed reads them back through this same
// function, so a new choice needs a case here and a place in the list there.
const char* ScalingName(ScalingChoice choice) {
  switch (choice) {
    case ScalingChoice::automatic:
      return "auto";
    case ScalingChoice::fit:
      return "fit";
    case ScalingChoice::pixelPerfect:
      return "pixel-perfect";
  }
  return "";
}

std::optional<ScalingChoice> ScalingNamed(std::string_view name) {
  for (const ScalingChoice choice :
       {ScalingChoice::automatic, ScalingChoice::fit, ScalingChoice::pixelPerfect}) {
    if (name == ScalingName(choice)) return choice;
  }
  return std::nullopt;
}

// The settings come by value, so the caller's own are left unchanged and can still be told apart
// from those of this run. What counts is whether an override is present, not what it holds: a mute
// of false turns off a mute from the file.
DesktopSettings ApplyOverrides(DesktopSettings s, const DesktopOverrides& c) {
  if (c.scale) s.scale = *c.scale;
  if (c.fullscreen) s.fullscreen = *c.fullscreen;
  if (c.scaling) s.scaling = *c.scaling;
  if (c.highContrast) s.highContrast = *c.highContrast;
  if (c.latchKeys) s.latchKeys = *c.latchKeys;
  if (c.volumePct) s.volumePct = *c.volumePct;
  if (c.mute) s.mute = *c.mute;
  if (c.rawSpeaker) s.rawSpeaker = *c.rawSpeaker;
  if (c.pauseWhenInactive) s.pauseWhenInactive = *c.pauseWhenInactive;
  if (c.messages) s.messages = *c.messages;
  if (c.screenshotFolder) s.screenshotFolder = *c.screenshotFolder;
  if (c.saveAtExit) s.saveAtExit = *c.saveAtExit;
  if (c.timer) s.timer = *c.timer;
  if (c.inputDisplay) s.inputDisplay = *c.inputDisplay;
  if (c.ghost) s.ghost = *c.ghost;
  return s;
}

DesktopSettings ParseSettings(std::string_view text, const std::string& name,
                              std::vector<std::string>* warnings) {
  Parse parse;
  parse.name = name;
  parse.warnings = warnings;
  // Left in, these bytes would stand before a '[' on the first line, and that section line would
  // be read as a setting.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);  // an editor's byte-order mark
  ForEachLine(text, [&](std::string_view line, int64_t number) {
    ReadLine(&parse, static_cast<size_t>(number), line);
    return true;
  });
  // Order matters: the hotkeys are checked against the bindings and lines as this call leaves
  // them.
  SeparateBindings(&parse);
  SeparateHotkeys(&parse);
  return parse.settings;
}

namespace {

// A pipe or a device in the settings file's place: read, it would hold the program up until
// something wrote into it; written, until something read it. "" for a file, or nothing there.
std::string NotARegularFile(const std::string& path) {
  std::error_code ec;
  // status follows symbolic links, so a link to a regular file passes as one.
  const std::filesystem::file_status status = std::filesystem::status(PathOf(path), ec);
  // A directory or a failed status is also let through here; the read or write that follows then
  // has to report it.
  if (ec || !std::filesystem::exists(status) || std::filesystem::is_regular_file(status) ||
      std::filesystem::is_directory(status)) {
    return "";
  }
  return "not a regular file (a pipe, a socket or a device)";
}

}  // namespace

DesktopSettings ReadSettingsFile(const std::string& path, std::vector<std::string>* warnings) {
  // No file yet is the first run: the defaults, and nothing to say.
  std::error_code ec;
  // Only a sure "not there" counts as a first run. If the check itself fails, ec is set and the
  // read below is tried, so that the trouble ends in a warning and not in silent defaults.
  if (!std::filesystem::exists(PathOf(path), ec) && !ec) return {};
  if (const std::string why = NotARegularFile(path); !why.empty()) {
    warnings->push_back(Printable(path) + ": cannot read: " + why + "; using the defaults");
    return {};
  }
  std::string text, error;
  if (!ReadTextFile(path, &text, &error, "a settings file")) {
    warnings->push_back(error + "; using the defaults");
    return {};
  }
  return ParseSettings(text, path, warnings);
}

std::string FormatSettings(const DesktopSettings& settings) {
  std::string text =
      "# orbfield's desktop settings. The command line overrides them for one run;\n"
      "# orbfield --write-config writes this file afresh.\n";
  // Empty at first, so it differs from the first row's section and that section gets its heading
  // too.
  std::optional<Section> section;
  for (const Setting& setting : settingsTable) {
    if (section != setting.section) {
      section = setting.section;
      text += "\n";
      if (setting.section == Section::keys) {
        text +=
            "# The key the game gets for each of its keys, named as scripts name keys (Up,\n"
            "# Space, Esc, W, 5, F1...). A key bound to a game key no longer gives itself.\n";
      }
      text += std::string("[") + SectionName(setting.section) + "]\n";
    }
    text += std::string("# ") + setting.comment + "\n";
    // An empty value is written as "NAME =", without a blank at the end; reading it gives an empty
    // value again.
    const std::string value = setting.format(settings);
    text += std::string(setting.name) + (value.empty() ? " =" : " = " + value) + "\n";
  }
  text +=
      "\n# The window's own keys, each as scripts name keys with Ctrl+, Alt+ or Shift+ before\n"
      "# it (Ctrl+Alt+M, F1, Print, Pause), several between commas, or nothing for none. The\n"
      "# game never gets them; a key the game reads stays the game's.\n"
      "[hotkeys]\n";
  // The hotkeys come from their own table, so their heading is written above by hand and not by
  // the loop over settingsTable.
  for (const HotkeyInfo& info : HotkeyTable()) {
    const std::vector<KeyCombo> keys = settings.hotkeys.KeysOf(info.hotkey);
    text += std::string("# ") + info.action + "\n" + info.name + " =";
    // A hotkey without keys is left as "NAME =", which ParseHotkeyKeys reads back as an empty
    // list.
    for (size_t i = 0; i < keys.size(); ++i)
      text += (i == 0 ? " " : ", ") + KeyComboName(keys[i]);
    text += "\n";
  }
  return text;
}

bool WriteSettingsFile(const std::string& path, const DesktopSettings& settings,
                       std::string* error) {
  // Comes first, so that nothing is created or opened when something other than a file is in the
  // way.
  if (const std::string why = NotARegularFile(path); !why.empty()) {
    *error = path + ": cannot write: " + why;
    return false;
  }
  const std::filesystem::path folder = PathOf(path).parent_path();
  std::error_code ec;
  // A bare file name has no parent folder, and creating an empty path would be an error. ec is
  // then still clear, and the test below passes.
  if (!folder.empty()) std::filesystem::create_directories(folder, ec);
  if (ec) {
    *error = path + ": cannot write: " + ec.message();
    return false;
  }
  return WriteWholeFile(path, FormatSettings(settings), error);
}

// Compares the two states and gives each difference as the name and text the file would hold: a
// volume gone from 50 to 70 becomes {"volume", "70"}.
std::vector<SettingChange> ChangedInWindow(const WindowSettings& atStart,
                                           const WindowSettings& atEnd) {
  // A DesktopSettings is needed only because the table's format functions take one. Members not
  // copied below keep their defaults and are not formatted.
  DesktopSettings end;
  end.scale = atEnd.scale;
  end.fullscreen = atEnd.fullscreen;
  end.scaling = atEnd.scaling;
  end.highContrast = atEnd.highContrast;
  end.volumePct = atEnd.volumePct;
  end.mute = atEnd.mute;
  end.timer = atEnd.timer;
  end.inputDisplay = atEnd.inputDisplay;
  end.ghost = atEnd.ghost;
  // Each name must be spelled as in settingsTable; one that matches no desktop row would drop its
  // change without a word.
  const std::pair<const char*, bool> changed[] = {
      {"scale", atEnd.scale != atStart.scale},
      {"fullscreen", atEnd.fullscreen != atStart.fullscreen},
      {"scaling", atEnd.scaling != atStart.scaling},
      {"high-contrast", atEnd.highContrast != atStart.highContrast},
      {"volume", atEnd.volumePct != atStart.volumePct},
      {"mute", atEnd.mute != atStart.mute},
      {"timer", atEnd.timer != atStart.timer},
      {"input-display", atEnd.inputDisplay != atStart.inputDisplay},
      {"ghost", atEnd.ghost != atStart.ghost},
  };
  std::vector<SettingChange> changes;
  for (const auto& [name, isChanged] : changed) {
    if (!isChanged) continue;
    for (const Setting& setting : settingsTable) {
      if (setting.section == Section::desktop && std::string_view(setting.name) == name) {
        changes.push_back({name, setting.format(end)});
      }
    }
  }
  return changes;
}

// Replaces the lines in [desktop] that set a changed name and adds those that are not there yet.
// Comments, blank lines and other sections pass through unaltered.
std::string WithChanges(std::string_view text, const std::vector<SettingChange>& changes) {
  std::string out;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    // The byte-order mark goes straight to the output, so it stays first and the first line can be
    // recognised.
    out = text.substr(0, 3);
    text.remove_prefix(3);
  }
  // Used only for lines added here: one "\r\n" anywhere in the text makes them end that way. A
  // replaced line keeps the ending it had.
  const std::string lineEnd = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    // Each piece keeps its '\n', so joining them gives the text back exactly. When no '\n' is
    // left, find gives npos and min picks size - 1: for "a\nb" the stops are 2 and then 3. No
    // piece is empty, which the calls of back() below depend on.
    const size_t stop = std::min(text.find('\n', start), text.size() - 1) + 1;
    lines.emplace_back(text.substr(start, stop - start));
    start = stop;
  }
  std::vector<bool> made(changes.size(), false);
  bool inDesktop = false;
  size_t afterDesktop = std::string::npos;  // after the last setting of the last [desktop]
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = Trim(lines[i]);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      inDesktop = close != std::string_view::npos &&
                  SectionNamed(line.substr(1, close - 1)) == Section::desktop;
      // Counts the heading itself, so that additions have a place even in a [desktop] without
      // settings.
      if (inDesktop) afterDesktop = i + 1;
      continue;
    }
    if (!inDesktop) continue;
    afterDesktop = i + 1;
    // A string of its own and not a view, because lines[i] may be replaced while the name is still
    // being compared.
    const std::string name = Lower(Trim(line.substr(0, line.find_first_of("=:"))));
    for (size_t k = 0; k < changes.size(); ++k) {
      // The loop over the lines does not stop at the first match: every line with this name is
      // changed, since on reading the last one wins.
      if (name != changes[k].name) continue;
      const bool ended = lines[i].back() == '\n';
      const bool crlf = ended && lines[i].size() >= 2 && lines[i][lines[i].size() - 2] == '\r';
      // The line is built anew from name and value, so only its ending is carried over, not its
      // indent or a comment after the value.
      lines[i] = changes[k].name + " = " + changes[k].value + (crlf ? "\r\n" : ended ? "\n" : "");
      made[k] = true;
    }
  }
  std::string added;
  for (size_t k = 0; k < changes.size(); ++k) {
    if (!made[k]) added += changes[k].name + " = " + changes[k].value + lineEnd;
  }
  if (!added.empty()) {
    // No [desktop] anywhere: the additions get a heading and go to the end, with an empty line
    // before it unless the text was empty.
    if (afterDesktop == std::string::npos) {
      if (!lines.empty())
        added = lineEnd + "[desktop]" + lineEnd + added;
      else
        added = "[desktop]" + lineEnd + added;
      afterDesktop = lines.size();
    }
    // The last line of a file may lack its line end; without this the first addition would run on
    // in the same line.
    if (afterDesktop > 0 && lines[afterDesktop - 1].back() != '\n') {
      lines[afterDesktop - 1] += lineEnd;
    }
    // All additions go in as one element, which is enough because the lines are only joined after
    // this.
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(afterDesktop), added);
  }
  for (const std::string& line : lines)
    out += line;
  return out;
}

bool SaveChangesToSettingsFile(const std::string& path, const std::vector<SettingChange>& changes,
                               std::string* error) {
  std::error_code ec;
  if (!std::filesystem::exists(PathOf(path), ec) && !ec) {
    std::vector<std::string> unused;
    // The changes are first made into a small text, such as "[desktop]" and "volume = 70", and
    // then parsed, so the new file is a full one with all settings and comments. This comes before
    // the test for no changes, so a missing file is written even then.
    return WriteSettingsFile(path, ParseSettings(WithChanges("", changes), path, &unused), error);
  }
  // With nothing changed, an existing file is not even opened.
  if (changes.empty()) return true;
  if (const std::string why = NotARegularFile(path); !why.empty()) {
    *error = path + ": cannot write: " + why;
    return false;
  }
  std::string text;
  // The file is read again at this point rather than rebuilt from settings in memory, so edits the
  // player made during the run are kept. If reading fails, nothing is written.
  if (!ReadTextFile(path, &text, error, "a settings file")) return false;
  return WriteWholeFile(path, WithChanges(text, changes), error);
}
