// Reading the program's text inputs.
#include "session/text_file.h"

#include <cerrno>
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
