// The config and pictures folders as the freedesktop base-directory and user-dirs conventions
// define them.
#include "hosts/sdl/folders.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string ConfigFolder(std::string_view xdgConfigHome, std::string_view home) {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the convention says.
  if (!xdgConfigHome.empty() && xdgConfigHome.front() == '/') return std::string(xdgConfigHome);
  if (home.empty()) return "";
  return std::string(home) + "/.config";
}

std::string_view Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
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

std::string SettingsFilePathHere() {
  return SettingsFilePath(Environment("XDG_CONFIG_HOME"), Environment("HOME"));
}

std::string ScreenshotFolderHere(std::string_view configured) {
  const std::string_view home = Environment("HOME");
  std::ifstream in(UserDirsFilePath(Environment("XDG_CONFIG_HOME"), home));
  std::ostringstream text;
  if (in) text << in.rdbuf();
  return ScreenshotFolder(configured, text.str(), home);
}

bool MakeFolder(const std::string& folder, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) {
    *error = folder + ": cannot create: " + (ec ? ec.message() : std::string("not a folder"));
    return false;
  }
  return true;
}
