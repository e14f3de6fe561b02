// SPDX-License-Identifier: GPL-2.0-or-later
// Where the desktop keeps its files in a player's home: the settings file, the best run, the
// screenshots and the clips,
// in the folders the desktop's conventions name (the freedesktop ones, or Windows' known
// folders). The path functions are pure: the environment, the user-dirs file and the known
// folders come in as text.
#pragma once

#include <string>
#include <string_view>

// $XDG_CONFIG_HOME/orbfield/orbfield.conf, or ~/.config/orbfield/orbfield.conf when that is
// unset or not an absolute path; "" with no home either.
std::string SettingsFilePath(std::string_view xdgConfigHome, std::string_view home);

// The data folder, where the best run is kept: $XDG_DATA_HOME/orbfield, or
// ~/.local/share/orbfield when that is unset or not an absolute path; "" with no home either.
std::string DataFolder(std::string_view xdgDataHome, std::string_view home);

// The file naming the pictures folder and its kin: user-dirs.dirs in the same config folder.
std::string UserDirsFilePath(std::string_view xdgConfigHome, std::string_view home);

// The pictures folder from the text of user-dirs.dirs (its XDG_PICTURES_DIR="$HOME/..." or
// "/..." line), or ~/Pictures when the text names none; "" with no home.
std::string PicturesFolder(std::string_view userDirsText, std::string_view home);

// Where screenshots go: the configured folder (a leading ~/ is the home), or orbfield in the
// pictures folder when none is configured; "" (the working folder) with neither a home nor a
// configured folder.
std::string ScreenshotFolder(std::string_view configured, std::string_view userDirsText,
                             std::string_view home);

// The videos folder from the text of user-dirs.dirs (its XDG_VIDEOS_DIR line), or ~/Videos;
// "" with no home.
std::string VideosFolder(std::string_view userDirsText, std::string_view home);

// Where saved clips go: orbfield in the videos folder; "" (the working folder) with no home.
std::string ClipFolder(std::string_view userDirsText, std::string_view home);

// Windows: orbfield\orbfield.conf in the roaming application data folder (%APPDATA%), or in
// PROFILE\AppData\Roaming when the system names none; "" with no profile either.
std::string WindowsSettingsFilePath(std::string_view roamingAppData, std::string_view profile);

// Windows: orbfield in the roaming application data folder, beside the settings file, or in
// PROFILE\AppData\Roaming; "" with neither.
std::string WindowsDataFolder(std::string_view roamingAppData, std::string_view profile);

// Windows: the configured folder (a leading ~\ or ~/ is the profile), or orbfield in the
// pictures folder, PROFILE\Pictures when the system names none; "" (the working folder) with
// none of the three.
std::string WindowsScreenshotFolder(std::string_view configured, std::string_view pictures,
                                    std::string_view profile);

// Windows: orbfield in the videos folder, PROFILE\Videos when the system names none; "" with
// neither.
std::string WindowsClipFolder(std::string_view videos, std::string_view profile);
// Where saves and the run kept at exit go: $XDG_DATA_HOME/orbfield/saves, or
// ~/.local/share/orbfield/saves when that is unset or not an absolute path; "" with no home.
std::string SavesFolder(std::string_view xdgDataHome, std::string_view home);
// Windows: orbfield\saves in the roaming application data folder (%APPDATA%), or in
// PROFILE\AppData\Roaming; "" with no profile either.
std::string WindowsSavesFolder(std::string_view roamingAppData, std::string_view profile);

// Whether the settings file may name `folder` for screenshots: an absolute folder, or one below
// the home (~/). On Windows also C:\..., \\server\... and ~\.
bool IsScreenshotFolderSetting(std::string_view folder);

// The same from this process's environment and the player's files, or on Windows its known
// folders.
std::string SettingsFilePathHere();
std::string DataFolderHere();
std::string ScreenshotFolderHere(std::string_view configured);
std::string ClipFolderHere();
std::string SavesFolderHere();

// Why SettingsFilePathHere found no place ("HOME is not set"), and the settings file's place
// in the system's own terms, for --help when there is none.
extern const char* const noSettingsPlaceReason;
extern const char* const settingsPlaceName;

// A new file's name in `folder` ("" the working folder) for one made now:
// orbfield-YYYYMMDD-HHMMSS and `extension` (".png"), numbered on when one was made within the
// same second.
std::string StampedPath(const std::string& folder, const std::string& extension);

// Creates the folder and the folders above it that are missing (when a screenshot is first
// taken, not before). On failure returns false with `error` as "FOLDER: cannot create: why".
bool MakeFolder(const std::string& folder, std::string* error);
