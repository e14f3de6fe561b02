// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: picks the host (desktop window, headless script, demo playback, timedemo)
// and hands it the session options. Every bad value is refused with one line and exit code 2.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/refusal.h"
#include "hosts/headless/headless.h"
#include "hosts/headless/timedemo.h"
#include "session/exit_codes.h"
#include "session/platform/os.h"
#include "session/session.h"
#include "session/settings.h"
#include "session/text_file.h"
#ifdef ORBFIELD_HAVE_DESKTOP
#include "hosts/sdl/desktop.h"
#endif

namespace {

// A value inside `range`, written in decimal: the option library would take "0x10" as 16 and
// "010" as 8. The text is handed on in a form it reads back as exactly the same number. NaN
// is refused, which CLI::Range would let through.
template <typename T>
CLI::Validator InRange(const SettingRange<T>& range) {
  return CLI::Validator(
      [range](std::string& text) -> std::string {
        T value{};
        bool read = false;
        if constexpr (std::is_integral_v<T>) {
          read = ReadInteger(text, &value);
        } else {
          read = ReadDecimal(text, &value);
        }
        if (!read || !range.Holds(value)) return NotInRange(text, range);
        if constexpr (std::is_integral_v<T>) {
          text = std::to_string(value);
        } else {
          char exact[32];
          std::snprintf(exact, sizeof exact, "%.17g", value);
          text = exact;
        }
        return {};
      },
      range.Text(), "InRange");
}

// A file name the option was given: an empty one would read as the option not given at all.
CLI::Validator FileName() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return text.empty() ? NotA(text, "a file name") : "";
      },
      "FILE", "FileName");
}

std::string HelpFooter() {
  std::string footer =
      "\nThe game: on the title menu Up and Down choose Play Game or Exit, the space bar takes "
      "it.\n"
      "In a game the Left and Right arrows turn the ship, Up and Down thrust forward and back,\n"
      "the space bar fires and Escape ends the game at once. A gamepad: the D-pad or the left\n"
      "stick, A to fire, Start for Escape. The keys can be moved in the settings file.\n"
      "\nWith no options the game opens in a window. A headless run starts its clock at 12:00:00\n"
      "unless --start-time says otherwise. Exit codes: 0 ok, 1 no display or a file that cannot\n"
      "be written, 2 a bad command line, script or demo, or a headless run that reached the\n"
      "safety limit, 3 a fatal error of the program, 4 a demo played back differently, 129, 130\n"
      "and 143 a headless run stopped by SIGHUP, SIGINT or SIGTERM.\n"
      "Scripts and demos: docs/scripting.md; options: docs/options.md.\n";
#ifdef ORBFIELD_HAVE_DESKTOP
  footer += "\nDesktop hotkeys (the game never sees them):\n";
  footer += DesktopHotkeysHelp();
  footer += "\nThe desktop settings file: " + SettingsFileHelp() + "\n";
#endif
  return footer;
}

}  // namespace

// The last catch: a fault of the program's own, before or after a run (a run catches its own and
// completes its files), is one line and the environment's exit code; the files being written
// are removed as the stack unwinds.
int main(int argc, char** argv) try {
  UseParentConsole();
  CLI::App app{"orbfield: fly a ship over a random nebula, shoot orbs for energy, win at 4000 KW."};
  app.set_version_flag("--version", std::string("orbfield ") + ORBFIELD_VERSION);
  app.footer(HelpFooter());

  bool headless = false;
  std::string script, timedemo;
  SessionOptions session;
  std::string speaker, screenshotFolder;
  int scale = 0, volume = 100;
  bool writeConfig = false;
  bool fullscreen = false, windowed = false, mute = false, pauseWhenInactive = false;
  bool noMessages = false, noSave = false;

  CLI::Option* headlessOption = app.add_flag(
      "--headless", headless, "Run with no window and no sound device, as fast as possible");
  CLI::Option* scriptOption =
      app.add_option("--script", script, "Headless: the script of keys, screenshots, dumps and end")
          ->type_name("FILE")
          ->check(FileName())
          ->needs(headlessOption);
  app.add_option_function<std::string>(
         "--start-time",
         [&](const std::string& text) {
           session.startTime = ParseClockTime(text);
           if (!session.startTime) {
             throw CLI::ValidationError(
                 "--start-time", NotA(text, "a time of day HH:MM:SS from 00:00:00 to 23:59:59"));
           }
         },
         "Start the private clock at HH:MM:SS (default: local time; headless 12:00:00)")
      ->type_name("HH:MM:SS");
  app.add_option(
         "--speed", session.speed,
         "Speed of the emulated PC: 2 makes every service cost half (" + speedRange.Text() + ")")
      ->type_name("X")
      ->transform(InRange(speedRange));
  app.add_option("--trace", session.traceFile, "Write the trace of keys, clock sets and tones")
      ->type_name("FILE")
      ->check(FileName());
  CLI::Option* recordOption =
      app.add_option("--record", session.recordFile, "Record the run as a demo")
          ->type_name("FILE")
          ->check(FileName());
  CLI::Option* playbackOption =
      app.add_option("--playback", session.playbackFile, "Play a demo back and check it")
          ->type_name("FILE")
          ->check(FileName())
          ->excludes(recordOption);
  app.add_option("--timedemo", timedemo,
                 "Play a demo back headless as fast as possible and print the speed")
      ->type_name("FILE")
      ->check(FileName())
      ->excludes(scriptOption, playbackOption, recordOption);
  app.add_option("--wav", session.wavFile, "Render the speaker into a WAV file")
      ->type_name("FILE")
      ->check(FileName());
  app.add_option(
         "--max-time", session.maxTimeSeconds,
         "Headless: stop the run at this emulated time in seconds, whatever its end says (" +
             maxTimeRange.Text() + ", default " + std::to_string(defaultMaxTimeSeconds) + ")")
      ->type_name("S")
      ->transform(InRange(maxTimeRange));
  CLI::Option* scaleOption = app.add_option("--scale", scale,
                                            "Desktop: window scale " + scaleRange.Text() +
                                                " (default: the largest that fits the display)")
                                 ->type_name("N")
                                 ->transform(InRange(scaleRange));
  CLI::Option* fullscreenOption =
      app.add_flag("--fullscreen", fullscreen, "Desktop: start in fullscreen");
  CLI::Option* windowedOption =
      app.add_flag("--windowed", windowed, "Desktop: start in a window, whatever the settings say")
          ->excludes(fullscreenOption);
  CLI::Option* speakerOption =
      app.add_option("--speaker", speaker,
                     "Desktop: raw (plain square wave) or small (small-speaker voice, default)")
          ->type_name("raw|small")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                return text == "raw" || text == "small" ? "" : NotA(text, "raw or small");
              },
              "raw|small", "Speaker"));
  CLI::Option* volumeOption =
      app.add_option("--volume", volume, "Desktop: volume " + volumeRange.Text() + " (default 100)")
          ->type_name("N")
          ->transform(InRange(volumeRange));
  CLI::Option* muteOption =
      app.add_flag("--mute", mute, "Desktop: no sound (the timing stays the same)");
  CLI::Option* pauseOption = app.add_flag("--pause-when-inactive", pauseWhenInactive,
                                          "Desktop: pause while the window is not focused");
  CLI::Option* noMessagesOption = app.add_flag(
      "--no-messages", noMessages, "Desktop: no messages over the picture after a hotkey");
  CLI::Option* folderOption =
      app.add_option("--screenshot-folder", screenshotFolder,
#if defined(_WIN32)
                     "Desktop: where screenshots go (default: Pictures\\orbfield)")
