// SPDX-License-Identifier: GPL-2.0-or-later
// The temporary names output files are written under, for tests that check none is left.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Files in `dir` (and below) under a temporary name, ".NAME.XXXXXX" or "NAME.partial": a run
// that ended, however it ended, leaves none.
inline std::vector<std::string> TemporaryFilesIn(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const bool temporary = name.size() > 8 && name[0] == '.' && name.rfind('.') == name.size() - 7;
    if (temporary || it->path().extension() == ".partial") found.push_back(it->path().string());
  }
  return found;
}
