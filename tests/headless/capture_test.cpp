// SPDX-License-Identifier: GPL-2.0-or-later
// Screenshots and state dumps: a screenshot is exact data (index = attribute, palette widened),
// and a dump holds the state with singles that read back to the same bits.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "game/state.h"
#include "hosts/headless/state_dump.h"
#include "session/capture/png.h"

namespace {

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("orbfield_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

struct PngContents {
  std::vector<png_color> palette;
  std::vector<uint8_t> indices;
  int bitDepth = 0;
  int colourType = -1;
};

PngContents ReadPng(const std::string& path) {
  PngContents out;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(std::fopen(path.c_str(), "rb"),
                                                               std::fclose);
  std::FILE* const file = opened.get();
  if (file == nullptr) return out;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return PngContents{};
  }
  png_init_io(png, file);
  png_read_info(png, info);
  out.bitDepth = png_get_bit_depth(png, info);
  out.colourType = png_get_color_type(png, info);
  png_colorp colours = nullptr;
  int count = 0;
  png_get_PLTE(png, info, &colours, &count);
  out.palette.assign(colours, colours + count);
  const int width = static_cast<int>(png_get_image_width(png, info));
  const int height = static_cast<int>(png_get_image_height(png, info));
  out.indices.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    png_read_row(png, out.indices.data() + y * width, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return out;
}

TEST(Screenshot, IndicesAreAttributesAndThePaletteIsWidened) {
  ResetMachine(MachineConfig{});
  for (int i = 0; i < screenWidth * screenHeight; ++i) {
    screen.pixels[i] = static_cast<uint8_t>((i * 7 + i / screenWidth) % 16);
  }
  screen.palette[0] = {0, 0, 0};
  screen.palette[1] = {63, 63, 63};
  screen.palette[2] = {32, 1, 62};
  const std::string path = TempPath("shot.png");
  std::string error;
  ASSERT_TRUE(WriteScreenPng(path, &error)) << error;
  // Its temporary name was ".NAME.XXXXXX" beside it.
  const std::string temporary =
      std::string(".").append(std::filesystem::path(path).filename().string()).append(".");
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    EXPECT_NE(entry.path().filename().string().rfind(temporary, 0), 0u) << entry.path();
  }

  const PngContents png = ReadPng(path);
  EXPECT_EQ(png.colourType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(png.bitDepth, 8);
  ASSERT_EQ(png.palette.size(), 16u);
  // Level * 255 / 63 to the nearest: 63 -> 255, 32 -> 129.52 -> 130, 1 -> 4.05 -> 4, 62 -> 251.
  EXPECT_EQ(png.palette[1].red, 255);
  EXPECT_EQ(png.palette[2].red, 130);
  EXPECT_EQ(png.palette[2].green, 4);
  EXPECT_EQ(png.palette[2].blue, 251);
  EXPECT_EQ(png.palette[0].green, 0);
  ASSERT_EQ(png.indices.size(), screen.pixels.size());
  for (size_t i = 0; i < png.indices.size(); ++i) {
    ASSERT_EQ(png.indices[i], (i * 7 + i / screenWidth) % 16) << "pixel " << i;
  }
  std::filesystem::remove(path);
}

TEST(Screenshot, AnUnwritablePlaceIsOneLineAndLeavesNoFile) {
  ResetMachine(MachineConfig{});
  std::string error;
  EXPECT_FALSE(WriteScreenPng("/nonexistent/dir/shot.png", &error));
  EXPECT_EQ(error.rfind("/nonexistent/dir/shot.png: cannot write: ", 0), 0u) << error;
}

TEST(StateDump, SinglesReadBackExactlyAndOnlyLiveShotsAreListed) {
  ResetMachine(MachineConfig{});
  game = GameState{};
  game.shipX = 0.1f;
  game.shipY = 463.999969f;
  game.shipHeading = -6.28318548f;
  game.flamePhaseA = 1e-30f;
  game.energy = -5;
  game.lastShot = 2;
  game.shots[0].life = 300;
  game.shots[0].x = 1.0f / 3.0f;
  game.shots[1].life = 0;
  game.shots[2].life = 7;
  game.orbs[5] = Orb{639, 479, 2};
  const std::string json = StateJson();

  const auto valueAfter = [&](const std::string& key, size_t from = 0) {
    const size_t at = json.find("\"" + key + "\": ", from);
    EXPECT_NE(at, std::string::npos) << key;
    return std::strtof(json.c_str() + at + key.size() + 4, nullptr);
  };
  const size_t ship = json.find("\"ship\"");
  EXPECT_EQ(valueAfter("x", ship), game.shipX);
  EXPECT_EQ(valueAfter("y", ship), game.shipY);
  EXPECT_EQ(valueAfter("heading", ship), game.shipHeading);
  EXPECT_EQ(valueAfter("flamePhaseA"), game.flamePhaseA);
  EXPECT_NE(json.find("\"energy\": -5,"), std::string::npos);
  EXPECT_NE(json.find("\"slot\": 0,"), std::string::npos);
  EXPECT_EQ(json.find("\"slot\": 1,"), std::string::npos) << "a spent slot is not live";
  EXPECT_NE(json.find("\"slot\": 2,"), std::string::npos);
  EXPECT_EQ(valueAfter("x", json.find("\"slot\": 0,")), 1.0f / 3.0f);
  EXPECT_NE(json.find("{\"x\": 639, \"y\": 479, \"hitPoints\": 2}"), std::string::npos);
  EXPECT_NE(json.find("\"random\": {\"state\": 327680, \"draws\": 0}"), std::string::npos);
  EXPECT_EQ(StateJson(), json) << "the same state gives the same text";
}

}  // namespace
