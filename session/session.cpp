// SPDX-License-Identifier: GPL-2.0-or-later
// The session: what every host shares. It resets the machine, starts the private clock, runs
// GameMain to its end, and sits between the devices and the host to write the trace, record a
// demo or play one back (checked in playback.cpp) and capture the speaker into a WAV file.
#include "session/session.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>

#include "devices/clock.h"
#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "game/game.h"
#include "game/state.h"
#include "session/capture/digest.h"
#include "session/capture/trace.h"
#include "session/capture/wav_writer.h"
#include "session/demo.h"
#include "session/exit_codes.h"
#include "session/platform/os.h"
#include "session/playback.h"

namespace {

// The files a run writes beside the game: its trace, the demo being recorded and the WAV
// capture. Each is opened before the run, fed by the session host, and completed (or removed)
// after it; every problem is reported on stderr as one line.
class SessionOutputs {
 public:
  // A demo or a trace is what the run is for: one that cannot be created stops the run before
  // it starts (false, with the exit code). The sound is an extra: the run goes on without it
  // and ends with exitEnvironment.
  bool Open(const SessionOptions& options, double speed, const ClockTime& startTime,
            const Typematic& typematic, int* exitCode) {
    std::string error;
    if (!options.traceFile.empty() && !trace_.Open(options.traceFile, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      *exitCode = exitEnvironment;
      return false;
    }
    if (!options.recordFile.empty() &&
        !recorder_.Open(options.recordFile, speed, startTime, typematic, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      *exitCode = exitEnvironment;
      return false;
    }
    if (!options.wavFile.empty() && !wav_.Open(options.wavFile, &error)) {
      std::fprintf(stderr, "%s; going on without the WAV capture\n", error.c_str());
      failed_ = true;
    }
    return true;
  }

  TraceWriter* trace() { return trace_.isOpen() ? &trace_ : nullptr; }
  DemoWriter* recorder() { return recorder_.isOpen() ? &recorder_ : nullptr; }
  WavWriter* wav() { return wav_.isOpen() ? &wav_ : nullptr; }

  // Completes every file with the end of the run.
  void Finish(int exitCode, const DemoEnd& end) {
    std::string error;
    const auto check = [&](bool ok) {
      if (ok) return;
      std::fprintf(stderr, "%s\n", error.c_str());
      failed_ = true;
    };
    if (trace_.isOpen()) check(trace_.Finish(exitCode, end.counts, &error));
    if (wav_.isOpen()) {
      wav_.RenderUntil(end.counts);
      check(wav_.Finish(&error));
      // It said so when it filled up; the run did not get all it asked for.
      if (wav_.full()) failed_ = true;
    }
    if (recorder_.isOpen()) {
      check(recorder_.Finish(end, &error));
      // It said so when it filled up: the run after its last checkpoint is not in it.
      if (recorder_.full()) failed_ = true;
    }
  }

  // A file could not be created or completed.
  bool failed() const { return failed_; }

  // The first file that has failed since the run began, once: "" while all is well, and after
  // it has been told.
  std::string TakeTrouble() {
    if (troubleTold_) return "";
    for (const OutputFile* file : {&trace_.file(), &recorder_.file(), &wav_.file()}) {
      if (file->failed()) {
        troubleTold_ = true;
        return file->FailureText();
      }
    }
    if (wav_.full()) {
      troubleTold_ = true;
      return Printable(wav_.file().path()) +
             ": the WAV file is full; the sound after it is not kept";
    }
    if (recorder_.full()) {
      troubleTold_ = true;
      return Printable(recorder_.file().path()) +
             ": the demo is full; the run after it is not kept";
    }
    return "";
  }

 private:
  TraceWriter trace_;
  DemoWriter recorder_;
  WavWriter wav_;
  bool failed_ = false;
  bool troubleTold_ = false;
};

class SessionHost : public Host {
 public:
  SessionHost(Host& inner, SessionOutputs& outputs, DemoPlayback* playback,
              const std::function<void(const std::string&)>& showOutputTrouble)
      : inner_(inner),
        outputs_(outputs),
        showOutputTrouble_(showOutputTrouble),
        trace_(outputs.trace()),
        recorder_(outputs.recorder()),
        playback_(playback),
        wav_(outputs.wav()) {}

  void Frame(int64_t frameNumber) override {
    if (playback_ != nullptr) {
      playback_->FeedKeys();
      if (playback_->EndsAtFrame(frameNumber)) {
        StopHere(DemoEnd::Kind::frame, frameNumber);
        throw SessionStop{exitOk};
      }
      if (const std::optional<std::string> difference = playback_->PastTheEnd()) {
        Mismatch(*difference);
      }
    }
    try {
      inner_.Frame(frameNumber);
    } catch (...) {
      StopHere(DemoEnd::Kind::frame, frameNumber);
      stoppedByHost = true;
      throw;
    }
    if (wav_ != nullptr) wav_->SettledUntil(NowCounts());
    if (frameNumber % framesPerCheckpoint == 0) Checkpoint(frameNumber);
    if (showOutputTrouble_) {
      const std::string trouble = outputs_.TakeTrouble();
      if (!trouble.empty()) showOutputTrouble_(trouble);
    }
  }

  void PollKeyStarting(uint64_t callNumber) override {
    if (playback_ != nullptr) {
      playback_->FeedKeys();
      if (playback_->EndsAtPollKey(callNumber)) {
        StopHere(DemoEnd::Kind::poll, static_cast<int64_t>(callNumber));
        throw SessionStop{exitOk};
      }
    }
    try {
      inner_.PollKeyStarting(callNumber);
    } catch (...) {
      StopHere(DemoEnd::Kind::poll, static_cast<int64_t>(callNumber));
      stoppedByHost = true;
      throw;
    }
  }

  // PollKey hands its start over only once the demo or the inner host has something due: the
  // next recorded key, the call a playback ends at, or what the inner host asks for.
  PollKeyDue NextPollKeyStarting() const override {
    const PollKeyDue due = inner_.NextPollKeyStarting();
    return playback_ != nullptr ? due.EarliestWith(playback_->NextPollKeyStarting()) : due;
  }

  void Event(const DeviceEvent& event) override {
    if (trace_ != nullptr) trace_->Event(event);
    if (recorder_ != nullptr && event.kind == DeviceEvent::Kind::keyAccepted) {
      recorder_->Event(event.input);
    }
    if (wav_ != nullptr) {
      if (event.kind == DeviceEvent::Kind::toneQueued) {
        wav_->AddTone(Tone{event.startCounts, event.endCounts, event.divisor});
      } else if (event.kind == DeviceEvent::Kind::tonesStopped) {
        wav_->StopAt(event.nowCounts);
      }
    }
    inner_.Event(event);
  }

  // The host stops the run at the sync point it is in, without unwinding to here.
  void StopAtThisFrame() {
    StopHere(DemoEnd::Kind::frame, machine.frameNumber);
    stoppedByHost = true;
  }

  // Where the run stopped, if a host or the session stopped it at a sync point or PollKey.
  std::optional<DemoEnd> stop;
  // The host, not the demo, stopped a playback (a capture script's end, a closed window).
  bool stoppedByHost = false;

  // Set when a playback found a difference; the run ends with exitMismatch.
  bool mismatched = false;

 private:
  void StopHere(DemoEnd::Kind kind, int64_t value) {
    if (stop) return;
    DemoEnd end;
    end.kind = kind;
    end.value = value;
    stop = end;
  }

  [[noreturn]] void Mismatch(const std::string& difference) {
    std::fprintf(stderr, "%s\n", difference.c_str());
    mismatched = true;
    StopHere(DemoEnd::Kind::frame, machine.frameNumber);
    throw SessionStop{exitMismatch};
  }

  void Checkpoint(int64_t frameNumber) {
    if (recorder_ != nullptr) recorder_->Check(frameNumber, NowCounts(), TakeDigest());
    if (playback_ == nullptr) return;
    if (const std::optional<std::string> difference = playback_->Checkpoint(frameNumber)) {
      Mismatch(*difference);
    }
  }

  Host& inner_;
  SessionOutputs& outputs_;
  const std::function<void(const std::string&)>& showOutputTrouble_;
  TraceWriter* trace_;
  DemoWriter* recorder_;
  DemoPlayback* playback_;
  WavWriter* wav_;
};

// What the run is set to: the demo's settings for a playback, else the command line's.
struct RunSettings {
  double speed = 1.0;
  ClockTime startTime;
  Typematic typematic;
};

ClockTime LocalClockTime() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = LocalTimeOf(now);
  return {local.tm_hour, local.tm_min, local.tm_sec};
}

RunSettings SettingsOf(const SessionOptions& options, const Demo* playback) {
  if (playback != nullptr) return {playback->speed, playback->startTime, playback->typematic};
  RunSettings settings;
  settings.speed = options.speed;
  if (options.startTime) {
    settings.startTime = *options.startTime;
  } else if (options.defaultStart == DefaultStart::localTime) {
    settings.startTime = LocalClockTime();
  } else {
    settings.startTime = ClockTime{12, 0, 0};
  }
  return settings;
}

// Power-on with the run's settings, the session between the machine and the host.
void ResetForRun(const RunSettings& settings, Host* session) {
  game = GameState{};
  ResetMachine(MachineConfig{settings.speed, session});
  StartClock(settings.startTime.hours, settings.startTime.minutes, settings.startTime.seconds, 0);
  SetTypematic(settings.typematic);
}

// How the program's run ended: its exit code, and whether the program ended by itself rather
// than being stopped by the host or the session.
struct RunEnd {
  int exitCode = exitOk;
  bool programEnded = false;
};

RunEnd RunGame(const SessionHost& session) {
  RunEnd run;
  try {
    RunProgram([] { GameMain(); });
  } catch (const ProgramExit& exit) {
    run.exitCode = exit.fatalError ? exitFatalError : exitOk;
    run.programEnded = !session.stop.has_value();
  } catch (const SessionStop& stop) {
    run.exitCode = stop.exitCode;
  } catch (const std::exception& e) {
    // A fault of the program's own (memory gone, a library's error), not the game's: the files
    // are completed with what the run had, as at any other end.
    std::fprintf(stderr,
                 "orbfield: the run stopped on an internal error (%s); its files are "
                 "completed\n",
                 e.what());
    run.exitCode = exitEnvironment;
  }
  machine.host = nullptr;
  return run;
}

// Where and how the run ended, as a demo records it, with the digest of `form`.
DemoEnd EndOf(const SessionHost& session, const RunEnd& run, DigestForm form) {
  DemoEnd end = session.stop.value_or(DemoEnd{});
  if (run.programEnded) {
    end.kind = DemoEnd::Kind::exit;
    end.value = run.exitCode;
  }
  end.counts = NowCounts();
  end.digest = TakeDigest(form);
  return end;
}

}  // namespace

struct PreparedSession::State {
  SessionOptions options;
  std::unique_ptr<Demo> demo;
  std::optional<DemoPlayback> playback;
  RunSettings settings;
  SessionOutputs outputs;
  SessionHost* running = nullptr;  // while Run runs
  bool finished = false;
};

PreparedSession::PreparedSession() = default;
PreparedSession::~PreparedSession() = default;

bool PreparedSession::Prepare(const SessionOptions& options, int* exitCode) {
  auto state = std::make_unique<State>();
  state->options = options;
  if (!options.playbackFile.empty()) {
    state->demo = std::make_unique<Demo>();
    std::string error;
    if (!LoadPlaybackDemo(options.playbackFile, options.maxTimeSeconds, state->demo.get(), &error,
                          options.playbackName)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      *exitCode = exitUsage;
      return false;
    }
    state->playback.emplace(*state->demo);
  }
  state->settings = SettingsOf(options, state->demo.get());
  const RunSettings& settings = state->settings;
  if (!state->outputs.Open(options, settings.speed, settings.startTime, settings.typematic,
                           exitCode)) {
    return false;
  }
  state_ = std::move(state);
  return true;
}

int PreparedSession::Run(Host& host) {
  State& state = *state_;
  std::optional<DemoPlayback>& playback = state.playback;
  SessionOutputs& outputs = state.outputs;
  SessionHost session(host, outputs, playback ? &*playback : nullptr,
                      state.options.showOutputTrouble);
  ResetForRun(state.settings, &session);
  state.running = &session;
  const RunEnd run = RunGame(session);
  state.running = nullptr;
  const DemoEnd end = EndOf(session, run, DigestForm::laned);
  outputs.Finish(run.exitCode, end);

  int result = run.exitCode;
  if (playback && !session.mismatched && !session.stoppedByHost) {
    const DigestForm form = playback->digestForm();
    const DemoEnd played = form == DigestForm::laned ? end : EndOf(session, run, form);
    if (const std::optional<std::string> difference = playback->End(played)) {
      std::fprintf(stderr, "%s\n", difference->c_str());
      return exitMismatch;
    }
    if (end.kind != DemoEnd::Kind::exit) result = exitOk;
  }
  // A file that could not be written turns a success into a failure; a failure of the run's own
  // (a fatal error, a mismatch, a signal) keeps its code.
  if (outputs.failed() && result == exitOk) result = exitEnvironment;
  return result;
}

void PreparedSession::FinishHere(int exitCode) {
  if (!state_ || state_->running == nullptr || state_->finished) return;
  state_->finished = true;
  SessionHost& session = *state_->running;
  session.StopAtThisFrame();
  state_->outputs.Finish(exitCode, EndOf(session, RunEnd{exitCode, false}, DigestForm::laned));
}

int RunSession(Host& host, const SessionOptions& options) {
  PreparedSession session;
  if (int code; !session.Prepare(options, &code)) return code;
  return session.Run(host);
}

std::vector<RunFile> SessionRunFiles(const SessionOptions& options) {
  std::vector<RunFile> files;
  const auto add = [&](const char* option, const std::string& path, bool output) {
    if (!path.empty()) files.push_back(RunFile{option, path, output});
  };
  add("--playback", options.playbackFile, false);
  add("--trace", options.traceFile, true);
  add("--record", options.recordFile, true);
  add("--wav", options.wavFile, true);
  return files;
}
