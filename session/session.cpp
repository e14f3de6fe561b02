// The session: what every host shares. It resets the machine, starts the private clock, runs
// GameMain to its end, and sits between the devices and the host to write the trace, record or
// play back a demo and capture the speaker into a WAV file.
#include "session/session.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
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
#include "session/output_file.h"
#include "session/wav_writer.h"

namespace {

bool inputFromDemo = false;

std::string LocalClockTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

double Seconds(int64_t counts) {
  return static_cast<double>(counts) / pitRateHz;
}

class SessionHost : public Host {
 public:
  SessionHost(Host& inner, OutputFile* trace, DemoWriter* recorder, const Demo* playback,
              WavWriter* wav)
      : inner_(inner), trace_(trace), recorder_(recorder), playback_(playback), wav_(wav) {}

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
    if (wav_ != nullptr) wav_->RenderUntil(NowCounts());
    if (frameNumber % framesPerCheckpoint == 0 && (recorder_ != nullptr || playback_ != nullptr)) {
      Checkpoint(frameNumber);
    }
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
  }

  void Event(const DeviceEvent& event) override {
    if (trace_ != nullptr) Trace(event);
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
  static std::string FormatSeconds(int64_t counts) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", Seconds(counts));
    return text;
  }

  void StopHere(DemoEnd::Kind kind, int64_t value) {
    if (stop) return;
    DemoEnd end;
    end.kind = kind;
    end.value = value;
    stop = end;
  }

  [[noreturn]] void Mismatch(int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: playback differs: %s\n", playback_->fileName.c_str(), line,
                 what.c_str());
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
    const Digest digest = TakeDigest();
    if (recorder_ != nullptr) recorder_->Check(frameNumber, NowCounts(), digest);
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
    const std::string parts = DigestDifferences(check.digest, digest);
    if (!parts.empty()) what += (what.empty() ? "" : ", ") + parts;
    if (!what.empty()) {
      Mismatch(check.line, "checkpoint " + std::to_string(nextCheck_ + 1) + " (frame " +
                               std::to_string(frameNumber) + ", " + FormatSeconds(check.counts) +
                               "): " + what);
    }
    ++nextCheck_;
  }

  void Trace(const DeviceEvent& e) {
    using Kind = DeviceEvent::Kind;
    switch (e.kind) {
      case Kind::keyReturned:
        trace_->Print("key %" PRIu64 " 0x%04x %" PRId64 "\n", e.pollKeyCall, e.key, e.nowCounts);
        break;
      case Kind::clockSet:
        trace_->Print("clock %" PRIu64 " %" PRId64 "\n", e.pollKeyCall, e.nowCounts);
        break;
      case Kind::toneQueued:
        trace_->Print("tone %d %.9g %" PRId64 " %" PRId64 " %" PRId64 " %u\n", e.frequencyHz,
                      static_cast<double>(e.durationTicks), e.nowCounts, e.startCounts, e.endCounts,
                      e.divisor);
        break;
      case Kind::tonesStopped:
        trace_->Print("silence %" PRId64 "\n", e.nowCounts);
        break;
      case Kind::fatalError:
        trace_->Print("fatal %" PRIu64 " %" PRId64 " %.*s\n", e.pollKeyCall, e.nowCounts,
                      static_cast<int>(e.message.size()), e.message.data());
        break;
      case Kind::keyAccepted:
        break;
    }
  }

  Host& inner_;
  OutputFile* trace_;
  DemoWriter* recorder_;
  const Demo* playback_;
  WavWriter* wav_;
  size_t nextEvent_ = 0;
  size_t nextCheck_ = 0;
};

// Compares the end of a playback with the recorded one; prints the difference. A run that ended
// before a recorded checkpoint differs first there.
bool EndMatches(const Demo& demo, const DemoEnd& played, std::optional<size_t> unreached) {
  if (unreached) {
    const DemoCheck& check = demo.checks[*unreached];
    std::fprintf(stderr,
                 "%s:%d: playback differs: checkpoint %zu (frame %" PRId64
                 ", %.3f s): the run ended before it, at %.3f s\n",
                 demo.fileName.c_str(), check.line, *unreached + 1, check.frame,
                 Seconds(check.counts), Seconds(played.counts));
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
  std::fprintf(stderr, "%s:%d: playback differs at the end: %s\n", demo.fileName.c_str(),
               recorded.line, what.c_str());
  return false;
}

}  // namespace

