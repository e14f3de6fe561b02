// SPDX-License-Identifier: GPL-2.0-or-later
// The session: what every host shares. It resets the machine, starts the private clock, runs
// GameMain to its end, and sits between the devices and the host to write the trace, record or
// play back a demo and capture the speaker into a WAV file.
#include "session/session.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>

#include "devices/clock.h"
#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "game/game.h"
#include "game/state.h"
#include "session/demo.h"
#include "session/digest.h"
#include "session/exit_codes.h"
#include "session/os.h"
#include "session/trace.h"
#include "session/wav_writer.h"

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
    // A clip is what its run is for, as a demo is.
    if ((!options.clip.path.empty() || options.clip.encoder) && !clip_.Open(options.clip, &error)) {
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
  ClipWriter* clip() { return clip_.isOpen() ? &clip_ : nullptr; }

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
    if (recorder_.isOpen()) check(recorder_.Finish(end, &error));
    if (clip_.isOpen()) check(clip_.Finish(end.counts, &error));
  }

  // A file could not be created or completed.
  bool failed() const { return failed_; }

  // The first file that has failed since the run began, once: "" while all is well, and after
  // it has been told.
  std::string TakeTrouble() {
    if (troubleTold_) return "";
    for (const OutputFile* file :
         {&trace_.file(), &recorder_.file(), &wav_.file(), &clip_.file()}) {
      if (file->failed()) {
        troubleTold_ = true;
        return file->FailureText();
      }
    }
    if (wav_.full()) {
      troubleTold_ = true;
      return wav_.file().path() + ": the WAV file is full; the sound after it is not kept";
    }
    return "";
  }

 private:
  TraceWriter trace_;
  DemoWriter recorder_;
  WavWriter wav_;
  ClipWriter clip_;
  bool failed_ = false;
  bool troubleTold_ = false;
};

// The run's outputs while RunSession runs, for DemoOfRunSoFar.
SessionOutputs* runningOutputs = nullptr;

struct RunningOutputs {
  explicit RunningOutputs(SessionOutputs* outputs) { runningOutputs = outputs; }
  ~RunningOutputs() { runningOutputs = nullptr; }
};

std::string FormatSeconds(int64_t counts) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", SecondsOf(counts));
  return text;
}

class SessionHost : public Host {
 public:
  SessionHost(Host& inner, SessionOutputs& outputs, const Demo* playback,
              const std::function<void(const std::string&)>& showOutputTrouble)
      : inner_(inner),
        outputs_(outputs),
        showOutputTrouble_(showOutputTrouble),
        trace_(outputs.trace()),
        recorder_(outputs.recorder()),
        playback_(playback),
        wav_(outputs.wav()),
        clip_(outputs.clip()) {}

