// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/web/page_options.h"

#include "session/settings.h"
#include "session/text_file.h"

namespace {

// What was given, as the command line's refusals name it: an empty value as '', a control
// character escaped.
std::string Given(const std::string& value) {
  return value.empty() ? "''" : Printable(value);
}

}  // namespace

bool ParsePageQuery(std::string_view query, PageOptions* options, std::string* error) {
  while (!query.empty()) {
    const size_t cut = query.find('\n');
    const std::string_view line = query.substr(0, cut);
    query = cut == std::string_view::npos ? std::string_view{} : query.substr(cut + 1);
    const size_t equals = line.find('=');
    const std::string_view name = line.substr(0, equals);
    const std::string value(equals == std::string_view::npos ? "" : line.substr(equals + 1));
    if (name == "speed") {
      double speed = 0;
      if (!ReadDecimal(value, &speed) || !speedRange.Holds(speed)) {
        *error = "?speed=: " + Given(value) + " is not a number from " + speedRange.Text();
        return false;
      }
      options->session.speed = speed;
    } else if (name == "start") {
      options->session.startTime = ParseClockTime(value);
      if (!options->session.startTime) {
        *error =
            "?start=: " + Given(value) + " is not a time of day HH:MM:SS from 00:00:00 to 23:59:59";
        return false;
      }
    } else if (name == "wav") {
      options->wav = true;
    } else if (name == "timer") {
      options->timer = true;
    } else if (name == "input-display") {
      options->inputDisplay = true;
    } else if (name == "clip") {
      if (value != "webm" && value != "gif") {
        *error = "?clip=: " + Given(value) + " is not webm or gif";
        return false;
      }
      options->clip = value;
    } else if (name == "from" || name == "to") {
      int64_t counts = 0;
      if (!ReadInteger(value, &counts) || counts < 0) {
        *error = "?" + std::string(name) + "=: " + Given(value) + " is not a number of counts";
        return false;
      }
      (name == "from" ? options->clipFromCounts : options->clipToCounts) = counts;
    } else if (name == "playback" || name == "timedemo") {
      if (value.empty()) {
        // Appended, not "?" + ..., which GCC 12 takes for an overlapping copy (-Wrestrict).
        *error = std::string("?").append(name).append("=: '' is not the address of a demo");
        return false;
      }
      (name == "playback" ? options->playbackUrl : options->timedemoUrl) = value;
    } else if (name == "program") {
      // page.js picked the program by it before this one ran.
      if (value != "jspi" && value != "asyncify") {
        *error = "?program=: " + Given(value) + " is not jspi or asyncify";
        return false;
      }
    } else if (name != "mute" && name != "capture-sound" && name != "clip-as") {
      *error = "?" + Printable(name) +
               ": not a parameter of the page (speed, start, playback, timedemo, wav, mute, "
               "program, timer, input-display)";
      return false;
    }
  }
  if (!options->playbackUrl.empty() && !options->timedemoUrl.empty()) {
    *error = "?playback= and ?timedemo= cannot be used together";
    return false;
  }
  return true;
}
