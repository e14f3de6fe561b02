// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's settings that stay from one run to the next: a small INI file the player may
// edit, the command line over it, and the ranges both of them accept. Pure apart from reading
// and writing the file: no SDL type appears, and nothing here reaches a headless run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/display/fit.h"
#include "session/input/hotkeys.h"
#include "session/input/key_bindings.h"
#include "session/settings.h"

// The volume hotkeys' step.
inline constexpr int volumeStepPct = 10;
// How much of the run a saved clip keeps, in seconds: at most ten minutes, which the second
// run renders in under a minute.
inline constexpr SettingRange<int> clipSecondsRange{1, 600};
// The speaker voices by their option names: "small" (the default) and "raw".
inline constexpr std::string_view speakerSmall = "small";
inline constexpr std::string_view speakerRaw = "raw";

// The run left at exit during a game: kept and offered on the next start's title menu (the
// default: a new start is the game's own fresh one unless the player asks), kept and gone on
// with at once, or neither kept nor offered.
enum class GoOnWithRuns : uint8_t { ask, always, no };
// How the picture fills the window (fit.h): "auto" fits it to the screen in fullscreen and keeps
// it whole multiples in a window.
enum class ScalingChoice : uint8_t { automatic, fit, pixelPerfect };
// The scaling that `choice` gives in fullscreen or in a window.
constexpr Scaling ScalingIn(ScalingChoice choice, bool fullscreen) {
  if (choice == ScalingChoice::automatic) return fullscreen ? Scaling::fit : Scaling::pixelPerfect;
  return choice == ScalingChoice::fit ? Scaling::fit : Scaling::pixelPerfect;
}

struct DesktopSettings {
  int scale = 0;  // 0: the largest whole scale that fits the display
  bool fullscreen = false;
  ScalingChoice scaling = ScalingChoice::automatic;
  bool highContrast = false;  // the high-contrast colours (contrast.h), only in the window
  bool latchKeys = false;     // a tap of an arrow holds it down until the next (held_keys.h)
  int volumePct = 100;
  bool mute = false;
  bool rawSpeaker = false;  // the plain square wave instead of the small-speaker voice
  bool pauseWhenInactive = false;
  bool messages = true;          // the short lines drawn over the picture after a hotkey
  std::string screenshotFolder;  // empty: the pictures folder (ScreenshotFolder in folders.h)
  int clipSeconds = 30;          // the clip hotkey's: the last seconds of the run
  bool timer = false;            // the run's time over the picture
  bool inputDisplay = false;     // the game's keys held, over the picture
  bool ghost = false;            // the best run's ship as an outline over the picture
  bool saveAtExit = true;        // keep what the hotkeys and a resize changed in the window
  GoOnWithRuns goOn = GoOnWithRuns::ask;
  KeyBindings keys;
  HotkeyBindings hotkeys;
  bool operator==(const DesktopSettings&) const = default;
};

// What the command line gave; an empty member was not given and leaves the file's value.
struct DesktopOverrides {
  std::optional<int> scale;
  std::optional<bool> fullscreen;
  std::optional<ScalingChoice> scaling;
  std::optional<bool> highContrast;
  std::optional<bool> latchKeys;
  std::optional<int> volumePct;
  std::optional<bool> mute;
  std::optional<bool> rawSpeaker;
  std::optional<bool> pauseWhenInactive;
  std::optional<bool> messages;
  std::optional<std::string> screenshotFolder;
  std::optional<bool> saveAtExit;
  std::optional<bool> timer;
  std::optional<bool> inputDisplay;
  std::optional<bool> ghost;
};

// "auto", "fit" or "pixel-perfect", as the file and the command line write them.
const char* ScalingName(ScalingChoice choice);
std::optional<ScalingChoice> ScalingNamed(std::string_view name);

// The settings of the file with the command line's values over them.
DesktopSettings ApplyOverrides(DesktopSettings settings, const DesktopOverrides& commandLine);

// The settings read from a file's text. Each line that cannot be used adds one warning,
// "NAME:LINE: what was expected", and leaves its setting at the default; `name` is the file's
// path as the warnings give it. A key that two game keys, two hotkeys or a game key and a
// hotkey share is one warning, saying what each of them is left with.
DesktopSettings ParseSettings(std::string_view text, const std::string& name,
                              std::vector<std::string>* warnings);

// Reads the settings file at `path`. A file that does not exist gives the defaults silently; one
// that cannot be read, or is not a regular file (a pipe, which would hold the program up until
// something wrote into it, or a device), gives the defaults and one warning "PATH: cannot
// read: why".
DesktopSettings ReadSettingsFile(const std::string& path, std::vector<std::string>* warnings);

// The file's text for these settings: every setting, each after a comment line saying what it
// takes. ParseSettings reads it back to the same settings.
std::string FormatSettings(const DesktopSettings& settings);

// Writes the file under a temporary name and renames it into place, creating its folder when
// needed; a file that is there keeps its permissions. On failure (a pipe or a device in its
// place among them) returns false with `error` as "PATH: cannot write: why".
bool WriteSettingsFile(const std::string& path, const DesktopSettings& settings,
                       std::string* error);

// What the window's own changes are, as they stand at the start and at the end of a run.
struct WindowSettings {
  int scale = 0;
  bool fullscreen = false;
  ScalingChoice scaling = ScalingChoice::automatic;
  bool highContrast = false;
  int volumePct = 100;
  bool mute = false;
  bool timer = false;
  bool inputDisplay = false;
  bool ghost = false;
  bool operator==(const WindowSettings&) const = default;
};

// A setting of [desktop] by its name in the file, with its value as the file writes it.
struct SettingChange {
  std::string name;
  std::string value;
  bool operator==(const SettingChange&) const = default;
};

// The window's settings the player changed during the run (each that differs between `atStart`
// and `atEnd`), with their end values. A value only given on the command line is not among
// them; the caller saves only when the settings in effect say saveAtExit.
std::vector<SettingChange> ChangedInWindow(const WindowSettings& atStart,
                                           const WindowSettings& atEnd);

// The settings file's `text` with `changes` made in [desktop]: each line that sets one of them
// takes its new value, and one that no line sets is added to the section (which is made at the
// end where the file has none). Every other byte stays: the comments, the order, the line ends
// and what another window or the player's own hand put there meanwhile.
std::string WithChanges(std::string_view text, const std::vector<SettingChange>& changes);

// Makes `changes` in the settings file as it is on disk now, not as it was read at the start:
// two windows each keep what their player changed, and a hand edit made while a window runs
// stays. A file not there is written afresh with every setting, even with no change (so the
// next run is not a first run); one that cannot be read is left
// as it is. On failure returns false with `error` as "PATH: cannot read|write: why".
bool SaveChangesToSettingsFile(const std::string& path, const std::vector<SettingChange>& changes,
                               std::string* error);
