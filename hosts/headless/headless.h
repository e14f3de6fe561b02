// SPDX-License-Identifier: GPL-2.0-or-later
// The headless host: no window, no sound device, no sleeping. Input comes from a script (or a
// demo, through the session); screenshots, dumps and the end of the run happen where the
// script says.
#pragma once

#include <cstdint>
#include <string>

#include "devices/host.h"
#include "devices/machine.h"
#include "hosts/headless/script.h"
#include "hosts/headless/signals.h"
#include "session/exit_codes.h"
#include "session/session.h"
#include "session/time_travel.h"

// A run that a fatal error stopped, with no 'end' in its script, closes this long after the
// message is shown, since nobody is there to press the key it asks for.
constexpr int64_t headlessFatalGraceSeconds = 1;

class HeadlessHost : public Host {
 public:
  // `script` may be null (a playback). The run stops at `maxSeconds` of emulated time with
  // exitUsage, whatever the script's or the demo's end says, so no input can keep it going.
  // `travel`: the run's time, for a script that takes it back, saves, loads or takes over.
  HeadlessHost(const Script* script, int64_t maxSeconds, bool playback,
               TimeTravel* travel = nullptr);

  void Frame(int64_t frameNumber) override;
  void PollKeyStarting(uint64_t callNumber) override;
  PollKeyDue NextPollKeyStarting() const override;
  void Event(const DeviceEvent& event) override;

  // A screenshot or dump of the script could not be written (the run went on).
  bool writeFailed() const { return writeFailed_; }
  // Names the first screenshot or dump (by line) that a successful run ended before; counts as
  // a failed write.
  void ReportCapturesNotTaken();
  // A load of the script was refused as it replayed (another program's save): the run went
  // on as it was and fails.
  bool loadRefused() const { return loadRefused_; }

 private:
  void StopOnSignal();
  [[noreturn]] void StopAtLimit();
  void PushKeysDue(int64_t nowCounts);
  void Push(const ScriptCommand& command, int64_t atCounts);
  void Act(const ScriptCommand& command);
  void Travel(const ScriptCommand& command);
  [[noreturn]] void StopForScript(const ScriptCommand& command, const std::string& problem);
  void NotePartArrival();
  void StartPart(int part);
  bool InPart(const std::vector<ScriptCommand>& list, size_t index) const {
    return index < list.size() && list[index].part == part_;
  }

  const Script* script_;
  TimeTravel* travel_;
  int part_ = 0;                            // of the script's parts, the one the run is in
  const ScriptCommand* journey_ = nullptr;  // the last rewind, load or takeover
  bool hasEnd_ = false;
  bool loadRefused_ = false;
  bool playback_ = false;
  int64_t maxSeconds_ = 0;
  int64_t limitCounts_ = 0;
  size_t nextKey_ = 0;     // into script_->timed, the next key command
  size_t nextAction_ = 0;  // into script_->timed, the next screenshot, dump or end
  size_t nextPolled_ = 0;
  int64_t fatalStopCounts_ = -1;
  bool fatalSeen_ = false;  // a run that met a fatal error never ends with exitOk
  bool writeFailed_ = false;
};

// `orbfield --headless --script FILE`: loads the script and runs the program under it.
int RunHeadless(const std::string& scriptPath, const SessionOptions& options);
// `orbfield --headless --playback FILE` and the same without a script at all.
int RunHeadlessPlayback(const SessionOptions& options);
