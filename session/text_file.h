// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the program's text inputs (scripts, demos, digests, the command line's values).
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

// The largest script or demo read: far beyond any real one, small enough to hold in memory.
constexpr size_t maxTextFileBytes = size_t{64} << 20;

// Reads a whole text file of at most maxTextFileBytes. On failure (a read error part of the way,
// a file too large) returns false with `error` set to "FILE: reason"; `what` names the file's
// kind there ("larger than the 64 MiB a demo may be").
bool ReadTextFile(const std::string& path, std::string* text, std::string* error, const char* what);

// `text` as a message shows it: a control character (ESC, BEL, NUL, a line end) as \xHH, so
// that nothing read from a file, a name or the command line can move the terminal's cursor,
// ring it or cut a line short. Every other byte, UTF-8 included, stays.
std::string Printable(std::string_view text);

// An editor's UTF-8 byte-order mark, which a reader names rather than showing it unseen.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view byteOrderMarkProblem =
    "a UTF-8 byte-order mark at the start (save "
    "the file without one)";

// Calls `onLine(line, number)` for each line of `text` (numbered from 1, without its line end)
// until it returns false. Returns the number of lines read, the refused one included; a last
// line end starts no line of its own.
template <typename OnLine>
int64_t ForEachLine(std::string_view text, OnLine onLine) {
  int64_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find('\n', start);
    if (stop == std::string_view::npos) stop = text.size();
    ++number;
    if (!onLine(text.substr(start, stop - start), number)) break;
    start = stop + 1;
  }
  return number;
}

// The words of a line, split at any run of the characters in `blanks`. With `hashComments`, a
// word that begins with '#' ends the line.
std::vector<std::string_view> SplitWords(std::string_view line, std::string_view blanks,
                                         bool hashComments = false);

// A decimal number and nothing else, as a person writes one: digits with a point and an
// exponent where wanted ("2", "0.5", "1e3", "-1"); no "0x10", no blanks, no "inf" or "nan".
bool ReadDecimal(std::string_view text, double* value);

// A whole word of digits in `base` (no sign for an unsigned T, no prefix), in the range of T.
template <typename T>
bool ReadInteger(std::string_view text, T* value, int base = 10) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
  return !text.empty() && ec == std::errc{} && end == text.data() + text.size();
}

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
