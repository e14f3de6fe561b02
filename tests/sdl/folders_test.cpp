// SPDX-License-Identifier: GPL-2.0-or-later
// Where the settings file and the screenshots go, from the environment and user-dirs.dirs, or
// from Windows' known folders.
#include "hosts/sdl/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hosts/sdl/settings_file.h"
#include "session/capture/png.h"

#if defined(_WIN32)
#include <stdlib.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include "session/platform/os.h"
#endif

namespace {

TEST(Folders, SettingsFile) {
  struct Case {
    const char* xdgConfigHome;
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"", "/home/p", "/home/p/.config/orbfield/orbfield.conf"},
      {"/cfg", "/home/p", "/cfg/orbfield/orbfield.conf"},
      {"relative/cfg", "/home/p", "/home/p/.config/orbfield/orbfield.conf"},
      {"/cfg", "", "/cfg/orbfield/orbfield.conf"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SettingsFilePath(c.xdgConfigHome, c.home), c.want)
        << c.xdgConfigHome << " " << c.home;
  }
  EXPECT_EQ(UserDirsFilePath("", "/home/p"), "/home/p/.config/user-dirs.dirs");
}

TEST(Folders, DataFolder) {
  EXPECT_EQ(DataFolder("", "/home/p"), "/home/p/.local/share/orbfield");
  EXPECT_EQ(DataFolder("/data", "/home/p"), "/data/orbfield");
  EXPECT_EQ(DataFolder("relative/data", "/home/p"), "/home/p/.local/share/orbfield");
  EXPECT_EQ(DataFolder("/data", ""), "/data/orbfield");
  EXPECT_EQ(DataFolder("", ""), "");
  const char* profile = "C:\\Users\\Zo\xC3\xAB";
  EXPECT_EQ(WindowsDataFolder("C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming", profile),
            "C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming\\orbfield");
  EXPECT_EQ(WindowsDataFolder("", profile), "C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming\\orbfield");
  EXPECT_EQ(WindowsDataFolder("", ""), "");
}

TEST(Folders, SavesFolder) {
  struct Case {
    const char* xdgDataHome;
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"", "/home/p", "/home/p/.local/share/orbfield/saves"},
      {"/data", "/home/p", "/data/orbfield/saves"},
      {"relative/data", "/home/p", "/home/p/.local/share/orbfield/saves"},
      {"/data", "", "/data/orbfield/saves"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SavesFolder(c.xdgDataHome, c.home), c.want) << c.xdgDataHome << " " << c.home;
  }
}

TEST(Folders, ScreenshotFolder) {
  struct Case {
    const char* configured;
    const char* userDirs;
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"", "", "/home/p", "/home/p/Pictures/orbfield"},
      {"", "# written by xdg-user-dirs-update\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/p",
       "/home/p/Bilder/orbfield"},
      {"", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PICTURES_DIR=\"/data/pics/\"\n", "/home/p",
       "/data/pics/orbfield"},
      {"", "XDG_PICTURES_DIR=\"$HOME/My \\\"Pics\\\"\"", "/home/p", "/home/p/My \"Pics\"/orbfield"},
      {"", "XDG_PICTURES_DIR=\"$HOME\"\n", "/home/p", "/home/p/orbfield"},
      // Not the convention's forms: the default stands.
      {"", "XDG_PICTURES_DIR=Pictures\nXDG_PICTURES_DIR=\"rel/pics\"\n", "/home/p",
       "/home/p/Pictures/orbfield"},
      {"", "#XDG_PICTURES_DIR=\"/x\"\nXDG_PICTURES_DIR_OLD=\"/y\"\n", "/home/p",
       "/home/p/Pictures/orbfield"},
      {"/shots", "XDG_PICTURES_DIR=\"/data/pics\"\n", "/home/p", "/shots"},
      {"~/shots", "", "/home/p", "/home/p/shots"},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenshotFolder(c.configured, c.userDirs, c.home), c.want)
        << c.configured << " | " << c.userDirs;
  }
}

TEST(Folders, ClipFolder) {
  struct Case {
    const char* userDirs;
    const char* home;
    const char* want;
  };
  const Case cases[] = {
      {"", "/home/p", "/home/p/Videos/orbfield"},
      {"XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n", "/home/p",
       "/home/p/Filme/orbfield"},
      {"XDG_VIDEOS_DIR=\"/data/films/\"\n", "/home/p", "/data/films/orbfield"},
      {"XDG_VIDEOS_DIR_OLD=\"/x\"\nXDG_VIDEOS_DIR=\"rel\"\n", "/home/p", "/home/p/Videos/orbfield"},
      {"", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ClipFolder(c.userDirs, c.home), c.want) << c.userDirs;
  EXPECT_EQ(WindowsClipFolder("D:\\Videos", "C:\\Users\\p"), "D:\\Videos\\orbfield");
  EXPECT_EQ(WindowsClipFolder("", "C:\\Users\\p"), "C:\\Users\\p\\Videos\\orbfield");
  EXPECT_EQ(WindowsClipFolder("", ""), "");
}

TEST(Folders, MadeWhenNeeded) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) / "orbfield-mk";
  std::filesystem::remove_all(root);
  std::string error;
  EXPECT_TRUE(MakeFolder((root / "Pictures" / "orbfield").string(), &error)) << error;
  EXPECT_TRUE(std::filesystem::is_directory(root / "Pictures" / "orbfield"));
  EXPECT_TRUE(MakeFolder((root / "Pictures" / "orbfield").string(), &error)) << error;
  std::filesystem::create_directories(root);
  { std::ofstream((root / "file").string()) << "x"; }
  EXPECT_FALSE(MakeFolder((root / "file" / "orbfield").string(), &error));
  EXPECT_EQ(error.rfind((root / "file" / "orbfield").string() + ": cannot create: ", 0), 0u)
      << error;
  std::filesystem::remove_all(root);
}

