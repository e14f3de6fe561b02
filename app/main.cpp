// The command line: picks the host (desktop window, headless script, demo playback, timedemo)
// and hands it the session options. Every bad value is refused with one line and exit code 2.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <type_traits>

#include "hosts/headless/headless.h"
#include "hosts/headless/timedemo.h"
#include "session/exit_codes.h"
#include "session/session.h"
#include "session/settings.h"
#include "session/text_file.h"
#ifdef ORBFIELD_HAVE_DESKTOP
#include "hosts/sdl/desktop.h"
#endif

namespace {

// The one wording of a refused command line: "orbfield: what is wrong (see --help)". CLI11's
// own messages are put in the same words as the checks below give.
int Refuse(const CLI::ParseError& error) {
  std::string what = error.what();
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    // "--speed: must be ..." names the option as the subject.
    what = std::regex_replace(what, std::regex("^(-[-a-z]+): "), "$1 ");
  } else if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr) {
    what = std::regex_replace(what, std::regex("^(\\S+) excludes (\\S+)$"),
                              "$1 and $2 cannot be used together");
  } else if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr) {
    what = std::regex_replace(what, std::regex("^(\\S+) requires (\\S+)$"), "$1 needs $2");
  }
  std::fprintf(stderr, "orbfield: %s (see --help)\n", what.c_str());
  return exitUsage;
}

// A value inside `range`; the message names what was given. NaN is refused, which CLI::Range
// would let through.
template <typename T>
CLI::Validator InRange(const SettingRange<T>& range) {
  return CLI::Validator(
      [range](std::string& text) -> std::string {
        T value{};
        const bool number = CLI::detail::lexical_cast(text, value);
        if (number && range.Holds(value)) return {};
        const char* kind = number ? "" : std::is_integral_v<T> ? "a whole number " : "a number ";
        return "must be " + std::string(kind) + "between " + range.Text(" and ") + " (got " +
               (number ? range.Number(value) : text) + ")";
      },
      range.Text(), "InRange");
}

// A file name the option was given: an empty one would read as the option not given at all.
CLI::Validator FileName() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return text.empty() ? "was given an empty file name" : "";
      },
      "FILE", "FileName");
}

std::string HelpFooter() {
  std::string footer =
      "\nWith no options the game opens in a window. A headless run starts its clock at 12:00:00\n"
      "unless --start-time says otherwise. Exit codes: 0 ok, 1 no display or a file that cannot\n"
      "be written, 2 a bad command line, script or demo, or a headless run that reached the\n"
      "safety limit, 3 a fatal error of the program, 4 a demo played back differently, 129, 130\n"
      "and 143 a headless run stopped by SIGHUP, SIGINT or SIGTERM.\n"
      "Scripts and demos: docs/scripting.md; options: docs/options.md.\n";
#ifdef ORBFIELD_HAVE_DESKTOP
  footer += "\nDesktop hotkeys:\n";
  footer += DesktopHotkeysHelp();
#endif
  return footer;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"orbfield: fly a ship over a random nebula, shoot orbs for energy, win at 4000 KW."};
  app.set_version_flag("--version", std::string("orbfield ") + ORBFIELD_VERSION);
  app.footer(HelpFooter());

  bool headless = false;
  std::string script, timedemo;
  SessionOptions session;
  std::string speaker = "small";
  int scale = 0, volume = 100;
  bool fullscreen = false, mute = false, pauseWhenInactive = false;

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
                 "--start-time", "must be HH:MM:SS from 00:00:00 to 23:59:59 (got '" + text + "')");
           }
         },
         "Start the private clock at HH:MM:SS (default: local time; headless 12:00:00)")
      ->type_name("HH:MM:SS");
  app.add_option(
         "--speed", session.speed,
         "Speed of the emulated PC: 2 makes every service cost half (" + speedRange.Text() + ")")
      ->type_name("X")
      ->check(InRange(speedRange));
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
      ->check(InRange(maxTimeRange));
  app.add_option("--scale", scale,
                 "Desktop: window scale " + scaleRange.Text() + " (default: the largest that fits)")
      ->type_name("N")
      ->check(InRange(scaleRange));
  app.add_flag("--fullscreen", fullscreen, "Desktop: start in fullscreen");
  app.add_option("--speaker", speaker,
                 "Desktop: raw (plain square wave) or small (small-speaker voice, default)")
      ->type_name("raw|small")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return text == "raw" || text == "small" ? ""
                                                    : "must be raw or small (got '" + text + "')";
          },
          "raw|small", "Speaker"));
  app.add_option("--volume", volume, "Desktop: volume " + volumeRange.Text() + " (default 100)")
      ->type_name("N")
      ->check(InRange(volumeRange));
  app.add_flag("--mute", mute, "Desktop: no sound (the timing stays the same)");
  app.add_flag("--pause-when-inactive", pauseWhenInactive,
               "Desktop: pause while the window is not focused");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return Refuse(e);
  }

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
  DesktopOptions desktop;
  desktop.scale = scale;
  desktop.fullscreen = fullscreen;
  desktop.rawSpeaker = speaker == "raw";
  desktop.volumePct = volume;
  desktop.mute = mute;
  desktop.pauseWhenInactive = pauseWhenInactive;
  return RunDesktop(desktop, session);
#else
  std::fprintf(stderr, "orbfield: this build has no desktop window; run with --headless\n");
  return exitEnvironment;
#endif
}
