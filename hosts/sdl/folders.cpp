// SPDX-License-Identifier: GPL-2.0-or-later
// The config and pictures folders as the freedesktop base-directory and user-dirs conventions
// define them, and as Windows' known folders name them.
#include "hosts/sdl/folders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "session/platform/os.h"

namespace {

std::string ConfigFolder(std::string_view xdgConfigHome, std::string_view home) {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the convention says.
  if (!xdgConfigHome.empty() && xdgConfigHome.front() == '/') return std::string(xdgConfigHome);
  if (home.empty()) return "";
  return std::string(home) + "/.config";
}

#if !defined(_WIN32)
std::string_view Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
#endif

// A Windows folder and a path below it, with one backslash between them even where the folder
// is a drive's root (D:\, where a pictures folder may be moved).
std::string Below(std::string_view folder, std::string_view rest) {
  if (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
  return std::string(folder) + "\\" + std::string(rest);
}

// The value of one line XDG_PICTURES_DIR="..." : $HOME at its start is the home, and a
// backslash keeps the character after it. Anything else is not a folder the convention allows.
bool ReadPicturesLine(std::string_view line, std::string_view home, std::string* folder) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
    line.remove_prefix(1);
  constexpr std::string_view key = "XDG_PICTURES_DIR=\"";
  if (line.rfind(key, 0) != 0) return false;
  line.remove_prefix(key.size());
  std::string value;
  bool closed = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value += line[i];
    }
  }
  if (!closed) return false;
  if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
    if (home.empty()) return false;
    value = std::string(home) + value.substr(5);
  } else if (value.empty() || value.front() != '/') {
    return false;
  }
  while (value.size() > 1 && value.back() == '/')
    value.pop_back();
  *folder = value;
  return true;
}

}  // namespace

std::string SettingsFilePath(std::string_view xdgConfigHome, std::string_view home) {
  const std::string folder = ConfigFolder(xdgConfigHome, home);
  return folder.empty() ? "" : folder + "/orbfield/orbfield.conf";
}

std::string UserDirsFilePath(std::string_view xdgConfigHome, std::string_view home) {
  const std::string folder = ConfigFolder(xdgConfigHome, home);
  return folder.empty() ? "" : folder + "/user-dirs.dirs";
}

std::string PicturesFolder(std::string_view text, std::string_view home) {
  std::string folder = home.empty() ? "" : std::string(home) + "/Pictures";
  // The file is read as the shell would source it: the last line that sets the name wins.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    ReadPicturesLine(text.substr(0, end), home, &folder);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return folder;
}

std::string ScreenshotFolder(std::string_view configured, std::string_view userDirsText,
                             std::string_view home) {
  if (configured == "~") return std::string(home);
  if (configured.rfind("~/", 0) == 0) return std::string(home) + std::string(configured.substr(1));
  if (!configured.empty()) return std::string(configured);
  const std::string pictures = PicturesFolder(userDirsText, home);
  if (pictures.empty()) return "";
  return (pictures == "/" ? "" : pictures) + "/orbfield";
}

std::string WindowsSettingsFilePath(std::string_view roamingAppData, std::string_view profile) {
  if (!roamingAppData.empty()) return Below(roamingAppData, "orbfield\\orbfield.conf");
  if (profile.empty()) return "";
  return Below(profile, "AppData\\Roaming\\orbfield\\orbfield.conf");
}

std::string WindowsScreenshotFolder(std::string_view configured, std::string_view pictures,
                                    std::string_view profile) {
  if (configured == "~") return std::string(profile);
  if (configured.rfind("~/", 0) == 0 || configured.rfind("~\\", 0) == 0)
    return std::string(profile) + std::string(configured.substr(1));
  if (!configured.empty()) return std::string(configured);
  if (!pictures.empty()) return Below(pictures, "orbfield");
  if (profile.empty()) return "";
  return Below(profile, "Pictures\\orbfield");
}

bool IsScreenshotFolderSetting(std::string_view folder) {
  if (folder.empty()) return false;
  if (folder.front() == '/' || folder.rfind("~/", 0) == 0) return true;
#if defined(_WIN32)
  // A folder from the root of the working drive (\Shots) is taken as the system takes it.
  return folder.front() == '\\' || folder.rfind("~\\", 0) == 0 || PathOf(folder).is_absolute();
#else
  return false;
#endif
}

#if defined(_WIN32)
const char* const noSettingsPlaceReason = "Windows names no application data folder or profile";
const char* const settingsPlaceName = "%APPDATA%\\orbfield\\orbfield.conf";

std::string SettingsFilePathHere() {
  return WindowsSettingsFilePath(UserFolderPath(UserFolder::roamingAppData),
                                 UserFolderPath(UserFolder::profile));
}

std::string ScreenshotFolderHere(std::string_view configured) {
  return WindowsScreenshotFolder(configured, UserFolderPath(UserFolder::pictures),
                                 UserFolderPath(UserFolder::profile));
}
#else
const char* const noSettingsPlaceReason = "HOME is not set";
const char* const settingsPlaceName = "$XDG_CONFIG_HOME/orbfield/orbfield.conf";

std::string SettingsFilePathHere() {
  return SettingsFilePath(Environment("XDG_CONFIG_HOME"), Environment("HOME"));
}

std::string ScreenshotFolderHere(std::string_view configured) {
  const std::string_view home = Environment("HOME");
  const std::string userDirs = UserDirsFilePath(Environment("XDG_CONFIG_HOME"), home);
  // Only a regular file: a pipe in its place would hold the screenshot up for ever.
  std::error_code ec;
  std::ostringstream text;
  if (std::filesystem::is_regular_file(PathOf(userDirs), ec)) {
    std::ifstream in(PathOf(userDirs));
    if (in) text << in.rdbuf();
  }
  return ScreenshotFolder(configured, text.str(), home);
}
#endif

bool MakeFolder(const std::string& folder, std::string* error) {
  std::error_code ec;
  const std::filesystem::path at = PathOf(folder);
  std::filesystem::create_directories(at, ec);
  if (ec || !std::filesystem::is_directory(at, ec)) {
    *error = folder + ": cannot create: " + (ec ? ec.message() : std::string("not a folder"));
    return false;
  }
  return true;
}