#else
                     "Desktop: where screenshots go (default: ~/Pictures/orbfield)")
#endif
          ->type_name("DIR");
  CLI::Option* noSaveOption =
      app.add_flag("--no-save", noSave,
                   "Desktop: keep no scale, fullscreen, volume or mute changed in the window");
  app.add_flag("--write-config", writeConfig,
               "Write the desktop settings in effect to the settings file, and end");

  const std::vector<std::string> arguments = CommandLineArguments(argc, argv);
  std::vector<const char*> argumentTexts;
  for (const std::string& argument : arguments)
    argumentTexts.push_back(argument.c_str());
  try {
    app.parse(static_cast<int>(argumentTexts.size()), argumentTexts.data());
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return Refuse(e);
  }

#ifdef ORBFIELD_HAVE_DESKTOP
  // Only what the command line gave goes over the settings file.
  DesktopOverrides desktop;
  if (scaleOption->count()) desktop.scale = scale;
  if (fullscreenOption->count()) desktop.fullscreen = true;
  if (windowedOption->count()) desktop.fullscreen = false;
  if (speakerOption->count()) desktop.rawSpeaker = speaker == "raw";
  if (volumeOption->count()) desktop.volumePct = volume;
  if (muteOption->count()) desktop.mute = true;
  if (pauseOption->count()) desktop.pauseWhenInactive = true;
  if (noMessagesOption->count()) desktop.messages = false;
  if (folderOption->count()) desktop.screenshotFolder = screenshotFolder;
  if (noSaveOption->count()) desktop.saveAtExit = false;
  if (writeConfig) return WriteDesktopSettings(desktop);
#endif

  std::vector<RunFile> files = SessionRunFiles(session);
  if (!script.empty()) files.push_back(RunFile{"--script", script, false});
  if (!timedemo.empty()) files.push_back(RunFile{"--timedemo", timedemo, false});
  std::string error;
  if (!CheckRunFiles(files, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitUsage;
  }
#ifdef SIGPIPE
  // A reader that went away (`| head`) makes the next write fail, reported as any write error
  // is, with the files completed or removed; the signal would end the process mid-write.
  std::signal(SIGPIPE, SIG_IGN);
#endif

  if (headless || !timedemo.empty()) {
    if (!timedemo.empty()) return RunTimedemo(timedemo, session);
    if (!script.empty()) return RunHeadless(script, session);
    return RunHeadlessPlayback(session);
  }
#ifdef ORBFIELD_HAVE_DESKTOP
  session.defaultStart = DefaultStart::localTime;
  session.maxTimeSeconds = 0;
  return RunDesktop(desktop, session);
#else
  for (const CLI::Option* desktopOnly :
       {scaleOption, fullscreenOption, windowedOption, speakerOption, volumeOption, muteOption,
        pauseOption, noMessagesOption, folderOption, noSaveOption}) {
    static_cast<void>(desktopOnly);
  }
  std::fprintf(stderr, "orbfield: this build has no desktop window; run with --headless\n");
  return exitEnvironment;
#endif
} catch (const std::exception& e) {
  std::fprintf(stderr, "orbfield: stopped on an internal error (%s)\n", e.what());
  return exitEnvironment;
}
