// SPDX-License-Identifier: GPL-2.0-or-later
// The command line: picks the host (desktop window, headless script, demo playback, timedemo)
// and hands it the session options. Every bad value is refused with one line and exit code 2.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/help_text.h"
#include "app/refusal.h"
#include "hosts/headless/headless.h"
#include "hosts/headless/script.h"
#include "hosts/headless/timedemo.h"
#include "hosts/headless/verify.h"
#include "session/demo.h"
#include "session/exit_codes.h"
#include "session/link.h"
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
      "", "InRange");
}

// A file name the option was given: an empty one would read as the option not given at all.
CLI::Validator FileName() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return text.empty() ? NotA(text, "a file name") : "";
      },
      "", "FileName");
}

// An instant of the run for --from and --to: a script's time ("1.5s", "250ms", "65536counts")
// or a number of seconds alone.
CLI::Validator RunInstant(int64_t* counts) {
  return CLI::Validator(
      [counts](std::string& text) -> std::string {
        std::string problem;
        const bool bare =
            !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
        if (ParseTime(bare ? text + "s" : text, counts, &problem)) return {};
        return Given(text) +
               " is not a time of the run (seconds, or as in a script: 1.5s, 250ms, 65536counts)";
      },
      "", "RunInstant");
}

}  // namespace

// The last catch: a fault of the program's own, before or after a run (a run catches its own and
// completes its files), is one line and the environment's exit code; the files being written
// are removed as the stack unwinds.
int main(int argc, char** argv) try {
  UseParentConsole();
  CLI::App app{"orbfield: fly a ship over a random nebula, shoot orbs for energy, win at 4000 KW.",
               "orbfield"};
  app.formatter(HelpFormatter());
  app.set_help_flag("-h,--help", "Print this help and end");
  app.set_version_flag("--version", std::string("orbfield ") + ORBFIELD_VERSION,
                       "Print the program's version and end");
  app.footer(HelpFooter());

  bool headless = false, json = false;
  std::string script, timedemo, verify, link;
  SessionOptions session;
  std::string speaker, screenshotFolder;
  int scale = 0, volume = 100;
  bool writeConfig = false;
  bool fullscreen = false, windowed = false, mute = false, pauseWhenInactive = false;
  bool noMessages = false, noSave = false, timer = false, inputDisplay = false, ghost = false;
  bool highContrast = false, latchKeys = false;
  std::string scaling;

  CLI::Option* headlessOption = app.add_flag(
      "--headless", headless, "Run with no window and no sound device, as fast as possible");
  app.add_flag("--quiet", session.quiet,
               "Headless: no line saying how a playback came out, unless it differed");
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
          ->check(FileName());
  CLI::Option* timedemoOption =
      app.add_option("--timedemo", timedemo,
                     "Play a demo back headless as fast as possible and print the speed")
          ->type_name("FILE")
          ->check(FileName())
          ->excludes(scriptOption, playbackOption, recordOption);
  CLI::Option* verifyOption =
      app.add_option("--verify", verify,
                     "Replay a demo (a file or a link) headless and print the verdict on its run")
          ->type_name("DEMO")
          ->check(FileName())
          ->excludes(scriptOption, playbackOption, recordOption, timedemoOption);
  app.add_flag("--json", json, "With --verify: the verdict as a JSON record")->needs(verifyOption);
  app.add_option("--link", link, "Print the link of a demo (a file or a link), and end")
      ->type_name("DEMO")
      ->check(FileName())
      ->excludes(scriptOption, playbackOption, recordOption, timedemoOption, verifyOption);
  app.add_option("--wav", session.wavFile, "Render the speaker into a WAV file")
      ->type_name("FILE")
      ->check(FileName());
  CLI::Option* videoOption =
      app.add_option("--video", session.clip.path,
                     "Headless: render the run into a clip, .mp4, .webm, .mkv (lossless) or .gif")
          ->type_name("FILE")
          ->check(FileName())
          ->needs(headlessOption)
          ->excludes(timedemoOption);
  app.add_option("--video-scale", session.clip.scale,
                 "The clip's picture is 640 x 480 times N (" + clipScaleRange.Text() +
                     ", default " + std::to_string(defaultClipScale) + ")")
      ->type_name("N")
      ->check(InRange(clipScaleRange))
      ->needs(videoOption);
  std::string fromText, toText;
  CLI::Option* fromOption =
      app.add_option("--from", fromText, "The clip starts at this emulated time (default 0)")
          ->type_name("T")
          ->check(RunInstant(&session.clip.fromCounts))
          ->needs(videoOption);
  CLI::Option* toOption =
      app.add_option("--to", toText,
                     "The clip, and the run, end at this emulated time (default: the run's end)")
          ->type_name("T")
          ->check(RunInstant(&session.clip.toCounts))
          ->needs(videoOption);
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
  CLI::Option* scalingOption =
      app.add_option("--scaling", scaling,
                     "Desktop: fit (as large as fits, drawn sharp), pixel-perfect (whole "
                     "multiples) or auto (fit in fullscreen, whole in a window; the default)")
          ->type_name("MODE")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                return text == "auto" || text == "fit" || text == "pixel-perfect"
                           ? ""
                           : NotA(text, "auto, fit or pixel-perfect");
              },
              "", "Scaling"));
  CLI::Option* contrastOption = app.add_flag(
      "--high-contrast", highContrast,
      "Desktop: the picture in greys from black to white, its shades far apart (screenshots "
      "and demos stay the game's)");
  CLI::Option* latchOption = app.add_flag(
      "--latch-keys", latchKeys, "Desktop: a tap of an arrow holds it down until the next tap");
  CLI::Option* speakerOption =
      app.add_option("--speaker", speaker,
                     "Desktop: raw (plain square wave) or small (small-speaker voice, default)")
          ->type_name("raw|small")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                return text == "raw" || text == "small" ? "" : NotA(text, "raw or small");
              },
              "", "Speaker"));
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
  CLI::Option* timerOption =
      app.add_flag("--timer", timer, "Desktop: show the run's time, the best run's and the splits");
  CLI::Option* inputDisplayOption =
      app.add_flag("--input-display", inputDisplay, "Desktop: show the game's keys held");
  CLI::Option* ghostOption =
      app.add_flag("--ghost", ghost, "Desktop: draw the best run's ship as an outline");
  CLI::Option* noSaveOption = app.add_flag(
      "--no-save", noSave, "Desktop: keep nothing the hotkeys or a resize changed in the window");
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

  if (videoOption->count()) {
    if (toOption->count() && session.clip.toCounts <= session.clip.fromCounts) {
      std::fprintf(stderr, "orbfield: --to: %s is not after --from %s\n", toText.c_str(),
                   fromOption->count() ? fromText.c_str() : "0");
      return exitUsage;
    }
    if (const std::string refusal = ClipRefusal(session.clip.path); !refusal.empty()) {
      std::fprintf(stderr, "orbfield: %s\n", refusal.c_str());
      return exitUsage;
    }
  }

