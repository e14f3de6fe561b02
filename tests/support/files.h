// Reading and writing a test's files whole, on every system the tests run on.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace program_run {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace program_run
