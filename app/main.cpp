// The command line: picks the host (desktop window, headless script, demo playback, timedemo)
// and hands it the session options. Every bad value is refused with one line and exit code 2.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "devices/host.h"
#include "devices/machine.h"
#include "hosts/headless/headless.h"
#include "hosts/headless/timedemo.h"
#include "session/demo.h"
#include "session/session.h"
#ifdef ORBFIELD_HAVE_SDL
#include "hosts/sdl/desktop.h"
#include "session/exit_codes.h"
#endif

namespace {

constexpr double minSpeed = 0.01;
constexpr double maxSpeed = 1000;
constexpr int maxScale = 16;

int Refuse(const std::string& line) {
  std::fprintf(stderr, "orbfield: %s\n", line.c_str());
  return exitUsage;
}

std::string HelpFooter() {
  std::string footer =
      "\nWith no options the game opens in a window. A headless run starts its clock at 12:00:00\n"
      "unless --start-time says otherwise. Exit codes: 0 ok, 1 no display or a file that cannot\n"
      "be written, 2 a bad command line, script or demo, or a headless run that reached the\n"
      "safety limit, 3 a fatal error of the program, 4 a demo played back differently, 130 and\n"
      "143 a headless run stopped by SIGINT or SIGTERM.\n"
      "Scripts and demos: docs/scripting.md; options: docs/options.md.\n";
#ifdef ORBFIELD_HAVE_SDL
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
  std::string startTime;
  std::string speaker = "small";
  int scale = 0, volume = 100;
  bool fullscreen = false, mute = false, pauseWhenInactive = false;

  app.add_flag("--headless", headless,
               "Run with no window and no sound device, as fast as possible");
  app.add_option("--script", script, "Headless: the script of keys, screenshots, dumps and end")
      ->type_name("FILE");
  app.add_option("--start-time", startTime,
                 "Start the private clock at HH:MM:SS (default: local time; headless 12:00:00)")
      ->type_name("HH:MM:SS");
  app.add_option("--speed", session.speed,
                 "Speed of the emulated PC: 2 makes every service cost half (0.01 to 1000)")
      ->type_name("X");
  app.add_option("--trace", session.traceFile, "Write the trace of keys, clock sets and tones")
      ->type_name("FILE");
  app.add_option("--record", session.recordFile, "Record the run as a demo")->type_name("FILE");
  app.add_option("--playback", session.playbackFile, "Play a demo back and check it")
      ->type_name("FILE");
  app.add_option("--timedemo", timedemo,
                 "Play a demo back headless as fast as possible and print the speed")
      ->type_name("FILE");
  app.add_option("--wav", session.wavFile, "Render the speaker into a WAV file")->type_name("FILE");
  CLI::Option* scaleOption =
      app.add_option("--scale", scale,
                     "Desktop: window scale 1 to 16 (default: the largest that fits)")
          ->type_name("N");
  app.add_flag("--fullscreen", fullscreen, "Desktop: start in fullscreen");
  app.add_option("--speaker", speaker,
                 "Desktop: raw (plain square wave) or small (small-speaker voice, default)")
      ->type_name("raw|small");
  app.add_option("--volume", volume, "Desktop: volume 0 to 100 (default 100)")->type_name("N");
  app.add_flag("--mute", mute, "Desktop: no sound (the timing stays the same)");
  app.add_flag("--pause-when-inactive", pauseWhenInactive,
               "Desktop: pause while the window is not focused");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);
    return Refuse(std::string(e.what()) + " (see --help)");
  }

  if (app.count("--start-time") > 0) {
    session.startTime = ParseClockTime(startTime);
    if (!session.startTime) {
      return Refuse("--start-time must be HH:MM:SS from 00:00:00 to 23:59:59 (got '" + startTime +
                    "')");
    }
  }
  if (!(session.speed >= minSpeed && session.speed <= maxSpeed)) {
    char given[32];
    std::snprintf(given, sizeof given, "%g", session.speed);
    return Refuse("--speed must be between 0.01 and 1000 (got " + std::string(given) + ")");
  }
  if (scaleOption->count() > 0 && (scale < 1 || scale > maxScale)) {
    return Refuse("--scale must be between 1 and 16 (got " + std::to_string(scale) + ")");
  }
  if (volume < 0 || volume > 100) {
    return Refuse("--volume must be between 0 and 100 (got " + std::to_string(volume) + ")");
  }
  if (speaker != "raw" && speaker != "small") {
    return Refuse("--speaker must be raw or small (got '" + speaker + "')");
  }
  if (!session.recordFile.empty() && !session.playbackFile.empty()) {
    return Refuse("--record and --playback cannot be used together");
  }
  if (!script.empty() && !headless) return Refuse("--script needs --headless");
  if (!timedemo.empty()) {
    if (!script.empty() || !session.playbackFile.empty() || !session.recordFile.empty()) {
      return Refuse("--timedemo cannot be used with --script, --playback or --record");
    }
  }

  if (headless || !timedemo.empty()) {
    if (!timedemo.empty()) return RunTimedemo(timedemo, session);
    if (!script.empty()) return RunHeadless(script, session);
    return RunHeadlessPlayback(session);
  }
#ifdef ORBFIELD_HAVE_SDL
  session.defaultStart = DefaultStart::localTime;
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
