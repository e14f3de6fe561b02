// Reading the program's text inputs.
#include "session/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

bool ReadTextFile(const std::string& path, std::string* text, std::string* error) {
  // A directory opens as a stream and reads as nothing, which would pass for an empty file.
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) {
    *error = path + ": cannot read: " + std::strerror(EISDIR);
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) {
    *error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  *text = content.str();
  return true;
}

std::optional<ClockTime> ParseClockTime(std::string_view text) {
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

std::vector<std::string_view> SplitWords(std::string_view line, std::string_view blanks,
                                         bool hashComments) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    i = line.find_first_not_of(blanks, i);
    if (i == std::string_view::npos || (hashComments && line[i] == '#')) break;
    const size_t end = std::min(line.find_first_of(blanks, i), line.size());
    words.push_back(line.substr(i, end - i));
    i = end;
  }
  return words;
}
