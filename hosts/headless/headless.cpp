// SPDX-License-Identifier: GPL-2.0-or-later
// The headless host's script runner.
#include "hosts/headless/headless.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <limits>

#include "devices/keyboard.h"
#include "hosts/headless/signals.h"
#include "hosts/headless/state_dump.h"
#include "session/capture/output_file.h"
#include "session/capture/png.h"
#include "session/exit_codes.h"
#include "session/text_file.h"

namespace {

// A screenshot or dump that cannot be written is not worth losing the rest of the run for.
int WithWriteFailures(int code, const HeadlessHost& host) {
  return host.writeFailed() && code == exitOk ? exitEnvironment : code;
}

bool IsKey(const ScriptCommand& command) {
  using Kind = ScriptCommand::Kind;
  return command.kind == Kind::press || command.kind == Kind::release ||
         command.kind == Kind::tap || command.kind == Kind::type;
}

bool Travels(const Script& script) {
  for (const ScriptCommand& command : script.timed) {
    if (EndsPart(command.kind) || command.kind == ScriptCommand::Kind::save) return true;
  }
  return false;
}

// While a demo is played back its keys are the run's: a script takes none until a takeover
// or a load, and a takeover needs a demo being watched. The problem, or "".
std::string WatchingProblem(const Script& script, bool playback) {
  std::vector<bool> watching(static_cast<size_t>(script.parts), playback);
  for (const ScriptCommand& command : script.timed) {
    if (!EndsPart(command.kind)) continue;
    const size_t next = static_cast<size_t>(command.part) + 1;
    if (next < watching.size()) {
      watching[next] = command.kind == ScriptCommand::Kind::rewind && watching[next - 1];
    }
  }
  for (const auto* list : {&script.timed, &script.polled}) {
    for (const ScriptCommand& command : *list) {
      const bool watched = watching[static_cast<size_t>(command.part)];
      const char* problem = nullptr;
      if (IsKey(command) && watched) {
        problem = playback && command.part == 0 ? "a script used with --playback takes no keys"
                                                : "the demo's keys are the run's here: no keys "
                                                  "before a 'takeover' or a 'load'";
      } else if (command.kind == ScriptCommand::Kind::takeOver && !watched) {
        problem = "'takeover' takes over a demo being played back (--playback)";
      }
      if (problem == nullptr) continue;
      return script.fileName + ":" + std::to_string(command.line) + ": " + problem;
    }
  }
  return "";
}

}  // namespace

HeadlessHost::HeadlessHost(const Script* script, int64_t maxSeconds, bool playback,
                           TimeTravel* travel)
    : script_(script), travel_(travel), playback_(playback), maxSeconds_(maxSeconds) {
  if (script_ != nullptr) {
    for (const auto* list : {&script_->timed, &script_->polled}) {
      for (const ScriptCommand& command : *list) {
        if (command.kind == ScriptCommand::Kind::end) hasEnd_ = true;
      }
    }
  }
  limitCounts_ = maxSeconds_ > 0 ? maxSeconds_ * pitRateHz : INT64_MAX;
}

void HeadlessHost::Push(const ScriptCommand& command, int64_t atCounts) {
  KeyEvent event = command.key;
  event.atCounts = atCounts;
  AcceptKey(event);
  if (command.kind == ScriptCommand::Kind::tap) {
    event.kind = KeyEvent::Kind::release;
    event.code = 0;
    AcceptKey(event);
  }
}

// Keys go to the keyboard once their time has come, so that keys put in at a PollKey call
// never precede in the keyboard's queue a timed key that is due later.
void HeadlessHost::PushKeysDue(int64_t nowCounts) {
  if (script_ == nullptr) return;
  const std::vector<ScriptCommand>& timed = script_->timed;
  while (InPart(timed, nextKey_) && timed[nextKey_].atCounts <= nowCounts) {
    const ScriptCommand& command = timed[nextKey_++];
    if (IsKey(command)) Push(command, command.atCounts);
  }
}

