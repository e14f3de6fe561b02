// SPDX-License-Identifier: GPL-2.0-or-later
// Running the program on the emulated machine: the part every host shares. A host supplies the
// sync-point behaviour (present, input, pacing); the session adds what the options ask for
// around it (trace, demo record or playback, WAV capture, a clip) and runs GameMain to its end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/host.h"
#include "session/capture/clip.h"
#include "session/capture/output_file.h"
#include "session/demo.h"
#include "session/settings.h"
#include "session/text_file.h"

class RunWatch;
class TimeTravel;

// Where the private clock starts when neither the command line nor a demo says: a headless run
// is the same on every machine, a window shows the time of day.
enum class DefaultStart : uint8_t { noon, localTime };

// How a playback came out, for the host to tell the player and for a verdict.
struct PlaybackReport {
  enum class Outcome : uint8_t {
    none,      // no playback, or one that could not start
    matched,   // to the recorded end, every checkpoint and the end as recorded
    differed,  // stopped at the first difference
    stopped,   // the host stopped it first (a script's end, a closed window, a take-over)
  };
  Outcome outcome = Outcome::none;
  bool started = false;  // the demo was read and the run began
  std::string file;      // as the options name it
  std::string line;      // the line on stderr that said where it differed
  // "" when everything matched; else what that line says after "playback differs: "
  // ("checkpoint 6 (frame 360, 6.000 s): screen, ship", "at the end: ...").
  std::string difference;
  size_t checkpointsMatched = 0;
  size_t checkpoints = 0;  // the recording's
};

// The options as the command line accepted them: it refuses --record with --playback.
struct SessionOptions {
  std::optional<ClockTime> startTime;  // --start-time
  DefaultStart defaultStart = DefaultStart::noon;
  double speed = 1.0;        // cost scale of the emulated machine
  std::string traceFile;     // --trace
  std::string recordFile;    // --record
  std::string playbackFile;  // --playback: a demo's file or a link's text gives the input
  std::string playbackName;  // how messages name that demo (the page's address); "": its path
  std::string wavFile;       // --wav
  ClipOptions clip;          // --video and its scale, --from, --to: headless runs only
  // --max-time: a headless run stops here whatever its script or demo says, and a demo that
  // ends later is refused; 0 for no limit (a window, where a player is there to close it).
  int64_t maxTimeSeconds = defaultMaxTimeSeconds;
  // The host's: the run's demo is made here as it goes (besides --record's file), so that the
  // host can have it whole at the end or the run so far at any instant, and mark its assists.
  DemoRecorder* recorder = nullptr;
  PlaybackReport* report = nullptr;  // filled in by a playback, unless RunSession is given one
  // The host's, for a run it can take back, load saves into and take over from a demo
  // (session/time_travel.h); the run's log is then always kept, in `recorder` if given.
  TimeTravel* travel = nullptr;
  // The host's: follows where the game is and times its games (session/run_watch.h), seeing
  // every PollKey start and key of the run, those of a replay after a journey in time too; it
  // starts afresh as the machine is reset for a journey.
  RunWatch* watch = nullptr;
  // --quiet: a headless playback does not say how it came out unless it differed.
  bool quiet = false;
  // A window sets this to show, while the game goes on, the first output file that fails
  // mid-run (a write error, a full WAV); its line on stderr comes as the run ends, as always.
  std::function<void(const std::string&)> showOutputTrouble;
};

// The files the options name, for CheckRunFiles.
std::vector<RunFile> SessionRunFiles(const SessionOptions& options);

// The line that says how a playback came out: "playback of FILE: every checkpoint matched (47
// of 47)", "playback of FILE: stopped before its end, the 12 checkpoints up to there
// matching", the difference; "" for none.
std::string PlaybackVerdict(const PlaybackReport& report);

// Runs GameMain with `host` as the machine's host, wrapped as the options ask. Returns the
// program's exit code (exitOk, exitFatalError, exitMismatch, ...). Problems with the option
// files are reported on stderr as one line and give exitUsage or exitEnvironment: a trace or
// demo that cannot be created stops the run before it starts; a WAV file that cannot be created,
// or any file that fails as it is completed, turns a run that would end with exitOk into
// exitEnvironment.
// With `report` (else the options' own), says there how a playback came out.
int RunSession(Host& host, const SessionOptions& options, PlaybackReport* report = nullptr);

// The run `recorder` makes, as a whole demo that ends here: for a host, inside its Frame (at a
// sync point). A playback of it ends at this sync point with every checkpoint and the end
// matching (the best run kept at its arrival, a link to a run being played, a clip's demo).
Demo RunSoFar(const DemoRecorder& recorder);
// The same of the run being recorded (a recordFile or a host's recorder) as its text, while
// RunSession runs. False with `error` as one line otherwise.
bool DemoOfRunSoFar(std::string* text, std::string* error);

// RunSession in its two steps, for a host that opens a window and a sound device: what can
// stop a run before it starts (a demo to play back that is missing or bad, a demo or trace
// that cannot be created) is found, said and its exit code given before the host opens
// anything, or where it could open nothing.
class PreparedSession {
 public:
  PreparedSession();
  ~PreparedSession();  // a run never started leaves no file behind
  PreparedSession(const PreparedSession&) = delete;
  PreparedSession& operator=(const PreparedSession&) = delete;

  // Reads the demo to play back and creates the output files; false, the line said, with the
  // exit code RunSession would give.
  bool Prepare(const SessionOptions& options, int* exitCode);
  // Runs the prepared session once, as RunSession does.
  int Run(Host& host, PlaybackReport* report = nullptr);
  // From within the host's Frame, for a host that must end the program where it is (its
  // window system gone, whose code is not safe to return into): completes the files as if the
  // host had stopped the run at this sync point (a demo recorded ends there and plays back).
  // Run must not go on afterwards.
  void FinishHere(int exitCode);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The one way a host stops a run: thrown from its Frame or PollKeyStarting (a script's end, a
// closed window, a signal); RunSession returns `exitCode`. A demo being recorded notes where
// the run stopped.
struct SessionStop {
  int exitCode;
};
