// Running the program on the emulated machine: the part every host shares. A host supplies the
// sync-point behaviour (present, input, pacing); the session adds what the options ask for
// around it (trace, demo record or playback, WAV capture) and runs GameMain to its end.
#pragma once

#include <string>

#include "devices/host.h"
#include "devices/machine.h"
#include "session/exit_codes.h"

// The options as the command line accepted them: it refuses --record with --playback.
struct SessionOptions {
  std::string startTime;     // "HH:MM:SS" for the private clock; empty: the host's local time
  double speed = 1.0;        // cost scale of the emulated machine
  std::string traceFile;     // --trace
  std::string recordFile;    // --record
  std::string playbackFile;  // --playback: input comes from the demo, not the host
  std::string wavFile;       // --wav
};

// Runs GameMain with `host` as the machine's host, wrapped as the options ask. Returns the
// program's exit code (exitOk, exitFatalError, exitMismatch, ...). Problems with the option
// files are reported on stderr as one line and give exitUsage or exitEnvironment: a trace or
// demo that cannot be created stops the run before it starts; a WAV file that cannot be created,
// or any file that fails as it is completed, turns a run that would end with exitOk into
// exitEnvironment.
int RunSession(Host& host, const SessionOptions& options);

// True while a demo is being played back: a live host then ignores the user's keys.
bool SessionInputFromDemo();

// Thrown from a host's Frame or PollKeyStarting to stop the run there (a script's end, a closed
// window); RunSession returns `exitCode`. A demo being recorded notes where the run stopped.
struct SessionStop {
  int exitCode;
};
