// SPDX-License-Identifier: GPL-2.0-or-later
// Running the program on the emulated machine: the part every host shares. A host supplies the
// sync-point behaviour (present, input, pacing); the session adds what the options ask for
// around it (trace, demo record or playback, WAV capture) and runs GameMain to its end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/host.h"
#include "session/capture/output_file.h"
#include "session/settings.h"
#include "session/text_file.h"

// Where the private clock starts when neither the command line nor a demo says: a headless run
// is the same on every machine, a window shows the time of day.
enum class DefaultStart : uint8_t { noon, localTime };

// The options as the command line accepted them: it refuses --record with --playback.
struct SessionOptions {
  std::optional<ClockTime> startTime;  // --start-time
  DefaultStart defaultStart = DefaultStart::noon;
  double speed = 1.0;        // cost scale of the emulated machine
  std::string traceFile;     // --trace
  std::string recordFile;    // --record
  std::string playbackFile;  // --playback: input comes from the demo, not the host
  std::string playbackName;  // how messages name that demo (the page's address); "": its path
  std::string wavFile;       // --wav
  // --max-time: a headless run stops here whatever its script or demo says, and a demo that
  // ends later is refused; 0 for no limit (a window, where a player is there to close it).
  int64_t maxTimeSeconds = defaultMaxTimeSeconds;
  // A window sets this to show, while the game goes on, the first output file that fails
  // mid-run (a write error, a full WAV); its line on stderr comes as the run ends, as always.
  std::function<void(const std::string&)> showOutputTrouble;
};

// The files the options name, for CheckRunFiles.
std::vector<RunFile> SessionRunFiles(const SessionOptions& options);

// Runs GameMain with `host` as the machine's host, wrapped as the options ask. Returns the
// program's exit code (exitOk, exitFatalError, exitMismatch, ...). Problems with the option
// files are reported on stderr as one line and give exitUsage or exitEnvironment: a trace or
// demo that cannot be created stops the run before it starts; a WAV file that cannot be created,
// or any file that fails as it is completed, turns a run that would end with exitOk into
// exitEnvironment.
int RunSession(Host& host, const SessionOptions& options);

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
  int Run(Host& host);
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