  void Frame(int64_t frameNumber) override {
    FeedDemo();
    if (playback_ != nullptr) {
      const DemoEnd& end = playback_->end;
      if (end.kind == DemoEnd::Kind::frame && frameNumber >= end.value) {
        StopHere(DemoEnd::Kind::frame, frameNumber);
        throw SessionStop{exitOk};
      }
      if (NowCounts() > end.counts) {
        Mismatch(end.line,
                 "the run went on past the recorded end (" + FormatSeconds(end.counts) + ")");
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
    if (clip_ != nullptr) {
      // --to ends the run as a script's end would.
      if (clip_->ReachedEnd(NowCounts())) {
        StopHere(DemoEnd::Kind::frame, frameNumber);
        stoppedByHost = true;
        throw SessionStop{exitOk};
      }
      clip_->Frame(frameNumber, NowCounts());
    }
    if (frameNumber % framesPerCheckpoint == 0 && (recorder_ != nullptr || playback_ != nullptr)) {
      Checkpoint(frameNumber);
    }
    if (showOutputTrouble_) {
      const std::string trouble = outputs_.TakeTrouble();
      if (!trouble.empty()) showOutputTrouble_(trouble);
    }
    AskForNextPollKeyStarting();
  }

  void PollKeyStarting(uint64_t callNumber) override {
    FeedDemo();
    if (playback_ != nullptr && playback_->end.kind == DemoEnd::Kind::poll &&
        callNumber >= static_cast<uint64_t>(playback_->end.value)) {
      StopHere(DemoEnd::Kind::poll, static_cast<int64_t>(callNumber));
      throw SessionStop{exitOk};
    }
    try {
      inner_.PollKeyStarting(callNumber);
    } catch (...) {
      StopHere(DemoEnd::Kind::poll, static_cast<int64_t>(callNumber));
      stoppedByHost = true;
      throw;
    }
    AskForNextPollKeyStarting();
  }

  // PollKey hands its start over only once the demo or the inner host has something due: the
  // next recorded key, the call a playback ends at, or what the inner host asks for.
  void AskForNextPollKeyStarting() {
    PollKeyDue due = inner_.NextPollKeyStarting();
    if (playback_ != nullptr) {
      if (nextEvent_ < playback_->events.size()) {
        due.fromCounts = std::min(due.fromCounts, playback_->events[nextEvent_].atCounts);
      }
      if (playback_->end.kind == DemoEnd::Kind::poll) {
        due.fromCall = std::min(due.fromCall, static_cast<uint64_t>(playback_->end.value));
      }
    }
    machine.pollKeyStartingFromCall = due.fromCall;
    constexpr int64_t latestCounts = std::numeric_limits<int64_t>::max() / subCountsPerCount;
    machine.pollKeyStartingFromSub = due.fromCounts >= latestCounts
                                         ? std::numeric_limits<int64_t>::max()
                                         : due.fromCounts * subCountsPerCount;
  }

  void Event(const DeviceEvent& event) override {
    if (trace_ != nullptr) trace_->Event(event);
    if (recorder_ != nullptr && event.kind == DeviceEvent::Kind::keyAccepted) {
      recorder_->Event(event.input);
    }
    if (event.kind == DeviceEvent::Kind::toneQueued) {
      const Tone tone{event.startCounts, event.endCounts, event.divisor};
      if (wav_ != nullptr) wav_->AddTone(tone);
      if (clip_ != nullptr) clip_->AddTone(tone);
    } else if (event.kind == DeviceEvent::Kind::tonesStopped) {
      if (wav_ != nullptr) wav_->StopAt(event.nowCounts);
      if (clip_ != nullptr) clip_->StopAt(event.nowCounts);
    }
    inner_.Event(event);
  }

  // Where the run stopped, if a host or the session stopped it at a sync point or PollKey.
  std::optional<DemoEnd> stop;
  // The host, not the demo, stopped a playback (a capture script's end, a closed window).
  bool stoppedByHost = false;

  // Set when a playback found a difference; the run ends with exitMismatch.
  bool mismatched = false;

  // The first recorded checkpoint that the playback never reached, if its run ended early.
  std::optional<size_t> UnreachedCheck() const {
    if (playback_ == nullptr || nextCheck_ >= playback_->checks.size()) return std::nullopt;
    return nextCheck_;
  }

 private:
  void StopHere(DemoEnd::Kind kind, int64_t value) {
    if (stop) return;
    DemoEnd end;
    end.kind = kind;
    end.value = value;
    stop = end;
  }

  [[noreturn]] void Mismatch(int64_t line, const std::string& what) {
    std::fprintf(stderr, "%s:%" PRId64 ": playback differs: %s\n", playback_->fileName.c_str(),
                 line, what.c_str());
    mismatched = true;
    StopHere(DemoEnd::Kind::frame, machine.frameNumber);
    throw SessionStop{exitMismatch};
  }

  void FeedDemo() {
    if (playback_ == nullptr) return;
    const int64_t now = NowCounts();
    while (nextEvent_ < playback_->events.size() && playback_->events[nextEvent_].atCounts <= now) {
      AcceptKey(playback_->events[nextEvent_++]);
    }
  }

  void Checkpoint(int64_t frameNumber) {
    if (recorder_ != nullptr) recorder_->Check(frameNumber, NowCounts(), TakeDigest());
    if (playback_ == nullptr) return;
    const std::vector<DemoCheck>& checks = playback_->checks;
    while (nextCheck_ < checks.size() && checks[nextCheck_].frame < frameNumber)
      ++nextCheck_;
    if (nextCheck_ >= checks.size() || checks[nextCheck_].frame != frameNumber) return;
    const DemoCheck& check = checks[nextCheck_];
    std::string what;
    if (check.counts != NowCounts()) {
      what = "time (" + std::to_string(check.counts) + " counts recorded, " +
             std::to_string(NowCounts()) + " played)";
    }
    const Digest digest = TakeDigest(DigestFormOf(playback_->formatVersion));
    const std::string parts = DigestDifferences(check.digest, digest);
    if (!parts.empty()) what += (what.empty() ? "" : ", ") + parts;
    if (!what.empty()) {
      Mismatch(check.line, "checkpoint " + std::to_string(nextCheck_ + 1) + " (frame " +
                               std::to_string(frameNumber) + ", " + FormatSeconds(check.counts) +
                               "): " + what);
    }
    ++nextCheck_;
  }

  Host& inner_;
  SessionOutputs& outputs_;
  const std::function<void(const std::string&)>& showOutputTrouble_;
  TraceWriter* trace_;
  DemoWriter* recorder_;
  const Demo* playback_;
  WavWriter* wav_;
  ClipWriter* clip_;
  size_t nextEvent_ = 0;
  size_t nextCheck_ = 0;
};

// Compares the end of a playback with the recorded one; prints the difference. A run that ended
// before a recorded checkpoint differs first there.
bool EndMatches(const Demo& demo, const DemoEnd& played, std::optional<size_t> unreached) {
  if (unreached) {
    const DemoCheck& check = demo.checks[*unreached];
    std::fprintf(stderr,
                 "%s:%" PRId64 ": playback differs: checkpoint %zu (frame %" PRId64
                 ", %.3f s): the run ended before it, at %.3f s\n",
                 demo.fileName.c_str(), check.line, *unreached + 1, check.frame,
                 SecondsOf(check.counts), SecondsOf(played.counts));
    return false;
  }
  const DemoEnd& recorded = demo.end;
  static constexpr const char* kinds[] = {"the program's exit", "a stop at frame",
                                          "a stop at PollKey call"};
  std::string what;
  if (recorded.kind != played.kind || recorded.value != played.value) {
    what = std::string("the run ended by ") + kinds[static_cast<int>(played.kind)] + " " +
           std::to_string(played.value) + ", recorded " + kinds[static_cast<int>(recorded.kind)] +
           " " + std::to_string(recorded.value);
  } else if (recorded.counts != played.counts) {
    what = "the run ended at " + std::to_string(played.counts) + " counts, recorded " +
           std::to_string(recorded.counts);
  } else {
    what = DigestDifferences(recorded.digest, played.digest);
  }
  if (what.empty()) return true;
  std::fprintf(stderr, "%s:%" PRId64 ": playback differs at the end: %s\n", demo.fileName.c_str(),
               recorded.line, what.c_str());
  return false;
}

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

int RunSession(Host& host, const SessionOptions& options) {
  std::unique_ptr<Demo> playback;
  if (!options.playbackFile.empty()) {
    playback = std::make_unique<Demo>();
    std::string error;
    if (!LoadDemo(options.playbackFile, playback.get(), &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return exitUsage;
    }
    // A demo that ends past the limit would only be stopped there, an hour of emulation later.
    if (options.maxTimeSeconds > 0 && playback->end.counts > options.maxTimeSeconds * pitRateHz) {
      std::fprintf(stderr,
                   "%s:%" PRId64 ": the demo ends at %.3f s, past the limit of %" PRId64
                   " s of emulated time (--max-time sets the limit)\n",
                   playback->fileName.c_str(), playback->end.line, SecondsOf(playback->end.counts),
                   options.maxTimeSeconds);
      return exitUsage;
    }
  }
  const RunSettings settings = SettingsOf(options, playback.get());
  SessionOutputs outputs;
  if (int code;
      !outputs.Open(options, settings.speed, settings.startTime, settings.typematic, &code)) {
    return code;
  }

  SessionHost session(host, outputs, playback.get(), options.showOutputTrouble);
  ResetForRun(settings, &session);
  // A clip from the start opens on the screen as the machine is switched on.
  if (ClipWriter* clip = outputs.clip()) clip->Frame(0, NowCounts());
  session.AskForNextPollKeyStarting();
  const RunEnd run = [&] {
    const RunningOutputs running(&outputs);
    return RunGame(session);
  }();
  const DemoEnd end = EndOf(session, run, DigestForm::laned);
  outputs.Finish(run.exitCode, end);

  int result = run.exitCode;
  if (playback && !session.mismatched && !session.stoppedByHost) {
    const DigestForm form = DigestFormOf(playback->formatVersion);
    const DemoEnd played = form == DigestForm::laned ? end : EndOf(session, run, form);
    if (!EndMatches(*playback, played, session.UnreachedCheck())) return exitMismatch;
    if (end.kind != DemoEnd::Kind::exit) result = exitOk;
  }
  // A file that could not be written turns a success into a failure; a failure of the run's own
  // (a fatal error, a mismatch, a signal) keeps its code.
  if (outputs.failed() && result == exitOk) result = exitEnvironment;
  return result;
}

bool DemoOfRunSoFar(std::string* text, std::string* error) {
  DemoWriter* recorder = runningOutputs != nullptr ? runningOutputs->recorder() : nullptr;
  if (recorder == nullptr) {
    *error = "the run is not being recorded";
    return false;
  }
  DemoEnd end;
  end.kind = DemoEnd::Kind::frame;
  end.value = machine.frameNumber;
  end.counts = NowCounts();
  end.digest = TakeDigest(DigestForm::laned);
  return recorder->TextEndingAt(end, text, error);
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
  add("--video", options.clip.path, true);
  return files;
}