void HeadlessHost::Act(const ScriptCommand& command) {
  std::string error;
  switch (command.kind) {
    case ScriptCommand::Kind::screenshot:
      if (!WriteScreenPng(command.path, &error)) break;
      return;
    case ScriptCommand::Kind::dump:
      if (!WriteStateJson(command.path, &error)) break;
      return;
    case ScriptCommand::Kind::end:
      // The message may be what the script waited to capture; the run still failed.
      throw SessionStop{fatalSeen_ ? exitFatalError : exitOk};
    case ScriptCommand::Kind::save:
      if (!travel_->WriteSoFar(command.path, &error)) break;
      return;
    case ScriptCommand::Kind::rewind:
    case ScriptCommand::Kind::load:
    case ScriptCommand::Kind::takeOver:
      return Travel(command);
    default:
      return;
  }
  std::fprintf(stderr, "%s:%" PRId64 ": %s\n", script_->fileName.c_str(), command.line,
               error.c_str());
  writeFailed_ = true;
}

void HeadlessHost::Travel(const ScriptCommand& command) {
  journey_ = &command;
  std::string why;
  switch (command.kind) {
    case ScriptCommand::Kind::rewind:
      if (!travel_->RewindTo(command.toCounts)) {
        char text[96];
        std::snprintf(text, sizeof text, "'rewind': the run is not yet past %.3f s",
                      SecondsOf(FrameCounts(FrameAtOrAfter(command.toCounts))));
        StopForScript(command, text);
      }
      return;
    case ScriptCommand::Kind::load: {
      Demo demo;
      if (!LoadDemo(command.path, &demo, &why) || !travel_->Load(demo, &why)) {
        StopForScript(command, why);
      }
      return;
    }
    case ScriptCommand::Kind::takeOver:
      if (!travel_->TakeOver()) StopForScript(command, "'takeover': no demo is being played back");
      StartPart(part_ + 1);
      return;
    default:
      return;
  }
}

void HeadlessHost::StopForScript(const ScriptCommand& command, const std::string& problem) {
  std::fprintf(stderr, "%s:%" PRId64 ": %s\n", script_->fileName.c_str(), command.line,
               problem.c_str());
  throw SessionStop{exitUsage};
}

// A journey of the script came where it went: its next part begins.
void HeadlessHost::NotePartArrival() {
  if (travel_ == nullptr) return;
  const std::optional<Arrival> arrival = travel_->TakeArrival();
  if (!arrival) return;
  if (arrival->why == Arrival::Why::loadRefused) {
    std::fprintf(stderr, "%s:%" PRId64 ": %s\n", script_->fileName.c_str(), journey_->line,
                 arrival->refusal.c_str());
    loadRefused_ = true;
    throw SessionStop{exitMismatch};
  }
  // A fatal error of the timeline left behind is not this one's.
  fatalSeen_ = false;
  fatalStopCounts_ = -1;
  StartPart(part_ + 1);
}

void HeadlessHost::StartPart(int part) {
  part_ = part;
  const auto first = [&](const std::vector<ScriptCommand>& list) {
    size_t i = 0;
    while (i < list.size() && list[i].part < part)
      ++i;
    return i;
  };
  nextKey_ = nextAction_ = first(script_->timed);
  nextPolled_ = first(script_->polled);
  // Where the run now stands is known only here after a load or a takeover.
  if (journey_ == nullptr) return;
  const char* name = journey_->kind == ScriptCommand::Kind::rewind ? "rewind"
                     : journey_->kind == ScriptCommand::Kind::load ? "load"
                                                                   : "takeover";
  char text[160];
  if (InPart(script_->timed, nextKey_) && script_->timed[nextKey_].atCounts < NowCounts()) {
    std::snprintf(
        text, sizeof text, "at %.3f s: the '%s' of line %" PRId64 " has the run at %.3f s",
        SecondsOf(script_->timed[nextKey_].atCounts), name, journey_->line, SecondsOf(NowCounts()));
    StopForScript(script_->timed[nextKey_], text);
  }
  if (InPart(script_->polled, nextPolled_) &&
      script_->polled[nextPolled_].pollCall <= machine.pollKeyCalls) {
    std::snprintf(
        text, sizeof text,
        "poll %" PRIu64 ": the '%s' of line %" PRId64 " has the run past PollKey call %" PRIu64,
        script_->polled[nextPolled_].pollCall, name, journey_->line, machine.pollKeyCalls);
    StopForScript(script_->polled[nextPolled_], text);
  }
}

