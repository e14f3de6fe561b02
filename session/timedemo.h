// SPDX-License-Identifier: GPL-2.0-or-later
// What a timedemo reports, the same from the command line and from the page.
#pragma once

#include <string>
#include <string_view>

// The line for the run that just ended, of the demo `name`, after `wallSeconds` on the wall
// clock: "NAME: E emulated s in W wall s, R times real time, P passes per second", a pass
// being one PollKey call of the game's loops.
std::string TimedemoFigures(std::string_view name, double wallSeconds);