#ifdef ORBFIELD_HAVE_DESKTOP
  // Only what the command line gave goes over the settings file.
  DesktopOverrides desktop;
  if (scaleOption->count()) desktop.scale = scale;
  if (fullscreenOption->count()) desktop.fullscreen = true;
  if (windowedOption->count()) desktop.fullscreen = false;
  if (scalingOption->count()) desktop.scaling = ScalingNamed(scaling);
  if (contrastOption->count()) desktop.highContrast = true;
  if (latchOption->count()) desktop.latchKeys = true;
  if (speakerOption->count()) desktop.rawSpeaker = speaker == "raw";
  if (volumeOption->count()) desktop.volumePct = volume;
  if (muteOption->count()) desktop.mute = true;
  if (pauseOption->count()) desktop.pauseWhenInactive = true;
  if (noMessagesOption->count()) desktop.messages = false;
  if (folderOption->count()) desktop.screenshotFolder = screenshotFolder;
  if (noSaveOption->count()) desktop.saveAtExit = false;
  if (timerOption->count()) desktop.timer = true;
  if (inputDisplayOption->count()) desktop.inputDisplay = true;
  if (ghostOption->count()) desktop.ghost = true;
  if (writeConfig) return WriteDesktopSettings(desktop);
#endif

  std::vector<RunFile> files = SessionRunFiles(session);
  if (!script.empty()) files.push_back(RunFile{"--script", script, false});
  // A link names no file.
  for (const auto& [option, path] : {std::pair{"--timedemo", &timedemo}, {"--verify", &verify}}) {
    if (!path->empty() && !IsLinkText(*path)) files.push_back(RunFile{option, *path, false});
  }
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

  if (!link.empty()) return PrintLink(link);
  if (headless || !timedemo.empty() || !verify.empty()) {
    if (!timedemo.empty()) return RunTimedemo(timedemo, session);
    if (!verify.empty()) return RunVerify(verify, session, json);
    if (!script.empty()) return RunHeadless(script, session);
    return RunHeadlessPlayback(session);
  }
#ifdef ORBFIELD_HAVE_DESKTOP
  session.defaultStart = DefaultStart::localTime;
  session.maxTimeSeconds = 0;
  return RunDesktop(desktop, session);
#else
  for (const CLI::Option* desktopOnly :
       {scaleOption, fullscreenOption, windowedOption, scalingOption, contrastOption, latchOption,
        speakerOption, volumeOption, muteOption, pauseOption, noMessagesOption, folderOption,
        noSaveOption, timerOption, inputDisplayOption, ghostOption}) {
    static_cast<void>(desktopOnly);
  }
  std::fprintf(stderr, "orbfield: this build has no desktop window; run with --headless\n");
  return exitEnvironment;
#endif
} catch (const std::exception& e) {
  std::fprintf(stderr, "orbfield: stopped on an internal error (%s)\n", e.what());
  return exitEnvironment;
}