// The player's name is in every known folder, and is often not ASCII: the paths are UTF-8 here.
TEST(Folders, WindowsKnownFolders) {
  const char* profile = "C:\\Users\\Zo\xC3\xAB";
  const char* roaming = "C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming";
  struct Case {
    const char* roamingAppData;
    const char* profile;
    const char* want;
  };
  const Case settingsCases[] = {
      {roaming, profile, "C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming\\orbfield\\orbfield.conf"},
      {"", profile, "C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming\\orbfield\\orbfield.conf"},
      {"\\\\server\\profiles\\zoe", "", "\\\\server\\profiles\\zoe\\orbfield\\orbfield.conf"},
      {"", "", ""},
  };
  for (const Case& c : settingsCases) {
    EXPECT_EQ(WindowsSettingsFilePath(c.roamingAppData, c.profile), c.want)
        << c.roamingAppData << " | " << c.profile;
  }
  EXPECT_EQ(WindowsSavesFolder(roaming, profile),
            "C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming\\orbfield\\saves");
  EXPECT_EQ(WindowsSavesFolder("", profile),
            "C:\\Users\\Zo\xC3\xAB\\AppData\\Roaming\\orbfield\\saves");
  EXPECT_EQ(WindowsSavesFolder("", ""), "");
  struct ShotCase {
    const char* configured;
    const char* pictures;
    const char* profile;
    const char* want;
  };
  const ShotCase shotCases[] = {
      {"", "C:\\Users\\Zo\xC3\xAB\\Pictures", profile, "C:\\Users\\Zo\xC3\xAB\\Pictures\\orbfield"},
      {"", "D:\\", profile, "D:\\orbfield"},
      {"", "", profile, "C:\\Users\\Zo\xC3\xAB\\Pictures\\orbfield"},
      {"D:\\Shots", "D:\\Pictures", profile, "D:\\Shots"},
      {"~\\Shots", "D:\\Pictures", profile, "C:\\Users\\Zo\xC3\xAB\\Shots"},
      {"~/Shots", "D:\\Pictures", profile, "C:\\Users\\Zo\xC3\xAB/Shots"},
      {"~", "", profile, profile},
      {"", "", "", ""},
  };
  for (const ShotCase& c : shotCases) {
    EXPECT_EQ(WindowsScreenshotFolder(c.configured, c.pictures, c.profile), c.want)
        << c.configured << " | " << c.pictures << " | " << c.profile;
  }
}

#if defined(_WIN32)
// The known folders as the older shell call and the environment name them.
std::string Utf8(const wchar_t* wide) {
  return wide != nullptr ? TextOf(std::filesystem::path(wide)) : "";
}

TEST(Folders, TheKnownFoldersHere) {
  EXPECT_EQ(SettingsFilePathHere(), Utf8(_wgetenv(L"APPDATA")) + "\\orbfield\\orbfield.conf");
  EXPECT_EQ(DataFolderHere(), Utf8(_wgetenv(L"APPDATA")) + "\\orbfield");
  wchar_t pictures[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_MYPICTURES, nullptr, SHGFP_TYPE_CURRENT, pictures),
            S_OK);
  EXPECT_EQ(ScreenshotFolderHere(""), Utf8(pictures) + "\\orbfield");
  EXPECT_EQ(ScreenshotFolderHere("~\\Shots"), Utf8(_wgetenv(L"USERPROFILE")) + "\\Shots");
  wchar_t videos[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_MYVIDEO, nullptr, SHGFP_TYPE_CURRENT, videos), S_OK);
  EXPECT_EQ(ClipFolderHere(), Utf8(videos) + "\\orbfield");
  EXPECT_EQ(SavesFolderHere(), Utf8(_wgetenv(L"APPDATA")) + "\\orbfield\\saves");
}

// The settings file and a screenshot land in the folders of a player whose name is not ASCII,
// under the UTF-16 names Windows gives that player.
TEST(Folders, FilesLandUnderAPlayerNamedInUnicode) {
  const std::filesystem::path root =
      std::filesystem::path(testing::TempDir()) / "orbfield-folders-unicode";
  std::filesystem::remove_all(root);
  const std::filesystem::path profile = root / L"Zo\u00EB \u5C0F\u660E";
  const std::string profileText = TextOf(profile);
  ASSERT_EQ(profileText.substr(profileText.size() - 11), "Zo\xC3\xAB \xE5\xB0\x8F\xE6\x98\x8E");

  const std::string settingsPath = WindowsSettingsFilePath(profileText + "\\AppData\\Roaming", "");
  DesktopSettings settings;
  settings.scale = 3;
  settings.screenshotFolder = profileText + "\\Shots";
  std::string error;
  ASSERT_TRUE(WriteSettingsFile(settingsPath, settings, &error)) << error;
  EXPECT_TRUE(std::filesystem::is_regular_file(profile / L"AppData" / L"Roaming" / L"orbfield" /
                                               L"orbfield.conf"));
  std::vector<std::string> warnings;
  EXPECT_EQ(ReadSettingsFile(settingsPath, &warnings), settings);
  EXPECT_TRUE(warnings.empty());

  const std::string folder = WindowsScreenshotFolder("", profileText + "\\Pictures", "");
  ASSERT_TRUE(MakeFolder(folder, &error)) << error;
  ASSERT_TRUE(WriteScreenPng(folder + "\\orbfield-1.png", &error)) << error;
  EXPECT_TRUE(
      std::filesystem::is_regular_file(profile / L"Pictures" / L"orbfield" / L"orbfield-1.png"));
  std::filesystem::remove_all(root);
}
#endif

}  // namespace
