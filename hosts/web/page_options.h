// SPDX-License-Identifier: GPL-2.0-or-later
// The page's address as the command line: ?speed= and ?start= are --speed and --start-time with
// the same checks, ?playback= and ?timedemo= name a demo to watch or to time, and ?wav keeps
// the speaker of each run as a WAV file, as --wav does; page.js itself reads ?mute, ?program=
// (jspi or asyncify) and ?capture-sound (for the tests). Pure.
#pragma once

#include <string>
#include <string_view>

#include "session/session.h"

struct PageOptions {
  SessionOptions session;
  std::string playbackUrl;  // ?playback=: the page fetches it before the run
  std::string timedemoUrl;  // ?timedemo=
  bool wav = false;         // ?wav: the page hands over the file at the run's end
};

// `query` holds the address's parameters one a line as "name=value", already decoded. On a bad
// value, or a name the page does not know (a mistyped one would otherwise do nothing without a
// word), returns false with `error` as one line; that of an unknown name lists the known ones.
bool ParsePageQuery(std::string_view query, PageOptions* options, std::string* error);
