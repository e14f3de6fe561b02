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
#include "session/link.h"
#include "session/platform/os.h"
#include "session/playback.h"
#include "session/run_watch.h"
#include "session/time_travel.h"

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
    if (!options.traceFile.empty() && !trace_.emplace().Open(options.traceFile, &error)) {
      trace_.reset();
      std::fprintf(stderr, "%s\n", error.c_str());
      *exitCode = exitEnvironment;
      return false;
    }
    if (!options.recordFile.empty() && !demoFile_.Open(options.recordFile, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      *exitCode = exitEnvironment;
      return false;
    }
    recorder_ = options.recorder != nullptr ? options.recorder
                : options.travel != nullptr ? &options.travel->ownLog()
                                            : &ownRecorder_;
    if (options.recorder != nullptr || options.travel != nullptr || demoFile_.isOpen()) {
      recorder_->Start(speed, startTime, typematic);
    } else {
      recorder_ = nullptr;
    }
    // A clip is what its run is for, as a demo is.
    clipOptions_ = options.clip;
    if ((!options.clip.path.empty() || options.clip.encoder) &&
        !clip_.emplace().Open(options.clip, &error)) {
      clip_.reset();
      std::fprintf(stderr, "%s\n", error.c_str());
      *exitCode = exitEnvironment;
      return false;
    }
    if (!options.wavFile.empty() && !wav_.emplace().Open(options.wavFile, &error)) {
      std::fprintf(stderr, "%s; going on without the WAV capture\n", error.c_str());
      wav_.reset();
      failed_ = true;
    }
    return true;
  }

  TraceWriter* trace() { return trace_ ? &*trace_ : nullptr; }
  DemoRecorder* recorder() { return recorder_; }
  WavWriter* wav() { return wav_ ? &*wav_ : nullptr; }
  ClipWriter* clip() { return clip_ ? &*clip_ : nullptr; }

  // The machine was reset to be replayed into: the trace, the WAV capture and the clip begin
  // again, and the replay writes them afresh, so that they hold the run's final timeline as its
  // demo does.
  void RestartCaptures() {
    std::string error;
    if (trace_) {
      const std::string path = trace_->file().path();
      if (!trace_.emplace().Open(path, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        trace_.reset();
        failed_ = true;
      }
    }
    if (wav_) {
      const std::string path = wav_->file().path();
      if (!wav_.emplace().Open(path, &error)) {
        std::fprintf(stderr, "%s; going on without the WAV capture\n", error.c_str());
        wav_.reset();
        failed_ = true;
      }
    }
    if (clip_) {
      if (!clip_.emplace().Open(clipOptions_, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        clip_.reset();
        failed_ = true;
      } else {
        clip_->Frame(0, NowCounts());
      }
    }
  }

  // Completes every file with the end of the run.
  void Finish(int exitCode, const DemoEnd& end) {
    std::string error;
    const auto check = [&](bool ok) {
      if (ok) return;
      std::fprintf(stderr, "%s\n", error.c_str());
      failed_ = true;
    };
    if (trace_) check(trace_->Finish(exitCode, end.counts, &error));
    if (wav_) {
      wav_->RenderUntil(end.counts);
      check(wav_->Finish(&error));
      // It said so when it filled up; the run did not get all it asked for.
      if (wav_->full()) failed_ = true;
    }
    if (recorder_ != nullptr) recorder_->End(end);
    if (demoFile_.isOpen()) {
      check(demoFile_.Finish(recorder_->demo(), &error));
      // It said so: the run after the last checkpoint that fits is not in it.
      if (demoFile_.full()) failed_ = true;
    }
    if (clip_) check(clip_->Finish(end.counts, &error));
  }

  // A file could not be created or completed.
  bool failed() const { return failed_; }

  // The first file that has failed since the run began, once: "" while all is well, and after
  // it has been told.
  std::string TakeTrouble() {
    if (troubleTold_) return "";
    for (const OutputFile* file :
         {trace_ ? &trace_->file() : nullptr, &demoFile_.file(), wav_ ? &wav_->file() : nullptr,
          clip_ ? &clip_->file() : nullptr}) {
      if (file != nullptr && file->failed()) {
        troubleTold_ = true;
        return file->FailureText();
      }
    }
    if (wav_ && wav_->full()) {
      troubleTold_ = true;
      return Printable(wav_->file().path()) +
             ": the WAV file is full; the sound after it is not kept";
    }
    return "";
  }

 private:
  std::optional<TraceWriter> trace_;
  DemoRecorder ownRecorder_;
  DemoRecorder* recorder_ = nullptr;  // the host's, or our own for --record or time travel
  DemoWriter demoFile_;
  std::optional<WavWriter> wav_;
  ClipOptions clipOptions_;
  std::optional<ClipWriter> clip_;
  bool failed_ = false;
  bool troubleTold_ = false;
};

// The run's outputs while RunSession runs, for DemoOfRunSoFar.
SessionOutputs* runningOutputs = nullptr;

struct RunningOutputs {
  explicit RunningOutputs(SessionOutputs* outputs) { runningOutputs = outputs; }
  ~RunningOutputs() { runningOutputs = nullptr; }
};

// What the run is set to: the demo's settings for a playback or a load, else the command line's.
struct RunSettings {
  double speed = 1.0;
  ClockTime startTime;
  Typematic typematic;
};

RunSettings SettingsOfDemo(const Demo& demo) {
  return {demo.speed, demo.startTime, demo.typematic};
}

// The line a load that plays differently here is refused with.
std::string RefusalOf(const Demo& demo, const std::string& difference) {
  if (demo.programVersion != ORBFIELD_VERSION) {
    return demo.fileName + ": made by orbfield " + demo.programVersion +
           ", whose runs go otherwise than this version's: not loaded";
  }
  return difference + "; not loaded";
}

// A replay under way since the machine was reset: the keys come from `keys`, the inner host
// hears nothing, and no digest is taken that is not checked or kept.
struct Replay {
  std::unique_ptr<DemoPlayback> own;  // the log or a loaded demo, played from its start
  DemoPlayback* keys = nullptr;       // `own`, or the watched demo's playback begun again
  int64_t untilFrame = 0;             // the sync point it ends at; 0: the end of its demo
  bool checked = false;   // the demo's checkpoints and end are held against the run: a load
  bool recorded = false;  // its keys and checkpoints go into the log again: a load
  Arrival::Why why = Arrival::Why::rewind;
  std::string refusal;
};

// The run as it stood when a load was asked for, to go back to if the load is refused.
struct Before {
  DemoRecorder log;
  RunSettings settings;
  int64_t frame = 0;
  bool watching = false;
};

class SessionHost : public Host {
 public:
  // `watched`: the demo played back, if any. `travel`: the host's, if it travels in time.
  SessionHost(Host& inner, SessionOutputs& outputs, std::unique_ptr<Demo> watched,
              TimeTravel* travel, const SessionOptions& options)
      : inner_(inner),
        outputs_(outputs),
        showOutputTrouble_(options.showOutputTrouble),
        recorder_(outputs.recorder()),
        travel_(travel),
        watch_(options.watch),
        watchedDemo_(std::move(watched)) {
    if (watchedDemo_) playback_ = &watched_.emplace(*watchedDemo_);
  }

  void Frame(int64_t frameNumber) override {
    if (replay_ && !ReplayFrame(frameNumber)) return;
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
    } catch (const SessionJump&) {
      throw;
    } catch (...) {
      NoteTakeOver();
      StopHere(DemoEnd::Kind::frame, frameNumber);
      stoppedByHost = true;
      throw;
    }
    NoteTakeOver();
    if (WavWriter* wav = outputs_.wav()) wav->SettledUntil(NowCounts());
    if (ClipWriter* clip = outputs_.clip()) {
      // --to ends the run as a script's end would.
      if (clip->ReachedEnd(NowCounts())) {
        StopHere(DemoEnd::Kind::frame, frameNumber);
        stoppedByHost = true;
        throw SessionStop{exitOk};
      }
      clip->Frame(frameNumber, NowCounts());
    }
    if (frameNumber % framesPerCheckpoint == 0) Checkpoint(frameNumber);
    if (showOutputTrouble_) {
      const std::string trouble = outputs_.TakeTrouble();
      if (!trouble.empty()) showOutputTrouble_(trouble);
    }
  }

  void PollKeyStarting(uint64_t callNumber) override {
    if (replay_ && !ReplayPollKeyStarting(callNumber)) {
      WatchPollStarting();
      return;
    }
    if (playback_ != nullptr) {
      playback_->FeedKeys();
      if (playback_->EndsAtPollKey(callNumber)) {
        StopHere(DemoEnd::Kind::poll, static_cast<int64_t>(callNumber));
        throw SessionStop{exitOk};
      }
    }
    try {
      inner_.PollKeyStarting(callNumber);
    } catch (const SessionJump&) {
      throw;
    } catch (...) {
      NoteTakeOver();
      StopHere(DemoEnd::Kind::poll, static_cast<int64_t>(callNumber));
      stoppedByHost = true;
      throw;
    }
    NoteTakeOver();
    WatchPollStarting();
  }

  // PollKey hands its start over only once the demo or the inner host has something due: the
  // next recorded key, the call a playback ends at, or what the inner host asks for. A replay
  // asks only for its own keys. A run with a watch has every start handed over.
  PollKeyDue NextPollKeyStarting() const override {
    // The watch follows the game by every call's start, in a replay too.
    if (watch_ != nullptr) return {};
    if (replay_) return replay_->keys->NextPollKeyStarting();
    const PollKeyDue due = inner_.NextPollKeyStarting();
    return playback_ != nullptr ? due.EarliestWith(playback_->NextPollKeyStarting()) : due;
  }

  void Event(const DeviceEvent& event) override {
    if (watch_ != nullptr) watch_->Take(event);
    if (TraceWriter* trace = outputs_.trace()) trace->Event(event);
    if (recorder_ != nullptr && event.kind == DeviceEvent::Kind::keyAccepted &&
        (!replay_ || replay_->recorded)) {
      recorder_->Event(event.input);
    }
    if (event.kind == DeviceEvent::Kind::toneQueued) {
      const Tone tone{event.startCounts, event.endCounts, event.divisor};
      if (WavWriter* wav = outputs_.wav()) wav->AddTone(tone);
      if (ClipWriter* clip = outputs_.clip()) clip->AddTone(tone);
    } else if (event.kind == DeviceEvent::Kind::tonesStopped) {
      if (WavWriter* wav = outputs_.wav()) wav->StopAt(event.nowCounts);
      if (ClipWriter* clip = outputs_.clip()) clip->StopAt(event.nowCounts);
    }
    // The host hears nothing of a replay: no burst of its tones.
    if (!replay_) inner_.Event(event);
  }

  // Sets the machine, just reset, to be replayed into as `request` asks, and returns the
  // settings it is to be reset with again; `atFrame` is where the run stood. Keeps what a
  // refused load needs to bring the run back.
  RunSettings Travel(const TravelRequest& request, const RunSettings& settings, int64_t atFrame) {
    NoteTakeOver();
    // The machine starts again from power-on: so does the watch, which sees the replay.
    if (watch_ != nullptr) *watch_ = RunWatch{};
    replay_.emplace();
    Replay& r = *replay_;
    switch (request.kind) {
      case TravelRequest::Kind::rewind:
        recorder_->CutBefore(request.toFrame, FrameCounts(request.toFrame));
        ++recorder_->marks().rewinds;
        FromLog(request.toFrame, Arrival::Why::rewind);
        return settings;
      case TravelRequest::Kind::load:
      case TravelRequest::Kind::resume: {
        before_.emplace(Before{*recorder_, settings, atFrame, playback_ != nullptr});
        const Demo& demo = *request.demo;
        DemoMarks marks = demo.marks;
        if (request.kind == TravelRequest::Kind::load) {
          marks.Add(recorder_->marks());
          ++marks.loads;
        }
        recorder_->Start(demo.speed, demo.startTime, demo.typematic);
        recorder_->marks() = marks;
        Watch(false);
        loaded_ = request.demo;
        r.own = std::make_unique<DemoPlayback>(*loaded_);
        r.keys = r.own.get();
        r.checked = r.recorded = true;
        r.why =
            request.kind == TravelRequest::Kind::load ? Arrival::Why::load : Arrival::Why::resume;
        return SettingsOfDemo(demo);
      }
      case TravelRequest::Kind::restore: {
        const Before before = std::move(*before_);
        before_.reset();
        *recorder_ = before.log;
        Watch(before.watching);
        FromLog(before.frame, Arrival::Why::loadRefused);
        replay_->refusal = request.refusal;
        return before.settings;
      }
    }
    return settings;
  }

  bool watching() const { return playback_ != nullptr; }
  const DemoPlayback& playback() const { return *playback_; }
  // The watched demo's playback, taken over or not; none without a demo.
  const DemoPlayback* watchedPlayback() const { return watched_ ? &*watched_ : nullptr; }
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
  std::string difference;

 private:
  // As a PollKey call begins, once it has fed the demo's keys.
  void WatchPollStarting() {
    if (watch_ != nullptr) watch_->PollKeyStartingNow();
  }

  void Watch(bool watching) {
    playback_ = watching ? &watched_.emplace(*watchedDemo_) : nullptr;
    if (travel_ != nullptr) travel_->SetWatching(watching);
  }

  // A replay of the log (a watched demo's own keys while it is watched) to sync point `frame`.
  void FromLog(int64_t frame, Arrival::Why why) {
    Replay& r = *replay_;
    if (playback_ != nullptr) {
      Watch(true);
      r.keys = playback_;
    } else {
      r.own = std::make_unique<DemoPlayback>(recorder_->demo());
      r.keys = r.own.get();
    }
    r.untilFrame = frame;
    r.why = why;
  }

  // A sync point of the replay: false while it goes on, true where it ends and the sync point
  // is the live run's.
  bool ReplayFrame(int64_t frameNumber) {
    Replay& r = *replay_;
    r.keys->FeedKeys();
    if (r.untilFrame != 0 ? frameNumber >= r.untilFrame : r.keys->EndsAtFrame(frameNumber)) {
      Arrive(DemoEnd::Kind::frame, frameNumber);
      return true;
    }
    if (WavWriter* wav = outputs_.wav()) wav->SettledUntil(NowCounts());
    // A clip holds the run's final timeline too: it takes the replay's pictures.
    if (ClipWriter* clip = outputs_.clip()) clip->Frame(frameNumber, NowCounts());
    if (frameNumber % framesPerCheckpoint != 0 || !(r.checked || r.recorded)) return false;
    const Digest digest = TakeDigest();
    if (r.recorded) recorder_->Check(frameNumber, NowCounts(), digest);
    if (r.checked) {
      const DigestForm form = r.keys->digestForm();
      if (const std::optional<std::string> difference = r.keys->Checkpoint(
              frameNumber, form == DigestForm::laned ? digest : TakeDigest(form))) {
        Refuse(*difference);
      }
    }
    return false;
  }

  bool ReplayPollKeyStarting(uint64_t callNumber) {
    Replay& r = *replay_;
    r.keys->FeedKeys();
    if (r.untilFrame != 0 || !r.keys->EndsAtPollKey(callNumber)) return false;
    Arrive(DemoEnd::Kind::poll, static_cast<int64_t>(callNumber));
    return true;
  }

  // The replay has come where it was going: the run is live from here.
  void Arrive(DemoEnd::Kind kind, int64_t value) {
    const Replay r = std::move(*replay_);
    replay_.reset();
    if (r.checked) {
      DemoEnd played;
      played.kind = kind;
      played.value = value;
      played.counts = NowCounts();
      played.digest = TakeDigest(r.keys->digestForm());
      if (const std::optional<std::string> difference = r.keys->End(played)) Refuse(*difference);
    }
    before_.reset();
    // The player's keys take over from a timeline whose keys may be held.
    if (playback_ == nullptr) ReleaseHeldKey();
    if (travel_ != nullptr) {
      travel_->Arrive(Arrival{
          .why = r.why, .frame = machine.frameNumber, .counts = NowCounts(), .refusal = r.refusal});
    }
  }

  [[noreturn]] void Refuse(const std::string& difference) {
    TravelRequest request;
    request.kind = TravelRequest::Kind::restore;
    request.refusal = RefusalOf(*loaded_, difference);
    throw SessionJump{std::move(request)};
  }

  // Once the host took over, the player's keys are the run's, the watched demo's no longer:
  // a new run begun with the demo's. The key the demo holds down is let go, or it would repeat
  // for ever.
  void NoteTakeOver() {
    if (travel_ == nullptr || !travel_->TakeTakeOver()) return;
    playback_ = nullptr;
    ReleaseHeldKey();
    ++recorder_->marks().loads;
  }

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
    this->difference = difference;
    StopHere(DemoEnd::Kind::frame, machine.frameNumber);
    throw SessionStop{exitMismatch};
  }

  void Checkpoint(int64_t frameNumber) {
    // A replay that ended here may have kept this one already.
    if (recorder_ != nullptr &&
        (recorder_->demo().checks.empty() || recorder_->demo().checks.back().frame < frameNumber)) {
      recorder_->Check(frameNumber, NowCounts(), TakeDigest());
    }
    if (playback_ == nullptr) return;
    if (const std::optional<std::string> difference = playback_->Checkpoint(frameNumber)) {
      Mismatch(*difference);
    }
  }

  Host& inner_;
  SessionOutputs& outputs_;
  const std::function<void(const std::string&)>& showOutputTrouble_;
  DemoRecorder* recorder_;
  TimeTravel* travel_;
  RunWatch* watch_;  // the host's, or none
  std::unique_ptr<Demo> watchedDemo_;
  std::optional<DemoPlayback> watched_;
  DemoPlayback* playback_ = nullptr;  // the watched demo's while it is watched
  std::optional<Replay> replay_;
  std::shared_ptr<const Demo> loaded_;
  std::optional<Before> before_;
};

