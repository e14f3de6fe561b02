// SPDX-License-Identifier: GPL-2.0-or-later
// Draws the program's icon with the game's own code: a field set up as for a new game (the
// nebula, the orbs, the ship), the ship then moved beside an orb and aimed at it, and the 64 x
// 64 square around the two cut from the 640 x 480 picture. Each game has one tint for its whole
// field, so of the first few games after power-on the one with the most colourful tint is
// taken. The large sizes are that square repeated whole (64, 128, 256) or averaged down (48).
// Below that the nebula, averaged, is one flat colour with a speck in it; so the small sizes
// (32, 24, 16) are the same ship and orb drawn again alone on black, nearer together, in a 32 x
// 32 square: at 32 pixels the game's own pixels, averaged down below, a silhouette either way.
// The small square repeated to 64 x 64 is the window's icon data, which a taskbar shows at 16
// to 32. The Windows program carries all seven in one .ico: plain 32-bit bitmaps below 256 x
// 256, which every version of Windows reads, and the 256 x 256 PNG itself.
//
// Usage (the build's make-icons, e.g. build/debug/make-icons):
//   make-icons write ROOT   writes ROOT/dist/icons/hicolor/NxN/apps/orbfield.png,
//                           ROOT/dist/icons/orbfield.ico and ROOT/hosts/sdl/window_icon.cpp
//   make-icons check ROOT   exits 1 when any of those differs from what it draws now
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "game/game.h"
#include "game/state.h"
#include "session/capture/png.h"

namespace {

constexpr int cropSize = 64;
constexpr int smallCropSize = 32;
constexpr int largestSmallIcon = 32;  // this size and below are cut from the small square
constexpr std::array<int, 7> iconSizes{16, 24, 32, 48, 64, 128, 256};
// Where the ship goes from the orb: a little below and to the left, its nose towards the orb;
// in the small square closer, with only the hull's reach between them.
constexpr int shipFromOrbX = -20;
constexpr int shipFromOrbY = 14;
constexpr int smallShipFromOrbX = -12;
constexpr int smallShipFromOrbY = 7;
// The middle of the small square from the orb: the middle of the two's extent, the ship's
// reaching 13 pixels round its centre, the orb's 5.
constexpr int smallMiddleFromOrbX = -9;
constexpr int smallMiddleFromOrbY = 7;

struct Image {
  int size = 0;
  std::vector<uint8_t> rgb;  // row-major, three bytes a pixel
};

struct Quiet : Host {
  void Frame(int64_t) override {}
};

constexpr int gamesTried = 8;

// The spread of the tint's channels: 0 for a grey field.
int Colourfulness(const PaletteEntry& colour) {
  return std::max({colour.red, colour.green, colour.blue}) -
         std::min({colour.red, colour.green, colour.blue});
}

// Sets up games after power-on, `games` of them, as the game cycle does one after another.
void SetUpGames(int games) {
  static Quiet host;
  ResetMachine({.host = &host});
  OpenScreen();
  SetKeyCodes();
  for (int g = 0; g < games; ++g)
    SetUpGame();
}

// Sets up the most colourful of the first games and moves the ship to the first orb with room
// around it on the screen; returns the top left corner of the square to cut and the orb.
bool DrawField(int* left, int* top, Orb** beside) {
  int best = 1, bestColourfulness = -1;
  SetUpGames(0);
  for (int games = 1; games <= gamesTried; ++games) {
    SetUpGame();
    if (Colourfulness(screen.palette[15]) > bestColourfulness) {
      best = games;
      bestColourfulness = Colourfulness(screen.palette[15]);
    }
  }
  SetUpGames(best);
  for (Orb& orb : game.orbs) {
    const int shipX = orb.x + shipFromOrbX, shipY = orb.y + shipFromOrbY;
    // The square centred between the ship's and the orb's middles, below the status row.
    const int x = (shipX + orb.x) / 2 - cropSize / 2, y = (shipY + orb.y) / 2 - cropSize / 2;
    if (x < 0 || y < 16 || x + cropSize > screenWidth || y + cropSize > screenHeight) continue;
    // MoveShip would pull a ship outside these back in, away from the orb.
    if (shipX < 15 || shipX > 624 || shipY < 31 || shipY > 464) continue;
    // The move as the play loop makes it: the old pose is where the set-up drew the ship.
    game.prevShipX = game.shipX;
    game.prevShipY = game.shipY;
    game.prevShipHeading = game.shipHeading;
    game.shipX = static_cast<Single>(shipX);
    game.shipY = static_cast<Single>(shipY);
    // Heading 0 points down the screen and grows towards the right.
    game.shipHeading = static_cast<Single>(std::atan2(-shipFromOrbX, -shipFromOrbY));
    MoveShip();
    *left = x;
    *top = y;
    *beside = &orb;
    return true;
  }
  return false;
}

Image Crop(int left, int top, int size) {
  Image image{size, std::vector<uint8_t>(size * size * 3)};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const PaletteEntry& colour = screen.palette[PixelAt(left + x, top + y)];
      uint8_t* out = &image.rgb[(y * size + x) * 3];
      out[0] = static_cast<uint8_t>(WidenLevel(colour.red));
      out[1] = static_cast<uint8_t>(WidenLevel(colour.green));
      out[2] = static_cast<uint8_t>(WidenLevel(colour.blue));
    }
  }
  return image;
}

