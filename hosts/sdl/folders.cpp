// SPDX-License-Identifier: GPL-2.0-or-later
// The config, data and pictures folders as the freedesktop base-directory and user-dirs conventions
// define them, and as Windows' known folders name them.
#include "hosts/sdl/folders.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "session/platform/os.h"

namespace {

// Builds the paths of the settings, data, saves, screenshots and clips from the environment or, on
// Windows, from the system's known folders. The functions ending in Here gather those values and
// hand them to the pure functions, which try a configured folder where there is one, then the
// system's folder, then a default below the home or profile. Outside Windows, screenshots and
// clips also go by the text of user-dirs.dirs. An empty string means no place was found. Finding a
// path creates nothing: MakeFolder makes the folder, and StampedPath picks a file name in it.
std::string ConfigFolder(std::string_view xdgConfigHome, std::string_view home) {
  // A relative XDG_CONFIG_HOME is invalid and ignored, as the convention says.
  if (!xdgConfigHome.empty() && xdgConfigHome.front() == '/') return std::string(xdgConfigHome);
  // Without this test an unset home would give "/.config", at the root of the file system.
  if (home.empty()) return "";
  return std::string(home) + "/.config";
}

#if !defined(_WIN32)
std::string_view Environment(const char* name) {
  // getenv gives null for an unset name, and a string_view must not be made from null, so unset
  // and empty look the same to the path functions. The view points into the environment and holds
  // only while the variable stays unchanged.
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
#endif

// A Windows folder and a path below it, with one backslash between them even where the folder
// is a drive's root (D:\, where a pictures folder may be moved).
std::string Below(std::string_view folder, std::string_view rest) {
  // Callers turn an empty folder away first, since "" would give "\orbfield", a path from the
  // drive's root.
  if (!folder.empty() && folder.back() == '\\') folder.remove_suffix(1);
  return std::string(folder) + "\\" + std::string(rest);
}

// The value of one line KEY="..." (XDG_PICTURES_DIR, XDG_VIDEOS_DIR): $HOME at its start is
// the home, and a backslash keeps the character after it. Anything else is not a folder the
// convention allows.
bool ReadFolderLine(std::string_view line, std::string_view key, std::string_view home,
                    std::string* folder) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
    line.remove_prefix(1);
  // rfind with position 0 is a test for a prefix. The key must touch the equals sign and the
  // quote, so a comment line or one with spaces around the sign is passed over.
  if (line.rfind(key, 0) != 0 || line.substr(key.size(), 2) != "=\"") return false;
  line.remove_prefix(key.size() + 2);
  std::string value;
  bool closed = false;
  for (size_t i = 0; i < line.size(); ++i) {
    // An escaped quote is taken here and so does not end the value: a\"b is read as a"b.
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value += line[i];
    }
  }
  // `folder` is written only at the very end, so a refused line leaves the caller's value as it
  // was.
  if (!closed) return false;
  // The slash in the test keeps names such as $HOMEWORK out. With the home /home/me, "$HOME/Pics"
  // loses its first five characters and becomes /home/me/Pics.
  if (value == "$HOME" || value.rfind("$HOME/", 0) == 0) {
    if (home.empty()) return false;
    value = std::string(home) + value.substr(5);
  } else if (value.empty() || value.front() != '/') {
    return false;
  }
  // Callers add "/orbfield" to the result, so /srv/pics/ becomes /srv/pics; a lone "/" stays, or
  // the root would turn into "", which means no folder.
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

std::string DataFolder(std::string_view xdgDataHome, std::string_view home) {
  // As with the config folder, a relative value counts as unset.
  if (!xdgDataHome.empty() && xdgDataHome.front() == '/') {
    return std::string(xdgDataHome) + "/orbfield";
  }
  return home.empty() ? "" : std::string(home) + "/.local/share/orbfield";
}

std::string UserDirsFilePath(std::string_view xdgConfigHome, std::string_view home) {
  const std::string folder = ConfigFolder(xdgConfigHome, home);
  return folder.empty() ? "" : folder + "/user-dirs.dirs";
}

namespace {
// The folder user-dirs.dirs names by `key`, or HOME/`fallback`.
std::string UserFolderOf(std::string_view text, std::string_view key, std::string_view fallback,
                         std::string_view home) {
  // The fallback goes in first and stays unless a line replaces it. With no home it is empty, yet
  // a line naming an absolute folder can still fill it.
  std::string folder = home.empty() ? "" : std::string(home) + "/" + std::string(fallback);
  // The file is read as the shell would source it: the last line that sets the name wins.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // The result is not needed: a malformed line after a good one leaves the good one standing.
    ReadFolderLine(text.substr(0, end), key, home, &folder);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return folder;
}
}  // namespace

std::string PicturesFolder(std::string_view text, std::string_view home) {
  return UserFolderOf(text, "XDG_PICTURES_DIR", "Pictures", home);
}

std::string VideosFolder(std::string_view text, std::string_view home) {
  return UserFolderOf(text, "XDG_VIDEOS_DIR", "Videos", home);
}

std::string ClipFolder(std::string_view userDirsText, std::string_view home) {
  const std::string videos = VideosFolder(userDirsText, home);
  if (videos.empty()) return "";
  // Videos at the root give "/orbfield", not "//orbfield".
  return (videos == "/" ? "" : videos) + "/orbfield";
}

std::string WindowsClipFolder(std::string_view videos, std::string_view profile) {
  if (!videos.empty()) return Below(videos, "orbfield");
  if (profile.empty()) return "";
  return Below(profile, "Videos\\orbfield");
}

std::string ScreenshotFolder(std::string_view configured, std::string_view userDirsText,
                             std::string_view home) {
  if (configured == "~") return std::string(home);
  // Only the tilde is cut off: "~/shots" with the home /home/me gives /home/me/shots. A form like
  // "~name/shots" is not expanded.
  if (configured.rfind("~/", 0) == 0) return std::string(home) + std::string(configured.substr(1));
  // A configured folder is used as it is; orbfield is added only below the pictures folder.
  if (!configured.empty()) return std::string(configured);
  const std::string pictures = PicturesFolder(userDirsText, home);
  if (pictures.empty()) return "";
  return (pictures == "/" ? "" : pictures) + "/orbfield";
}

std::string SavesFolder(std::string_view xdgDataHome, std::string_view home) {
  // The same test as in DataFolder, which keeps the saves inside the data folder; change both
  // together.
  if (!xdgDataHome.empty() && xdgDataHome.front() == '/') {
    return std::string(xdgDataHome) + "/orbfield/saves";
  }
  if (home.empty()) return "";
  return std::string(home) + "/.local/share/orbfield/saves";
}

// Settings, data and saves share one orbfield folder on Windows, so their three functions must try
// the same places in the same order.
std::string WindowsSavesFolder(std::string_view roamingAppData, std::string_view profile) {
  if (!roamingAppData.empty()) return Below(roamingAppData, "orbfield\\saves");
  if (profile.empty()) return "";
  return Below(profile, "AppData\\Roaming\\orbfield\\saves");
}

std::string WindowsSettingsFilePath(std::string_view roamingAppData, std::string_view profile) {
  if (!roamingAppData.empty()) return Below(roamingAppData, "orbfield\\orbfield.conf");
  if (profile.empty()) return "";
  return Below(profile, "AppData\\Roaming\\orbfield\\orbfield.conf");
}

std::string WindowsDataFolder(std::string_view roamingAppData, std::string_view profile) {
  if (!roamingAppData.empty()) return Below(roamingAppData, "orbfield");
  if (profile.empty()) return "";
  return Below(profile, "AppData\\Roaming\\orbfield");
}

std::string WindowsScreenshotFolder(std::string_view configured, std::string_view pictures,
                                    std::string_view profile) {
  if (configured == "~") return std::string(profile);
  // The separator typed after the tilde is kept, and Windows takes either kind.
  if (configured.rfind("~/", 0) == 0 || configured.rfind("~\\", 0) == 0)
    return std::string(profile) + std::string(configured.substr(1));
  if (!configured.empty()) return std::string(configured);
  if (!pictures.empty()) return Below(pictures, "orbfield");
  if (profile.empty()) return "";
  return Below(profile, "Pictures\\orbfield");
}

bool IsScreenshotFolderSetting(std::string_view folder) {
  // front() below needs at least one character.
  if (folder.empty()) return false;
  // Only the form of the path is judged; the folder need not exist yet.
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

std::string DataFolderHere() {
  return WindowsDataFolder(UserFolderPath(UserFolder::roamingAppData),
                           UserFolderPath(UserFolder::profile));
}

std::string ScreenshotFolderHere(std::string_view configured) {
  return WindowsScreenshotFolder(configured, UserFolderPath(UserFolder::pictures),
                                 UserFolderPath(UserFolder::profile));
}

std::string ClipFolderHere() {
  return WindowsClipFolder(UserFolderPath(UserFolder::videos), UserFolderPath(UserFolder::profile));
}

std::string SavesFolderHere() {
  return WindowsSavesFolder(UserFolderPath(UserFolder::roamingAppData),
                            UserFolderPath(UserFolder::profile));
}
#else
const char* const noSettingsPlaceReason = "HOME is not set";
const char* const settingsPlaceName = "$XDG_CONFIG_HOME/orbfield/orbfield.conf";

std::string SettingsFilePathHere() {
  return SettingsFilePath(Environment("XDG_CONFIG_HOME"), Environment("HOME"));
}

std::string DataFolderHere() {
  return DataFolder(Environment("XDG_DATA_HOME"), Environment("HOME"));
}

namespace {
// Only a regular file: a pipe in its place would hold the screenshot up for ever.
std::string UserDirsText() {
  const std::string path = UserDirsFilePath(Environment("XDG_CONFIG_HOME"), Environment("HOME"));
  std::error_code ec;
  std::ostringstream text;
  // The error_code form does not throw: a missing or unreadable path counts as no file, and the
  // empty text then leads to the default folders.
  if (std::filesystem::is_regular_file(PathOf(path), ec)) {
    std::ifstream in(PathOf(path));
    if (in) text << in.rdbuf();
  }
  return text.str();
}
}  // namespace

std::string ScreenshotFolderHere(std::string_view configured) {
  // The text lives until the call returns, long enough for the views into it. It is read anew each
  // time, so a changed user-dirs.dirs counts at the next screenshot.
  return ScreenshotFolder(configured, UserDirsText(), Environment("HOME"));
}

std::string ClipFolderHere() {
  return ClipFolder(UserDirsText(), Environment("HOME"));
}

std::string SavesFolderHere() {
  return SavesFolder(Environment("XDG_DATA_HOME"), Environment("HOME"));
}
#endif

bool MakeFolder(const std::string& folder, std::string* error) {
  std::error_code ec;
  const std::filesystem::path at = PathOf(folder);
  std::filesystem::create_directories(at, ec);
  // create_directories returns false for a folder already there, so success is judged by the error
  // code and by what now stands at the path.
  if (ec || !std::filesystem::is_directory(at, ec)) {
    *error = folder + ": cannot create: " + (ec ? ec.message() : std::string("not a folder"));
    return false;
  }
  return true;
}

std::string StampedPath(const std::string& folder, const std::string& extension) {
  // Local time can repeat an hour when the clocks go back; the numbering below covers that too.
  const std::tm local = LocalTimeOf(std::time(nullptr));
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  const char separator = static_cast<char>(std::filesystem::path::preferred_separator);
  // With no folder the separator is left out too, or the name would point to the root.
  const std::string start = (folder.empty() ? "" : folder + separator) + "orbfield-" + stamp;
  std::string path = start + extension;
  // A folder that cannot be searched (no permission, a name too long) says so as the file is
  // written, in its own line.
  std::error_code ec;
  // The second file of a second ends in "-2.png", the third in "-3.png". A name counts as taken
  // only once its file exists, so write one before asking for the next.
  for (int n = 2; std::filesystem::exists(PathOf(path), ec) && !ec; ++n)
    path = start + "-" + std::to_string(n) + extension;
  return path;
}