void HeadlessHost::StopOnSignal() {
  const int signal = PendingStopSignal();
  if (signal == 0) return;
  std::fprintf(stderr, "orbfield: stopped by %s at %.3f s of emulated time\n",
               StopSignalName(signal), SecondsOf(NowCounts()));
  throw SessionStop{exitSignalBase + signal};
}

void HeadlessHost::Frame(int64_t) {
  StopOnSignal();
  NotePartArrival();
  const int64_t now = NowCounts();
  PushKeysDue(now);
  if (script_ != nullptr) {
    const std::vector<ScriptCommand>& timed = script_->timed;
    while (InPart(timed, nextAction_) && timed[nextAction_].atCounts <= now) {
      const ScriptCommand& command = timed[nextAction_++];
      if (!IsKey(command)) Act(command);
    }
  }
  if (fatalStopCounts_ >= 0 && now >= fatalStopCounts_) throw SessionStop{exitFatalError};
  // After the script's actions: an 'end' right at the limit still ends the run its own way.
  if (now > limitCounts_) StopAtLimit();
}

void HeadlessHost::StopAtLimit() {
  const char* name = script_ != nullptr ? script_->fileName.c_str() : "orbfield";
  const char* why = playback_            ? "before the demo's end (--max-time sets the limit)"
                    : hasEnd_            ? "before the script's end (--max-time sets the limit)"
                    : script_ != nullptr ? "without ending (add an 'end' command)"
                                         : "without ending (give --script with an 'end' command)";
  std::fprintf(stderr,
               "%s: the run reached the safety limit of %" PRId64 " s of emulated time %s\n", name,
               maxSeconds_, why);
  throw SessionStop{exitUsage};
}

void HeadlessHost::PollKeyStarting(uint64_t callNumber) {
  StopOnSignal();
  NotePartArrival();
  // A game that only polls, drawing no frame, meets the limit here.
  if (NowCounts() > limitCounts_) StopAtLimit();
  PushKeysDue(NowCounts());
  if (script_ == nullptr) return;
  const std::vector<ScriptCommand>& polled = script_->polled;
  while (InPart(polled, nextPolled_) && polled[nextPolled_].pollCall < callNumber)
    ++nextPolled_;
  while (InPart(polled, nextPolled_) && polled[nextPolled_].pollCall == callNumber) {
    const ScriptCommand& command = polled[nextPolled_++];
    if (IsKey(command)) {
      Push(command, NowCounts());
    } else {
      Act(command);
    }
  }
}

// The next command of the script by call number and by time; without a script, nothing. A
// signal is seen at the next sync point.
Host::PollKeyDue HeadlessHost::NextPollKeyStarting() const {
  PollKeyDue due{std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::max()};
  if (script_ == nullptr) return due;
  if (InPart(script_->timed, nextKey_)) due.fromCounts = script_->timed[nextKey_].atCounts;
  if (InPart(script_->polled, nextPolled_)) due.fromCall = script_->polled[nextPolled_].pollCall;
  return due;
}

