// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for tests that drive the game: how a run ended, and (support/screen_text.h) what the
// text grid shows.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "game/state.h"
#include "session/exit_codes.h"
#include "support/screen_text.h"
#include "support/test_host.h"

enum class RunEnd { returned, stopped, exited };

struct RunOutcome {
  RunEnd end = RunEnd::returned;
  int exitCode = -1;  // for RunEnd::exited
};

// Runs `body` until it returns, the test host stops it or the program ends.
template <typename Body>
RunOutcome RunUntilEnd(Body body) {
  try {
    RunProgram(body);
    return {RunEnd::returned};
  } catch (const TestRunStopped&) {
    return {RunEnd::stopped};
  } catch (const ProgramExit& exit) {
    return {RunEnd::exited, exit.fatalError ? exitFatalError : exitOk};
  }
}
