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

}  // namespace

HeadlessHost::HeadlessHost(const Script* script, int64_t maxSeconds, bool playback)
    : script_(script), playback_(playback), maxSeconds_(maxSeconds) {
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
  while (nextKey_ < timed.size() && timed[nextKey_].atCounts <= nowCounts) {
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
    default:
      return;
  }
  std::fprintf(stderr, "%s:%" PRId64 ": %s\n", script_->fileName.c_str(), command.line,
               error.c_str());
  writeFailed_ = true;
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
  const int64_t now = NowCounts();
  PushKeysDue(now);
  if (script_ != nullptr) {
    const std::vector<ScriptCommand>& timed = script_->timed;
    while (nextAction_ < timed.size() && timed[nextAction_].atCounts <= now) {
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
  // A game that only polls, drawing no frame, meets the limit here.
  if (NowCounts() > limitCounts_) StopAtLimit();
  PushKeysDue(NowCounts());
  if (script_ == nullptr) return;
  const std::vector<ScriptCommand>& polled = script_->polled;
  while (nextPolled_ < polled.size() && polled[nextPolled_].pollCall < callNumber)
    ++nextPolled_;
  while (nextPolled_ < polled.size() && polled[nextPolled_].pollCall == callNumber) {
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
  if (nextKey_ < script_->timed.size()) due.fromCounts = script_->timed[nextKey_].atCounts;
  if (nextPolled_ < script_->polled.size()) due.fromCall = script_->polled[nextPolled_].pollCall;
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

int RunHeadless(const std::string& scriptPath, const SessionOptions& options) {
  Script script;
  std::string error;
  if (!LoadScript(scriptPath, &script, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitUsage;
  }
  if (!options.playbackFile.empty()) {
    // The demo brings the input; a script beside it only captures what the playback shows.
    for (const auto* list : {&script.timed, &script.polled}) {
      for (const ScriptCommand& command : *list) {
        if (IsKey(command)) {
          std::fprintf(stderr, "%s:%" PRId64 ": a script used with --playback takes no keys\n",
                       script.fileName.c_str(), command.line);
          return exitUsage;
        }
      }
    }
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
      if (command.path.empty()) continue;
      files.push_back(
          RunFile{scriptPath + ":" + std::to_string(command.line), command.path, true, true});
    }
  }
  if (!CheckRunFiles(files, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitUsage;
  }
  HeadlessHost host(&script, options.maxTimeSeconds, !options.playbackFile.empty());
  StopSignals signals;
  const int code = RunSession(host, options);
  // A run that failed in its own way (a mismatch, a signal, a fatal error) has said so already.
  if (code == exitOk) host.ReportCapturesNotTaken();
  return WithWriteFailures(code, host);
}

int RunHeadlessPlayback(const SessionOptions& options) {
  HeadlessHost host(nullptr, options.maxTimeSeconds, !options.playbackFile.empty());
  StopSignals signals;
  return RunSession(host, options);
}
