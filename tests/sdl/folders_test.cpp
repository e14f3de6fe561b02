// Where the settings file and the screenshots go, from the environment and user-dirs.dirs.
#include "hosts/sdl/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

}  // namespace
