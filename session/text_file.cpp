// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the program's text inputs.
#include "session/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>

#include "session/platform/os.h"

// The bytes gather in a local string and move to `text` only on success, so a failed read leaves
// the caller's string as it was.
bool ReadTextFile(const std::string& path, std::string* text, std::string* error,
                  const char* what) {
  const auto fail = [&](int why) {
    *error = Printable(path) + ": cannot read: " + std::strerror(why);
    return false;
  };
  // A directory opens as a stream and reads as nothing, which would pass for an empty file.
  std::error_code ignored;
  if (std::filesystem::is_directory(PathOf(path), ignored)) return fail(EISDIR);
  std::FILE* in = OpenFile(path, "rb");
  if (in == nullptr) return fail(errno);
  // Read in pieces up to the limit, whatever the file says its size is: a pipe has none, and a
  // file may grow or shrink while it is read.
  std::string content;
  int why = 0;
  bool tooLarge = false;
  try {
    char piece[65536];
    for (;;) {
      const size_t got = std::fread(piece, 1, sizeof piece, in);
      // Tested before appending, so `content` never outgrows the limit. A file of exactly 64 MiB
      // passes: 1024 full pieces reach it, and the next read adds 0.
      if (content.size() + got > maxTextFileBytes) {
        tooLarge = true;
        break;
      }
      content.append(piece, got);
      if (got < sizeof piece) {
        // A short piece means the end or an error, and only ferror tells which. EIO stands in for
        // an errno of 0, since `why` at 0 would pass a partial read as whole.
        if (std::ferror(in) != 0) why = errno != 0 ? errno : EIO;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    // Caught here rather than left to the caller, so that the stream is still closed below.
    why = ENOMEM;
  }
  std::fclose(in);
  if (tooLarge) {
    *error = Printable(path) + ": cannot read: larger than the " +
             std::to_string(maxTextFileBytes >> 20) + " MiB " + what + " may be";
    return false;
  }
  if (why != 0) return fail(why);
  *text = std::move(content);
  return true;
}

std::optional<ClockTime> ParseClockTime(std::string_view text) {
  // The length is checked first, which keeps every fixed index below within the text.
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
  int parts[3];
  for (int i = 0; i < 3; ++i) {
    const char a = text[i * 3], b = text[i * 3 + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
    parts[i] = (a - '0') * 10 + (b - '0');
  }
  if (parts[0] > 23 || parts[1] > 59 || parts[2] > 59) return std::nullopt;
  return ClockTime{parts[0], parts[1], parts[2]};
}

std::string ClockTimeText(const ClockTime& time) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", time.hours, time.minutes, time.seconds);
  return text;
}

// The words are views into `line`, so they last only as long as the characters behind it.
std::vector<std::string_view> SplitWords(std::string_view line, std::string_view blanks,
                                         bool hashComments) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    i = line.find_first_not_of(blanks, i);
    // Only a '#' at the start of a word counts: "a#b" stays one word, while "a #b" gives just "a".
    if (i == std::string_view::npos || (hashComments && line[i] == '#')) break;
    const size_t end = std::min(line.find_first_of(blanks, i), line.size());
    words.push_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 15];
  }
  return out;
}

bool ReadDecimal(std::string_view text, double* value) {
  // Past these characters strtod would take "0x10", "inf" and "nan" too.
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string_view::npos) {
    return false;
  }
  // strtod needs a terminating NUL, which a view does not promise.
  const std::string whole(text);
  char* end = nullptr;
  *value = std::strtod(whole.c_str(), &end);
  // "1e" is refused here, as strtod stops at the 'e', yet `value` already holds 1.
  return end == whole.c_str() + whole.size();
}