// The ship and the orb alone on a black screen: the orb as the game marks one it re-creates
// (its rings, dim centre to bright rim, at its place), the ship drawn at its pose beside it.
Image SmallSquare(Orb& orb) {
  ClearScreen();
  SetPaletteEntry(0, 0);
  const int orbX = orb.x, orbY = orb.y;
  orb.hitPoints = 0;
  RespawnOrbs();
  game.shipX = static_cast<Single>(orbX + smallShipFromOrbX);
  game.shipY = static_cast<Single>(orbY + smallShipFromOrbY);
  game.shipHeading = static_cast<Single>(std::atan2(-smallShipFromOrbX, -smallShipFromOrbY));
  DrawShip();
  return Crop(orbX + smallMiddleFromOrbX - smallCropSize / 2,
              orbY + smallMiddleFromOrbY - smallCropSize / 2, smallCropSize);
}

// Whole multiples repeat each pixel, so the game's pixels stay sharp squares; smaller sizes
// average the area each icon pixel covers, fractions of pixels at its edges included.
Image Scale(const Image& from, int size) {
  Image to{size, std::vector<uint8_t>(size * size * 3)};
  if (size % from.size == 0) {
    const int factor = size / from.size;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        for (int c = 0; c < 3; ++c) {
          to.rgb[(y * size + x) * 3 + c] =
              from.rgb[((y / factor) * from.size + x / factor) * 3 + c];
        }
      }
    }
    return to;
  }
  const double step = double(from.size) / size;
  // How much of source pixel `s` the span [start, start + step) covers.
  auto cover = [step](int s, double start) {
    return std::max(0.0, std::min<double>(s + 1, start + step) - std::max<double>(s, start));
  };
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      double sum[3] = {0, 0, 0};
      const double y0 = y * step, x0 = x * step;
      for (int sy = int(y0); sy < from.size && sy < y0 + step; ++sy) {
        for (int sx = int(x0); sx < from.size && sx < x0 + step; ++sx) {
          const double weight = cover(sy, y0) * cover(sx, x0);
          for (int c = 0; c < 3; ++c)
            sum[c] += weight * from.rgb[(sy * from.size + sx) * 3 + c];
        }
      }
      for (int c = 0; c < 3; ++c) {
        to.rgb[(y * size + x) * 3 + c] = uint8_t(std::lround(sum[c] / (step * step)));
      }
    }
  }
  return to;
}

std::string IconPath(const std::filesystem::path& root, int size) {
  const std::string dimension = std::to_string(size) + "x" + std::to_string(size);
  return (root / "dist/icons/hicolor" / dimension / "apps/orbfield.png").string();
}

