// SPDX-License-Identifier: GPL-2.0-or-later
// `orbfield --verify DEMO`: the demo (a file or a link) replayed headless and checked as a
// playback is, its first game followed by a RunWatch, and the verdict printed (session/verdict).
#pragma once

#include <string>

#include "session/session.h"

// Prints the verdict's line, or with `json` its record, on standard output; a demo that cannot
// be read is one line on standard error. Returns the playback's exit code.
int RunVerify(const std::string& source, const SessionOptions& options, bool json);

// `orbfield --link DEMO`: prints the demo's link text. Returns the exit code.
int PrintLink(const std::string& source);