void HeadlessHost::ReportCapturesNotTaken() {
  if (script_ == nullptr) return;
  const ScriptCommand* first = nullptr;
  int count = 0;
  const auto look = [&](const std::vector<ScriptCommand>& list, size_t from) {
    for (size_t i = from; i < list.size(); ++i) {
      const ScriptCommand& command = list[i];
      if (command.kind != ScriptCommand::Kind::screenshot &&
          command.kind != ScriptCommand::Kind::dump) {
        continue;
      }
      ++count;
      if (first == nullptr || command.line < first->line) first = &command;
    }
  };
  look(script_->timed, nextAction_);
  look(script_->polled, nextPolled_);
  if (first == nullptr) return;
  std::fprintf(stderr,
               "%s:%" PRId64 ": %s: not taken: the run ended at %.3f s of emulated time before it",
               script_->fileName.c_str(), first->line, Printable(first->path).c_str(),
               SecondsOf(NowCounts()));
  if (count > 1) std::fprintf(stderr, " (%d captures not taken)", count);
  std::fprintf(stderr, "\n");
  writeFailed_ = true;
}

void HeadlessHost::Event(const DeviceEvent& event) {
  if (event.kind != DeviceEvent::Kind::fatalError) return;
  std::fprintf(stderr, "orbfield: fatal error: %.*s\n", static_cast<int>(event.message.size()),
               event.message.data());
  fatalSeen_ = true;
  if (!hasEnd_) fatalStopCounts_ = event.nowCounts + headlessFatalGraceSeconds * pitRateHz;
}

namespace {

// A playback that matched, or matched as far as it went, says so in one line; one that differed
// has said where.
void SayHowItPlayed(const PlaybackReport& played, const SessionOptions& options) {
  if (options.quiet || played.outcome == PlaybackReport::Outcome::none ||
      played.outcome == PlaybackReport::Outcome::differed) {
    return;
  }
  std::fprintf(stderr, "orbfield: %s\n", PlaybackVerdict(played).c_str());
}

}  // namespace

int RunHeadless(const std::string& scriptPath, const SessionOptions& options) {
  Script script;
  std::string error;
  if (!LoadScript(scriptPath, &script, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitUsage;
  }
  if (const std::string problem = WatchingProblem(script, !options.playbackFile.empty());
      !problem.empty()) {
    std::fprintf(stderr, "%s\n", problem.c_str());
    return exitUsage;
  }
  for (const ScriptCommand& command : script.timed) {
    if (command.atCounts <= options.maxTimeSeconds * pitRateHz) continue;
    std::fprintf(stderr,
                 "%s:%" PRId64 ": %.3f s is past the limit of %" PRId64
                 " s of emulated time (--max-time sets the limit)\n",
                 script.fileName.c_str(), command.line, SecondsOf(command.atCounts),
                 options.maxTimeSeconds);
    return exitUsage;
  }
  std::vector<RunFile> files = SessionRunFiles(options);
  files.push_back(RunFile{"--script", scriptPath, false});
  for (const auto* list : {&script.timed, &script.polled}) {
    for (const ScriptCommand& command : *list) {
      // A save loaded later in the script is read only once it is written.
      if (command.path.empty() || command.kind == ScriptCommand::Kind::load) continue;
      files.push_back(
          RunFile{scriptPath + ":" + std::to_string(command.line), command.path, true, true});
    }
  }
  if (!CheckRunFiles(files, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitUsage;
  }
  TimeTravel travel;
  SessionOptions run = options;
  if (Travels(script)) run.travel = &travel;
  HeadlessHost host(&script, options.maxTimeSeconds, !options.playbackFile.empty(), run.travel);
  StopSignals signals;
  PlaybackReport played;
  const int code = RunSession(host, run, &played);
  SayHowItPlayed(played, options);
  // A run that failed in its own way (a mismatch, a signal, a fatal error) has said so already.
  if (code == exitOk) host.ReportCapturesNotTaken();
  return WithWriteFailures(code, host);
}

int RunHeadlessPlayback(const SessionOptions& options) {
  HeadlessHost host(nullptr, options.maxTimeSeconds, !options.playbackFile.empty());
  StopSignals signals;
  PlaybackReport played;
  const int code = RunSession(host, options, &played);
  SayHowItPlayed(played, options);
  return code;
}
