// SPDX-License-Identifier: GPL-2.0-or-later
// A small scripted host for tests: keys put in the buffer before chosen PollKey calls, a stop
// at a chosen call or frame, and the events the devices reported.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "session/exit_codes.h"

// Thrown by the test host to end a run where the test wants it.
struct TestRunStopped {};

class TestHost : public Host {
 public:
  // The key is waiting before PollKey call number `call` (1 = the first of the run).
  void KeyBeforePoll(uint64_t call, BiosKey code) { keysAtPoll_.emplace(call, code); }
  void StopBeforePoll(uint64_t call) { stopAtPoll_ = call; }
  void StopAtFrame(int64_t frame) { stopAtFrame_ = frame; }
  // Called as PollKey call `call` begins, after the keys for it went in (for dumps and checks).
  std::function<void(uint64_t call)> onPoll;

  std::vector<DeviceEvent> events;  // message views are not kept valid
  int64_t frames = 0;

  void Frame(int64_t frameNumber) override {
    frames = frameNumber;
    if (stopAtFrame_ > 0 && frameNumber >= stopAtFrame_) throw TestRunStopped{};
  }
  void PollKeyStarting(uint64_t call) override {
    if (stopAtPoll_ > 0 && call >= stopAtPoll_) throw TestRunStopped{};
    auto [first, last] = keysAtPoll_.equal_range(call);
    for (auto it = first; it != last; ++it)
      TypeKey(it->second, NowCounts());
    if (onPoll) onPoll(call);
  }
  void Event(const DeviceEvent& event) override {
    events.push_back(event);
    events.back().message = {};
  }

 private:
  std::multimap<uint64_t, BiosKey> keysAtPoll_;
  uint64_t stopAtPoll_ = 0;
  int64_t stopAtFrame_ = 0;
};

// BIOS codes the tests use.
namespace keys {
constexpr BiosKey up = 0x4800;
constexpr BiosKey down = 0x5000;
constexpr BiosKey left = 0x4B00;
constexpr BiosKey right = 0x4D00;
constexpr BiosKey space = 0x3920;
constexpr BiosKey escape = 0x011B;
constexpr BiosKey enter = 0x1C0D;
constexpr BiosKey f1 = 0x3B00;
constexpr BiosKey letterA = 0x1E61;
}  // namespace keys

// Runs `call`, which must stop the program with a fatal error, with a key waiting for the
// "Hit any key" wait; returns the message it reported (empty, and a test failure, if none).
inline std::string FatalMessageOf(const std::function<void()>& call) {
  struct MessageHost : TestHost {
    std::string message;
    void Event(const DeviceEvent& event) override {
      if (event.kind == DeviceEvent::Kind::fatalError) message = event.message;
      TestHost::Event(event);
    }
  } host;
  host.KeyBeforePoll(1, keys::space);
  ResetMachine({.host = &host});
  try {
    RunProgram(call);
  } catch (const ProgramExit& exit) {
    EXPECT_TRUE(exit.fatalError);
    return host.message;
  }
  ADD_FAILURE() << "no fatal error";
  return {};
}