bool SessionInputFromDemo() {
  return inputFromDemo;
}

int RunSession(Host& host, const SessionOptions& options) {
  std::string error;
  std::unique_ptr<Demo> playback;
  if (!options.playbackFile.empty()) {
    playback = std::make_unique<Demo>();
    if (!LoadDemo(options.playbackFile, playback.get(), &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return exitUsage;
    }
  }
  double speed = playback ? playback->speed : options.speed;
  std::string startTime = playback                    ? playback->startTime
                          : options.startTime.empty() ? LocalClockTime()
                                                      : options.startTime;
  int hours = 0, minutes = 0, seconds = 0;
  if (!ParseClockTime(startTime, &hours, &minutes, &seconds)) {
    std::fprintf(stderr, "orbfield: bad start time '%s' (HH:MM:SS)\n", startTime.c_str());
    return exitUsage;
  }
  const Typematic typematic = playback ? playback->typematic : Typematic{};

  // A demo or a trace is what the run is for: one that cannot be written stops the run before
  // it starts. The sound is an extra: the run goes on without it and ends with exitEnvironment.
  OutputFile trace;
  if (!options.traceFile.empty()) {
    if (!trace.Open(options.traceFile, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return exitEnvironment;
    }
    trace.Print("orbfield trace 1\n");
  }
  DemoWriter recorder;
  if (!options.recordFile.empty() &&
      !recorder.Open(options.recordFile, speed, startTime, typematic, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitEnvironment;
  }
  bool writeFailed = false;
  WavWriter wav;
  if (!options.wavFile.empty() && !wav.Open(options.wavFile, &error)) {
    std::fprintf(stderr, "%s; going on without the WAV capture\n", error.c_str());
    writeFailed = true;
  }

  SessionHost session(host, trace.isOpen() ? &trace : nullptr,
                      recorder.isOpen() ? &recorder : nullptr, playback.get(),
                      wav.isOpen() ? &wav : nullptr);
  game = GameState{};
  ResetMachine(MachineConfig{speed, &session});
  StartClock(hours, minutes, seconds, 0);
  SetTypematic(typematic);
  inputFromDemo = playback != nullptr;

  int exitCode = exitOk;
  bool programEnded = false;
  try {
    GameMain();
  } catch (const ProgramExit& exit) {
    exitCode = exit.fatalError ? exitFatalError : exitOk;
    programEnded = !session.stop.has_value();
  } catch (const SessionStop& stop) {
    exitCode = stop.exitCode;
  }
  inputFromDemo = false;
  machine.host = nullptr;

  DemoEnd end = session.stop.value_or(DemoEnd{});
  if (programEnded) {
    end.kind = DemoEnd::Kind::exit;
    end.value = exitCode;
  }
  end.counts = NowCounts();
  end.digest = TakeDigest();

  if (trace.isOpen()) {
    trace.Print("exit %d %" PRId64 "\n", exitCode, end.counts);
    if (!trace.Commit(&error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      writeFailed = true;
    }
  }
  if (wav.isOpen()) {
    wav.RenderUntil(end.counts);
    if (!wav.Finish(&error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      writeFailed = true;
    }
  }
  if (recorder.isOpen() && !recorder.Finish(end, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    writeFailed = true;
  }
  int result = exitCode;
  if (playback && !session.mismatched && !session.stoppedByHost) {
    if (!EndMatches(*playback, end, session.UnreachedCheck())) return exitMismatch;
    if (end.kind != DemoEnd::Kind::exit) result = exitOk;
  }
  // A file that could not be written turns a success into a failure; a failure of the run's own
  // (a fatal error, a mismatch, a signal) keeps its code.
  if (writeFailed && result == exitOk) result = exitEnvironment;
  return result;
}