bool WritePng(const std::string& path, const Image& image) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.size;
  png.height = image.size;
  png.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&png, path.c_str(), 0, image.rgb.data(), 0, nullptr)) {
    std::fprintf(stderr, "make-icons: %s: %s\n", path.c_str(), png.message);
    return false;
  }
  return true;
}

// Reads a square image whose reading `begun` began with png_image_begin_read_*.
bool FinishPng(png_image& png, bool begun, Image* image) {
  if (!begun) return false;
  png.format = PNG_FORMAT_RGB;
  if (png.width != png.height) {
    png_image_free(&png);
    return false;
  }
  image->size = static_cast<int>(png.width);
  image->rgb.resize(PNG_IMAGE_SIZE(png));
  return png_image_finish_read(&png, nullptr, image->rgb.data(), 0, nullptr) != 0;
}

bool ReadPng(const std::string& path, Image* image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  return FinishPng(png, png_image_begin_read_from_file(&png, path.c_str()) != 0, image);
}

bool PngImage(const std::vector<uint8_t>& bytes, Image* image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  const bool begun =
      !bytes.empty() && png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) != 0;
  return FinishPng(png, begun, image);
}

std::string WindowIconSource(const Image& image) {
  std::ostringstream out;
  out << "// SPDX-License-Identifier: GPL-2.0-or-later\n"
         "// Written by tools/generate/make-icons from the game's own drawing (make-icons write "
         ".);\n"
         "// draw it again rather than editing this file.\n"
         "#include \"hosts/sdl/window_icon.h\"\n\n"
         "// clang-format off\n"
         "const uint8_t windowIconRgb[windowIconSize * windowIconSize * 3] = {\n";
  for (size_t i = 0; i < image.rgb.size(); ++i) {
    if (i % 12 == 0) out << "   ";
    out << " 0x"
        << "0123456789abcdef"[image.rgb[i] >> 4] << "0123456789abcdef"[image.rgb[i] & 15] << ",";
    if (i % 12 == 11) out << "\n";
  }
  out << "};\n// clang-format on\n";
  return out.str();
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i)
    out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// An icon image as a bitmap: its header with the height of the colours and the mask together,
// the colours bottom row first (blue, green, red, alpha), then the mask, all zero (every pixel
// opaque) in rows of whole 32-bit words.
std::vector<uint8_t> IconBitmap(const Image& image) {
  const int size = image.size, maskRowBytes = (size + 31) / 32 * 4;
  std::vector<uint8_t> out;
  PutLe(out, 40, 4);        // the header's size
  PutLe(out, size, 4);      // width
  PutLe(out, 2 * size, 4);  // height: colours and mask
  PutLe(out, 1, 2);         // planes
  PutLe(out, 32, 2);        // bits a pixel
  PutLe(out, 0, 4);         // uncompressed
  PutLe(out, size * size * 4 + maskRowBytes * size, 4);
  out.resize(out.size() + 16, 0);  // resolution and palette: none
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const uint8_t* rgb = &image.rgb[(y * size + x) * 3];
      out.insert(out.end(), {rgb[2], rgb[1], rgb[0], 0xff});
    }
  }
  out.resize(out.size() + maskRowBytes * size, 0);
  return out;
}

// The .ico: its header, one entry a size, then the images in the same order.
std::vector<uint8_t> Ico(const std::vector<std::pair<int, std::vector<uint8_t>>>& images) {
  std::vector<uint8_t> out;
  PutLe(out, 0, 2);
  PutLe(out, 1, 2);  // an icon, not a cursor
  PutLe(out, static_cast<uint32_t>(images.size()), 2);
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
  for (const auto& [size, data] : images) {
    PutLe(out, size % 256, 1);  // 0 stands for 256
    PutLe(out, size % 256, 1);
    PutLe(out, 0, 2);  // no palette
    PutLe(out, 1, 2);
    PutLe(out, 32, 2);
    PutLe(out, static_cast<uint32_t>(data.size()), 4);
    PutLe(out, offset, 4);
    offset += static_cast<uint32_t>(data.size());
  }
  for (const auto& image : images)
    out.insert(out.end(), image.second.begin(), image.second.end());
  return out;
}

