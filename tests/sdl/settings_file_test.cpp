// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's settings file: what each line gives, the warning a bad one gets, the command
// line over the file, the file written and read back, and what is kept at exit.
#include "hosts/sdl/settings_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include "session/input/key_names.h"

// A failure shows the settings as the file would hold them.
void PrintTo(const DesktopSettings& settings, std::ostream* out) {
  *out << "\n" << FormatSettings(settings);
}

namespace {

// Letter usages run on from a in alphabetical order, so 'w' gives usb::a + 22. Only lower-case
// letters fit: 'A' lies 32 below 'a' and would land outside the letters. The cast is there because
// the sum is an int.
constexpr uint16_t Letter(char c) {
  return static_cast<uint16_t>(usb::a + (c - 'a'));
}

// The name given here is what warnings start with, followed by a colon and the line number counted
// from 1, so expected texts read "test.conf:2: ...".
DesktopSettings Parse(const std::string& text, std::vector<std::string>* warnings) {
  return ParseSettings(text, "test.conf", warnings);
}

// A missing file is the normal first start and stays silent, unlike a path that exists and cannot
// be read, which gets a warning in a later test. An empty text gives the same settings as no file.
TEST(Settings, NoFileGivesTheDefaults) {
  std::vector<std::string> warnings;
  EXPECT_EQ(ReadSettingsFile("/nonexistent/orbfield.conf", &warnings), DesktopSettings{});
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(Parse("", &warnings), DesktopSettings{});
  EXPECT_TRUE(warnings.empty());
}

TEST(Settings, GoodLinesGiveTheirValues) {
  // The whole structure is compared at the end, so a line that also touched some other field would
  // fail the test, and settings the text leaves out, such as the timer and the ghost, have to keep
  // their defaults.
  DesktopSettings want;
  want.scale = 3;
  want.fullscreen = true;
  want.scaling = ScalingChoice::pixelPerfect;
  want.highContrast = true;
  want.latchKeys = true;
  want.volumePct = 40;
  want.mute = true;
  want.rawSpeaker = true;
  want.pauseWhenInactive = true;
  want.messages = false;
  want.screenshotFolder = "~/Shots";
  want.clipSeconds = 45;
  want.saveAtExit = false;
  want.goOn = GoOnWithRuns::always;
  want.keys.up = Letter('w');
  want.keys.left = Letter('a');
  want.keys.down = Letter('s');
  want.keys.right = Letter('d');
  want.keys.fire = usb::enter;
  // Function keys count on from F1, so F1 + 9 is F10, and F1 + 1 in the help hotkey below is F2.
  want.keys.escape = usb::f1 + 9;
  want.hotkeys.Set(HostHotkey::help,
                   {{.usage = usb::f1 + 1}, {.usage = Letter('h'), .ctrl = true}});
  // An empty list is a setting of its own: "quit =" takes every key away from quit, while leaving
  // the line out would keep the default Ctrl+Alt+Q.
  want.hotkeys.Set(HostHotkey::quit, {});
  // Modifiers are flags, so the order in which the file names them does not matter: Shift+Alt+Up
  // there is the same combination as this one.
  want.hotkeys.Set(HostHotkey::volumeUp, {{.usage = usb::up, .alt = true, .shift = true}});
  // Upper and lower case, indents, comments of both kinds, a comment after a value, Windows
  // line ends and a byte-order mark are all as a player's editor may leave them.
  const std::string text =
      "\xEF\xBB\xBF# mine\r\n"
      "[ Desktop ]\r\n"
      "  scale = 3\n"
      "\tfullscreen=Yes\n"
      "scaling = Pixel-Perfect\n"
      "high-contrast = yes\n"
      "latch-keys = yes\n"
      "volume = 40 ; not too loud\n"
      "mute = on\n"
      "speaker = RAW\n"
      "pause-when-inactive = true\n"
      "messages = 0\n"
      "screenshot-folder = ~/Shots\n"
      "clip-seconds = 45\n"
      "save-at-exit = no\n"
      "continue = Always\n"
      "\n"
      "; the left hand\n"
      "[keys]\n"
      "up = w\n"
      "left = A\n"
      "down = S\n"
      "right = d\n"
      "fire = Enter\n"
      "escape = f10\n"
      "[Hotkeys]\n"
      "help = F2, ctrl+H\n"
      "quit =\n"
      "volume-up = Shift+Alt+Up\n";
  std::vector<std::string> warnings;
  EXPECT_EQ(Parse(text, &warnings), want);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(warnings.empty()) << warnings.front();
}

// The fallback is checked twice: in the words of the warning, and in the settings themselves,
// which may differ from the defaults in nothing but mute.
TEST(Settings, EachBadLineGetsOneWarningAndItsDefault) {
  struct Case {
    // A std::string, because one case has a NUL in the middle: with the s suffix the literal keeps
    // its full length, where a plain C string would end at "/a". The expected warning can stay a C
    // string, since the NUL appears in it as the four visible characters \x00.
    std::string line;
    const char* warning;  // after "test.conf:2: "
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"scale = 0", "scale: expected a whole number from 1 to 16, or auto, got '0'; using auto"},
      {"scale = 17", "scale: expected a whole number from 1 to 16, or auto, got '17'; using auto"},
      {"scale = 2.5",
       "scale: expected a whole number from 1 to 16, or auto, got '2.5'; using auto"},
      {"volume = 101", "volume: expected a whole number from 0 to 100, got '101'; using 100"},
      {"volume = -1", "volume: expected a whole number from 0 to 100, got '-1'; using 100"},
      {"volume =", "volume: expected a whole number from 0 to 100, got ''; using 100"},
      {"fullscreen = maybe", "fullscreen: expected yes or no, got 'maybe'; using no"},
      {"scaling = stretch",
       "scaling: expected auto, fit or pixel-perfect, got 'stretch'; using auto"},
      {"speaker = loud", "speaker: expected small or raw, got 'loud'; using small"},
      {"screenshot-folder = shots",
       "screenshot-folder: expected an absolute folder, one below ~/, or nothing, got 'shots'; "
       "using the default"},
      {"colour = red",
       "unknown setting 'colour' in [desktop] (scale, fullscreen, scaling, high-contrast, volume, "
       "mute, speaker, pause-when-inactive, messages, latch-keys, screenshot-folder, "
       "clip-seconds, save-at-exit, timer, input-display, ghost, continue); ignored"},
      {"continue = later", "continue: expected ask, always or no, got 'later'; using ask"},
      {"clip-seconds = 0",
       "clip-seconds: expected a whole number from 1 to 600, got '0'; using 30"},
      {"clip-seconds = 601",
       "clip-seconds: expected a whole number from 1 to 600, got '601'; using 30"},
      // A control character is shown escaped, and a NUL neither cuts the warning short nor
      // makes a folder.
      {"screenshot-folder = /a\0b"s,
       "screenshot-folder: expected an absolute folder, one below ~/, or nothing, got "
       "'/a\\x00b'; using the default"},
      {"colour\x1b[31m = red",
       "unknown setting 'colour\\x1B[31m' in [desktop] (scale, fullscreen, scaling, "
       "high-contrast, volume, mute, speaker, pause-when-inactive, messages, latch-keys, "
       "screenshot-folder, clip-seconds, save-at-exit, timer, input-display, ghost, continue); "
       "ignored"},
      {"volume 50", "expected NAME = VALUE; ignored"},
      {"[desktop", "expected [desktop], [keys] or [hotkeys]; ignored"},
      {"= 5", "expected NAME = VALUE; ignored"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    const std::string text = "[desktop]\n" + c.line + "\nmute = yes\n";
    DesktopSettings want;
    want.mute = true;  // the line after a bad one is still read
    EXPECT_EQ(Parse(text, &warnings), want) << c.line;
    // This has to stop the test when the count is wrong, as the next line reads the first element.
    ASSERT_EQ(warnings.size(), 1u) << c.line;
    EXPECT_EQ(warnings[0], std::string("test.conf:2: ") + c.warning);
  }
}

TEST(Settings, ABadLineUndoesAnEarlierGoodOne) {
  std::vector<std::string> warnings;
  // The second line falls back to the default of 100, not to the 30 read just before it. A bad
  // value is therefore not the same as a line that was never there.
  EXPECT_EQ(Parse("[desktop]\nvolume = 30\nvolume = loud\n", &warnings).volumePct, 100);
  EXPECT_EQ(warnings.size(), 1u);
}

TEST(Settings, LinesOfAnUnknownSectionOrNoneAreNamedOnce) {
  std::vector<std::string> warnings;
  Parse("scale = 2\n[sound]\nvolume = 5\nmute = yes\n[keys]\nfire = F\n", &warnings);
  const std::vector<std::string> want = {
      "test.conf:1: 'scale' is outside a section ([desktop], [keys] or [hotkeys]); ignored",
      "test.conf:2: unknown section [sound] (desktop, keys, hotkeys); its lines are ignored",
  };
  EXPECT_EQ(warnings, want);
}

// Clashes are judged on the bindings as they stand after the last line, not line by line.
// Otherwise "up = Down" would already clash with the default of down, and a swap of two keys could
// not be written. In a clash the key named in the warning goes back to its default, and the one
// that had it first keeps it.
TEST(Settings, KeyBindings) {
  struct Case {
    const char* lines;
    KeyBindings want;
    const char* warning;  // "" for none
  };
  const uint16_t w = Letter('w'), s = Letter('s');
  // A default can itself be taken, and then the fallback runs on. With up = Space, fire = Esc and
  // escape = Space, escape loses Space to up and returns to Esc; fire holds Esc and returns to
  // Space; up holds Space and returns to Up. All bindings end at their defaults, hence the empty
  // braces, and one warning on the line of escape tells the whole chain. Fields not named in the
  // braces keep their defaults.
  const Case cases[] = {
      {"up = W\ndown = S", {.up = w, .down = s}, ""},
      {"up = Down\ndown = Up", {.up = usb::down, .down = usb::up}, ""},
      {"fire = Up", {}, "test.conf:2: fire: Up is already the key for up; using Space"},
      {"up = Space\nfire = Up", {.up = usb::space, .fire = usb::up}, ""},
      {"up = W\ndown = W", {.up = w}, "test.conf:3: down: W is already the key for up; using Down"},
      // Fire gives way to its default, which up had taken: both are told in one line.
      {"up = Space\nfire = Space",
       {},
       "test.conf:3: fire: Space is already the key for up; using Space for fire and Up for up"},
      {"up = Space\nfire = Esc\nescape = Space",
       {},
       "test.conf:4: escape: Space is already the key for up; using Esc for escape, Space for "
       "fire and Up for up"},
      {"up = Shift+W",
       {},
       "test.conf:2: up: expected one key as scripts name it (Up, Space, Esc, W, 5, F1...), "
       "without Shift, Ctrl or Alt, got 'Shift+W'; using Up"},
      {"up = Keypad8",
       {},
       "test.conf:2: up: expected one key as scripts name it (Up, Space, Esc, W, 5, F1...), "
       "without Shift, Ctrl or Alt, got 'Keypad8'; using Up"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    const DesktopSettings got = Parse(std::string("[keys]\n") + c.lines + "\n", &warnings);
    EXPECT_EQ(got.keys, c.want) << c.lines;
    // An empty text in the table means no warning at all. Comparing whole lists also catches a
    // second warning that a look at the first one would miss.
    const std::vector<std::string> want =
        *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{};
    EXPECT_EQ(warnings, want) << c.lines;
  }
}

// A hotkey takes its keys from the file; a key that the game reads stays the game's, and a key
// two hotkeys share stays with the one set first (the defaults before any line). Each key taken
// is one line saying what the hotkey is left with.
TEST(Settings, Hotkeys) {
  struct Case {
    // Each case brings its own section header, because a hotkey can also lose its key through a
    // line in [keys]: "fire = F1" takes F1 from help, and the warning then carries the number of
    // the fire line.
    const char* lines;
    HostHotkey hotkey;
    std::vector<KeyCombo> keys;
    const char* warning;  // "" for none
  };
  constexpr KeyCombo f1{.usage = usb::f1}, f5{.usage = usb::f1 + 4}, f12{.usage = usb::f12};
  // This is the default of mute, which the two cases at the end of the table fall back to or leave
  // alone.
  const KeyCombo ctrlAltM{.usage = Letter('m'), .ctrl = true, .alt = true};
  // A clash and a misspelling end differently. A key that is taken is dropped and the rest of the
  // list stays, so "Ctrl+Alt+Q, F5" leaves F5, and a list with nothing left gives no key, not the
  // default. A name that cannot be read throws the whole line away and brings the default back. A
  // modifier does not free a game key: Shift+Up still counts as Up. The same key twice in one list
  // is kept once, without a warning. F1 is free for pause once an earlier line has moved help to
  // F5.
  const Case cases[] = {
      {"[hotkeys]\nmute = F5", HostHotkey::mute, {f5}, ""},
      {"[hotkeys]\nmute = f5, F5", HostHotkey::mute, {f5}, ""},
      {"[hotkeys]\nmute =", HostHotkey::mute, {}, ""},
      {"[hotkeys]\nscreenshot = Space, F12",
       HostHotkey::screenshot,
       {f12},
       "test.conf:2: screenshot: Space is the game's key for fire; screenshot keeps F12"},
      {"[hotkeys]\nfullscreen = Shift+Up",
       HostHotkey::fullscreen,
       {},
       "test.conf:2: fullscreen: Shift+Up is the game's key for up; fullscreen has no key"},
      {"[keys]\nfire = F1",
       HostHotkey::help,
       {},
       "test.conf:2: help: F1 is the game's key for fire; help has no key"},
      {"[hotkeys]\npause = F1",
       HostHotkey::pause,
       {},
       "test.conf:2: pause: F1 is already the key for help; pause has no key"},
      {"[hotkeys]\nhelp = F5\npause = F1", HostHotkey::pause, {f1}, ""},
      {"[hotkeys]\nmute = Ctrl+Alt+Q, F5",
       HostHotkey::mute,
       {f5},
       "test.conf:2: mute: Ctrl+Alt+Q is already the key for quit; mute keeps F5"},
      {"[hotkeys]\nmute = Hyper+M",
       HostHotkey::mute,
       {ctrlAltM},
       "test.conf:2: mute: expected keys as scripts name them, with Ctrl+, Alt+ or Shift+ before "
       "each and commas between (Ctrl+Alt+M, F1, Print), or nothing; got 'Hyper+M'; using "
       "Ctrl+Alt+M"},
      {"[hotkeys]\nfrobnicate = F5",
       HostHotkey::mute,
       {ctrlAltM},
       "test.conf:2: unknown setting 'frobnicate' in [hotkeys] (help, fullscreen, scaling, "
       "contrast, mute, volume-up, volume-down, screenshot, clip, pause, quit, frame-advance, "
       "slow-motion, fast-forward, timer, input-display, ghost, rewind, save, load, slot-1, "
       "slot-2, slot-3, slot-4, take-over, go-on); ignored"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    const DesktopSettings got = Parse(std::string(c.lines) + "\n", &warnings);
    // Just the hotkey named in the case is looked at. For the unknown name "frobnicate" that is
    // mute, to show that the F5 on that line did not land anywhere it should not.
    EXPECT_EQ(got.hotkeys.KeysOf(c.hotkey), c.keys) << c.lines;
    const std::vector<std::string> want =
        *c.warning ? std::vector<std::string>{c.warning} : std::vector<std::string>{};
    EXPECT_EQ(warnings, want) << c.lines;
  }
}

TEST(Settings, EveryKeyWithANameIsWrittenAsItIsRead) {
  int named = 0;
  for (uint16_t usage = 0; usage < 256; ++usage) {
    const std::string name = KeyNameOf(usage);
    if (name.empty()) continue;
    ++named;
    // If two usages shared a name, reading it could give back only one of them, so this also
    // proves the names distinct.
    EXPECT_EQ(KeyUsageOf(name), usage) << name;
  }
  // The total is 63. Without it the loop would pass even if no usage had a name, and a newly named
  // key has to be added to this sum.
  EXPECT_EQ(named, 26 + 10 + 12 + 15);  // letters, digits, F1 to F12, the named keys
}

TEST(Settings, TheCommandLineOverridesTheFile) {
  std::vector<std::string> warnings;
  const DesktopSettings file =
      Parse("[desktop]\nscale = 3\nvolume = 40\nmute = yes\nscreenshot-folder = /a\n", &warnings);
  DesktopOverrides commandLine;
  commandLine.volumePct = 70;
  // An override that says no still counts as given: it beats the file's yes here, while the empty
  // DesktopOverrides at the end leaves mute as the file has it.
  commandLine.mute = false;
  commandLine.fullscreen = true;
  // Starting from the file's settings means that scale 3 and the folder /a, which the command line
  // does not mention, have to come through unchanged.
  DesktopSettings want = file;
  want.volumePct = 70;
  want.mute = false;
  want.fullscreen = true;
  EXPECT_EQ(ApplyOverrides(file, commandLine), want);
  EXPECT_EQ(ApplyOverrides(file, DesktopOverrides{}), file);
}

TEST(Settings, WrittenThenReadBack) {
  DesktopSettings settings;
  settings.scale = 2;
  settings.volumePct = 0;
  settings.rawSpeaker = true;
  // The value has spaces and a semicolon in it, and a semicolon can also start a comment after a
  // value, as in "volume = 40 ; not too loud". The folder must come back whole all the same.
  settings.screenshotFolder = "/home/p/My Shots; 2026";
  settings.keys.fire = Letter('f');
  settings.keys.escape = usb::backspace;
  settings.timer = true;
  settings.ghost = true;
  settings.goOn = GoOnWithRuns::no;
  settings.scaling = ScalingChoice::fit;
  settings.latchKeys = true;
  // A hotkey without keys has to be written as such. If its line were left out, reading the file
  // would give it the default keys again.
  settings.hotkeys.Set(HostHotkey::pause, {});
  settings.hotkeys.Set(HostHotkey::mute,
                       {{.usage = usb::pause, .shift = true}, {.usage = usb::f12}});
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / "orbfield-settings-test" / "orbfield";
  // After this neither of the two nested folders exists, so the write below has to create both,
  // and nothing from an earlier run can be read by mistake.
  std::filesystem::remove_all(folder.parent_path());
  const std::string path = (folder / "orbfield.conf").string();
  std::string error;
  ASSERT_TRUE(WriteSettingsFile(path, settings, &error)) << error;
  std::vector<std::string> warnings;
  EXPECT_EQ(ReadSettingsFile(path, &warnings), settings);
  EXPECT_TRUE(warnings.empty());
  // The defaults too, and every setting has its comment line just above it.
  ASSERT_TRUE(WriteSettingsFile(path, DesktopSettings{}, &error)) << error;
  EXPECT_EQ(ReadSettingsFile(path, &warnings), DesktopSettings{});
  std::ifstream in(path);
  std::string line, previous;
  int settingLines = 0;
  while (std::getline(in, line)) {
    // What is neither blank, a comment nor a section header counts as a setting. The test for an
    // empty line comes first because the others look at the first character.
    if (!line.empty() && line[0] != '#' && line[0] != '[') {
      ++settingLines;
      // A search backwards from position 0 can match only at the start, so this asks whether the
      // line above begins with "# ".
      EXPECT_EQ(previous.rfind("# ", 0), 0u) << line;
    }
    previous = line;
  }
  // The 23 are the 17 names of [desktop] and the 6 of [keys]; the hotkeys add one line for each
  // row of their table. A new setting in the first two sections raises the number, a new hotkey
  // does not.
  EXPECT_EQ(settingLines, 23 + static_cast<int>(HotkeyTable().size()));
  in.close();  // Windows removes no file that is still open
  // Counts the entries of the folder. A temporary file left behind by either write would make it
  // 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            1)
      << "only the file itself is left in its folder";
  std::filesystem::remove_all(folder.parent_path());
}

TEST(Settings, AFileThatCannotBeReadGivesOneWarningAndTheDefaults) {
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / "orbfield-settings-folder.conf";
  // A folder in the file's place cannot be read as a file even by root, whom a file without read
  // permission would not stop.
  std::filesystem::create_directories(folder);
  std::vector<std::string> warnings;
  EXPECT_EQ(ReadSettingsFile(folder.string(), &warnings), DesktopSettings{});
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], folder.string() + ": cannot read: Is a directory; using the defaults");
  std::filesystem::remove_all(folder);
}

TEST(Settings, OnlyWhatChangedInTheWindowIsKeptAtExit) {
  // Started with --volume 20 and --scale 3; in the window the sound was muted and the scale
  // went back to 3 after a detour, so only mute changed.
  const WindowSettings atStart{.scale = 3, .fullscreen = false, .volumePct = 20, .mute = false};
  // The comparison is with the window's own start, not with the file, so the 20 that came from the
  // command line is the same at both ends and is not saved.
  const WindowSettings atEnd{.scale = 3, .fullscreen = false, .volumePct = 20, .mute = true};
  EXPECT_EQ(ChangedInWindow(atStart, atEnd), (std::vector<SettingChange>{{"mute", "yes"}}));
  EXPECT_TRUE(ChangedInWindow(atStart, atStart).empty());
  // Scale 0 is how automatic scaling is held here. It has to be written as "auto", since the
  // file's parser refuses "scale = 0". The list is compared in order: scale, fullscreen, volume.
  const WindowSettings louder{.scale = 0, .fullscreen = true, .volumePct = 30, .mute = false};
  EXPECT_EQ(
      ChangedInWindow(atStart, louder),
      (std::vector<SettingChange>{{"scale", "auto"}, {"fullscreen", "yes"}, {"volume", "30"}}));
  // The timer and the input display turned on by their hotkeys, the ghost on and off again;
  // the picture fitted and in high contrast.
  WindowSettings shown = atStart;
  shown.timer = shown.inputDisplay = true;
  EXPECT_EQ(ChangedInWindow(atStart, shown),
            (std::vector<SettingChange>{{"timer", "yes"}, {"input-display", "yes"}}));
  // The fields not named take their defaults, which have to agree with the start values, or more
  // than two changes would be listed.
  const WindowSettings sharper{
      .scale = 3, .scaling = ScalingChoice::fit, .highContrast = true, .volumePct = 20};
  EXPECT_EQ(ChangedInWindow(atStart, sharper),
            (std::vector<SettingChange>{{"scaling", "fit"}, {"high-contrast", "yes"}}));
}

// A change goes into the file as it stands: the lines of that setting in [desktop] take the new
// value, and nothing else moves.
TEST(Settings, AChangeIsMadeInTheFileAsItStands) {
  const std::vector<SettingChange> mute{{"mute", "yes"}};
  struct Row {
    const char* name;
    std::string text;
    std::vector<SettingChange> changes;
    std::string want;
  };
  // A changed line is written anew as "name = value", so the indent, the capitals and the colon of
  // "  MUTE: off" go, while untouched lines keep even their odd spelling. A setting not yet there
  // goes right after the last one of its section, before the blank line and the comment that lead
  // into [keys]. A last line without an end gets one before a new section follows. Added lines
  // take the file's own line ends, and of two changes one may replace a line while the other adds
  // one.
  const Row rows[] = {
      {"in place, comments kept",
       "# mine\n[desktop]\nvolume = 50 ; quiet\nmute = no\n\n[keys]\nup = W\n", mute,
       "# mine\n[desktop]\nvolume = 50 ; quiet\nmute = yes\n\n[keys]\nup = W\n"},
      {"any spelling of the line", "[Desktop]\n  MUTE: off\n", mute, "[Desktop]\nmute = yes\n"},
      {"every line of it", "[desktop]\nmute = no\n[desktop]\nmute = no\n", mute,
       "[desktop]\nmute = yes\n[desktop]\nmute = yes\n"},
      {"not there: added after the section's last setting",
       "[desktop]\nscale = 2\n\n# keys\n[keys]\nup = W\n", mute,
       "[desktop]\nscale = 2\nmute = yes\n\n# keys\n[keys]\nup = W\n"},
      {"no [desktop]: one made at the end", "[keys]\nup = W", mute,
       "[keys]\nup = W\n\n[desktop]\nmute = yes\n"},
      {"an empty file", "", mute, "[desktop]\nmute = yes\n"},
      {"the same name in [keys] is not it", "[keys]\nmute = no\n[desktop]\n", mute,
       "[keys]\nmute = no\n[desktop]\nmute = yes\n"},
      {"Windows line ends and a byte-order mark",
       "\xEF\xBB\xBF[desktop]\r\nvolume = 50\r\nmute = no\r\n",
       {{"mute", "yes"}, {"scale", "3"}},
       "\xEF\xBB\xBF[desktop]\r\nvolume = 50\r\nmute = yes\r\nscale = 3\r\n"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WithChanges(row.text, row.changes), row.want) << row.name;
  }
}

// Two windows open: B turns the volume down and quits, then A mutes and quits; a hand edit made
// meanwhile stays. Each window keeps what its own player changed, in the file as it is then.
TEST(Settings, TwoWindowsAndAHandEditEachKeepTheirOwnChanges) {
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / "orbfield-settings-two-windows";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "orbfield.conf").string();
  DesktopSettings first;
  first.volumePct = 100;
  std::string error;
  ASSERT_TRUE(WriteSettingsFile(path, first, &error)) << error;
  // Both windows start from this one state, and neither learns what the other saves.
  const WindowSettings atStart{.scale = 0, .fullscreen = false, .volumePct = 100, .mute = false};
  WindowSettings b = atStart;
  b.volumePct = 90;
  ASSERT_TRUE(SaveChangesToSettingsFile(path, ChangedInWindow(atStart, b), &error)) << error;
  { std::ofstream(path, std::ios::app) << "# the player's own note\n"; }
  WindowSettings a = atStart;
  a.mute = true;
  // Window A still holds the volume of 100 it started with. Its list has mute alone, so the 90
  // saved by B survives; writing all of A's settings would put 100 back.
  ASSERT_TRUE(SaveChangesToSettingsFile(path, ChangedInWindow(atStart, a), &error)) << error;
  std::vector<std::string> warnings;
  DesktopSettings want = first;
  want.volumePct = 90;
  want.mute = true;
  EXPECT_EQ(ReadSettingsFile(path, &warnings), want);
  EXPECT_TRUE(warnings.empty());
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  in.close();
  EXPECT_NE(text.str().find("# the player's own note\n"), std::string::npos) << text.str();