ClockTime LocalClockTime() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = LocalTimeOf(now);
  return {local.tm_hour, local.tm_min, local.tm_sec};
}

RunSettings SettingsOf(const SessionOptions& options, const Demo* playback) {
  if (playback != nullptr) return SettingsOfDemo(*playback);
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
// than being stopped by the host or the session; or the journey in time that cut it short.
struct RunEnd {
  int exitCode = exitOk;
  bool programEnded = false;
  std::optional<TravelRequest> jump;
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
  } catch (SessionJump& jump) {
    run.jump = std::move(jump.request);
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

std::string PlaybackVerdict(const PlaybackReport& report) {
  const std::string of = "playback of " + report.file + ": ";
  switch (report.outcome) {
    case PlaybackReport::Outcome::none:
      return "";
    case PlaybackReport::Outcome::matched:
      return of + "every checkpoint matched (" + std::to_string(report.checkpointsMatched) +
             " of " + std::to_string(report.checkpoints) + ")";
    case PlaybackReport::Outcome::differed:
      return report.line;
    case PlaybackReport::Outcome::stopped:
      return of + "stopped before its end, the " + std::to_string(report.checkpointsMatched) +
             " checkpoints up to there matching";
  }
  return "";
}

struct PreparedSession::State {
  SessionOptions options;
  std::unique_ptr<Demo> demo;  // to play back; the session takes it as it runs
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

int PreparedSession::Run(Host& host, PlaybackReport* report) {
  State& state = *state_;
  const SessionOptions& options = state.options;
  if (report == nullptr) report = options.report;
  SessionOutputs& outputs = state.outputs;
  RunSettings settings = state.settings;
  TimeTravel* travel = options.travel;
  if (travel != nullptr) {
    travel->Bind(outputs.recorder(), state.demo != nullptr, options.maxTimeSeconds);
    // A watched demo's log is the demo itself as far as it has played.
    if (state.demo) outputs.recorder()->marks() = state.demo->marks;
  }

  SessionHost session(host, outputs, std::move(state.demo), travel, options);
  state.running = &session;
  RunEnd run;
  for (;;) {
    ResetForRun(settings, &session);
    // A clip from the start opens on the screen as the machine is switched on.
    if (ClipWriter* clip = outputs.clip()) clip->Frame(0, NowCounts());
    run = [&] {
      const RunningOutputs running(&outputs);
      return RunGame(session);
    }();
    if (!run.jump) break;
    settings = session.Travel(*run.jump, settings, machine.frameNumber);
    outputs.RestartCaptures();
  }
  state.running = nullptr;
  const DemoEnd end = EndOf(session, run, DigestForm::laned);
  outputs.Finish(run.exitCode, end);
  if (travel != nullptr) travel->SetProgramEnded(run.programEnded);

  int result = run.exitCode;
  PlaybackReport played;
  played.started = true;
  if (const DemoPlayback* watched = session.watchedPlayback()) {
    // A link is named as its failures name it, not by the whole of its text.
    played.file = IsLinkText(options.playbackFile) ? "link" : options.playbackFile;
    played.checkpoints = watched->Checkpoints();
    played.checkpointsMatched = watched->CheckpointsMatched();
    // A demo taken over stopped being watched where the player's keys began.
    played.outcome = session.mismatched ? PlaybackReport::Outcome::differed
                     : session.stoppedByHost || !session.watching()
                         ? PlaybackReport::Outcome::stopped
                         : PlaybackReport::Outcome::matched;
    played.line = session.difference;
    played.difference = watched->difference();
  }
  if (session.watching() && !session.mismatched && !session.stoppedByHost) {
    const DemoPlayback& playback = session.playback();
    const DigestForm form = playback.digestForm();
    const DemoEnd atEnd = form == DigestForm::laned ? end : EndOf(session, run, form);
    if (const std::optional<std::string> difference = playback.End(atEnd)) {
      std::fprintf(stderr, "%s\n", difference->c_str());
      played.outcome = PlaybackReport::Outcome::differed;
      played.line = *difference;
      played.difference = playback.difference();
      if (report != nullptr) *report = played;
      return exitMismatch;
    }
    if (end.kind != DemoEnd::Kind::exit) result = exitOk;
  }
  if (report != nullptr) *report = played;
  // A file that could not be written turns a success into a failure; a failure of the run's own
  // (a fatal error, a mismatch, a signal) keeps its code.
  if (outputs.failed() && result == exitOk) result = exitEnvironment;
  return result;
}

Demo RunSoFar(const DemoRecorder& recorder) {
  DemoEnd end;
  end.kind = DemoEnd::Kind::frame;
  end.value = machine.frameNumber;
  end.counts = NowCounts();
  end.digest = TakeDigest(DigestForm::laned);
  return recorder.SoFar(end);
}

bool DemoOfRunSoFar(std::string* text, std::string* error) {
  DemoRecorder* recorder = runningOutputs != nullptr ? runningOutputs->recorder() : nullptr;
  if (recorder == nullptr) {
    *error = "the run is not being recorded";
    return false;
  }
  *text = DemoText(RunSoFar(*recorder));
  return true;
}

void PreparedSession::FinishHere(int exitCode) {
  if (!state_ || state_->running == nullptr || state_->finished) return;
  state_->finished = true;
  SessionHost& session = *state_->running;
  session.StopAtThisFrame();
  state_->outputs.Finish(exitCode,
                         EndOf(session, RunEnd{exitCode, false, std::nullopt}, DigestForm::laned));
}

int RunSession(Host& host, const SessionOptions& options, PlaybackReport* report) {
  PreparedSession session;
  if (int code; !session.Prepare(options, &code)) return code;
  return session.Run(host, report);
}

std::vector<RunFile> SessionRunFiles(const SessionOptions& options) {
  std::vector<RunFile> files;
  const auto add = [&](const char* option, const std::string& path, bool output) {
    if (!path.empty()) files.push_back(RunFile{option, path, output});
  };
  // A link names no file.
  if (!IsLinkText(options.playbackFile)) add("--playback", options.playbackFile, false);
  add("--trace", options.traceFile, true);
  add("--record", options.recordFile, true);
  add("--wav", options.wavFile, true);
  add("--video", options.clip.path, true);
  return files;
}