// The PNG the .ico holds for `size`, by its entry, or nothing.
std::vector<uint8_t> IcoPng(const std::vector<uint8_t>& ico, int size) {
  auto le = [&ico](size_t at, int bytes) {
    uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
      value = value << 8 | ico[at + i];
    return value;
  };
  if (ico.size() < 6) return {};
  const uint32_t count = le(4, 2);
  for (uint32_t i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
    const size_t entry = 6 + 16 * i;
    if (ico[entry] != size % 256) continue;
    const uint32_t length = le(entry + 8, 4), offset = le(entry + 12, 4);
    if (offset > ico.size() || length > ico.size() - offset) return {};
    return std::vector<uint8_t>(ico.begin() + offset, ico.begin() + offset + length);
  }
  return {};
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "write" && mode != "check") {
    std::fprintf(stderr, "usage: make-icons write|check ROOT\n");
    return 2;
  }
  const std::filesystem::path root = argv[2];
  int left = 0, top = 0;
  Orb* orb = nullptr;
  if (!DrawField(&left, &top, &orb)) {
    std::fprintf(stderr, "make-icons: no orb of the field has room around it\n");
    return 1;
  }
  const Image square = Crop(left, top, cropSize);
  const Image small = SmallSquare(*orb);
  const std::filesystem::path iconSource = root / "hosts/sdl/window_icon.cpp";
  const std::filesystem::path icoPath = root / "dist/icons/orbfield.ico";
  const std::string source = WindowIconSource(Scale(small, 64));
  // The .ico's PNG is the stored one: PNG encoders differ in their bytes, not in the picture.
  const std::vector<uint8_t> storedIco =
      mode == "check" ? ReadBytes(icoPath) : std::vector<uint8_t>{};
  std::vector<std::pair<int, std::vector<uint8_t>>> icoImages;
  int differ = 0;
  for (int size : iconSizes) {
    const Image icon = Scale(size <= largestSmallIcon ? small : square, size);
    const std::string path = IconPath(root, size);
    const bool asPng = size == 256;
    if (mode == "write") {
      if (!WritePng(path, icon)) return 1;
      icoImages.emplace_back(size, asPng ? ReadBytes(path) : IconBitmap(icon));
      continue;
    }
    Image stored;
    if (!ReadPng(path, &stored) || stored.size != size || stored.rgb != icon.rgb) {
      std::fprintf(stderr, "make-icons: %s differs from the game's drawing\n", path.c_str());
      ++differ;
    }
    if (!asPng) {
      icoImages.emplace_back(size, IconBitmap(icon));
      continue;
    }
    const std::vector<uint8_t> png = IcoPng(storedIco, size);
    Image inIco;
    if (!PngImage(png, &inIco) || inIco.size != size || inIco.rgb != icon.rgb) {
      std::fprintf(stderr, "make-icons: the %d x %d image of %s differs from the game's drawing\n",
                   size, size, icoPath.string().c_str());
      ++differ;
    }
    icoImages.emplace_back(size, png);
  }
  const std::vector<uint8_t> ico = Ico(icoImages);
  if (mode == "write") {
    std::ofstream(iconSource) << source;
    std::ofstream(icoPath, std::ios::binary)
        .write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
    std::printf("make-icons: the square at (%d, %d), %zu sizes\n", left, top, iconSizes.size());
    return 0;
  }
  if (storedIco != ico) {
    std::fprintf(stderr, "make-icons: %s differs from the game's drawing\n",
                 icoPath.string().c_str());
    ++differ;
  }
  if (ReadText(iconSource) != source) {
    std::fprintf(stderr, "make-icons: %s differs from the game's drawing\n",
                 iconSource.string().c_str());
    ++differ;
  }
  if (differ > 0) std::fprintf(stderr, "make-icons: `make-icons write ROOT` draws them again\n");
  return differ > 0 ? 1 : 0;
}
