// SPDX-License-Identifier: GPL-2.0-or-later
// `orbfield --timedemo FILE`: plays the demo back as fast as possible and prints the figures.
#pragma once

#include <string>

#include "session/session.h"

int RunTimedemo(const std::string& demoPath, const SessionOptions& options);