  // With no file any more, the changes make one with every setting.
  std::filesystem::remove(path);
  ASSERT_TRUE(SaveChangesToSettingsFile(path, ChangedInWindow(atStart, a), &error)) << error;
  // The 90 went with the removed file, so the volume is the default again and mute is the one
  // difference.
  DesktopSettings muted;
  muted.mute = true;
  EXPECT_EQ(ReadSettingsFile(path, &warnings), muted);
  std::filesystem::remove_all(folder);
}

#if !defined(_WIN32)
// A pipe in the settings file's place would hold the program up for ever, read or written.
TEST(Settings, APipeInTheFilesPlaceIsOneWarningAndNeverWaitedOn) {
  const std::filesystem::path fifo =
      std::filesystem::path(testing::TempDir()) / "orbfield-settings.fifo";
  // A pipe left by a broken-off run would make mkfifo fail, as it does not replace an existing
  // path.
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::vector<std::string> warnings;
  // Opening a pipe to read normally blocks until someone opens it to write, which nobody does
  // here. A plain open would therefore hang the test instead of failing it.
  EXPECT_EQ(ReadSettingsFile(fifo.string(), &warnings), DesktopSettings{});
  EXPECT_EQ(warnings,
            std::vector<std::string>{fifo.string() + ": cannot read: not a regular file (a pipe, a "
                                                     "socket or a device); using the defaults"});
  std::string error;
  EXPECT_FALSE(WriteSettingsFile(fifo.string(), DesktopSettings{}, &error));
  EXPECT_EQ(error, fifo.string() +
                       ": cannot write: not a regular file (a pipe, a socket or a "
                       "device)");
  EXPECT_FALSE(SaveChangesToSettingsFile(fifo.string(), {{"mute", "yes"}}, &error));
  // The refused writes must also leave the pipe itself in place. Moving a finished file over the
  // path would not block, but would replace the pipe.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  std::filesystem::remove(fifo);
}
#endif

// Both ends belong to the range, and these are the limits the warnings quote. Automatic scaling is
// no number to the player, so the 0 that stands for it inside the program lies outside the scale's
// range.
TEST(Settings, RangesAreTheCommandLines) {
  EXPECT_TRUE(scaleRange.Holds(1) && scaleRange.Holds(16));
  EXPECT_FALSE(scaleRange.Holds(0) || scaleRange.Holds(17));
  EXPECT_TRUE(volumeRange.Holds(0) && volumeRange.Holds(100));
  EXPECT_FALSE(volumeRange.Holds(-1) || volumeRange.Holds(101));
}

}  // namespace
