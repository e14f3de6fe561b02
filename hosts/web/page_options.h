// SPDX-License-Identifier: GPL-2.0-or-later
// The page's address as the command line: ?speed= and ?start= are --speed and --start-time with
// the same checks, ?playback= and ?timedemo= name a demo to watch or to time, ?wav keeps the
// speaker of each run as a WAV file, as --wav does, ?timer and ?input-display show those over
// the picture (the page's own buttons set them too); ?clip= makes the program the page's clip
// worker; page.js itself reads ?mute, ?program= (jspi or asyncify), ?clip-as=gif and
// ?capture-sound (for the tests). Any other name is refused. Pure.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "session/session.h"

struct PageOptions {
  SessionOptions session;
  std::string playbackUrl;  // ?playback=: the page fetches it before the run
  std::string timedemoUrl;  // ?timedemo=
  bool wav = false;         // ?wav: the page hands over the file at the run's end
  // ?clip=webm or gif, with ?from= and ?to= in emulated counts: the program is the page's clip
  // worker, rendering a clip of the demo it was handed (/demos/clip.demo).
  std::string clip;
  int64_t clipFromCounts = 0;
  int64_t clipToCounts = std::numeric_limits<int64_t>::max();
  bool timer = false;         // ?timer: the run's time over the picture
  bool inputDisplay = false;  // ?input-display: the game's keys held, over the picture
};

// `query` holds the address's parameters one a line as "name=value", already decoded. On a bad
// value, or a name the page does not know (a mistyped one would otherwise do nothing without a
// word), returns false with `error` as one line; that of an unknown name lists the known ones.
bool ParsePageQuery(std::string_view query, PageOptions* options, std::string* error);
