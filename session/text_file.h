// Reading the program's text inputs (scripts, demos, digests, the command line's values).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Reads a whole text file. On failure returns false with `error` set to "FILE: reason".
bool ReadTextFile(const std::string& path, std::string* text, std::string* error);

// A time of day on the private clock.
struct ClockTime {
  int hours = 0;
  int minutes = 0;
  int seconds = 0;
  bool operator==(const ClockTime&) const = default;
};
// "HH:MM:SS" with hours 0 to 23, minutes and seconds 0 to 59, two digits each.
std::optional<ClockTime> ParseClockTime(std::string_view text);
std::string ClockTimeText(const ClockTime& time);
