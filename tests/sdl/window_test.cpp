// SPDX-License-Identifier: GPL-2.0-or-later
// The window redraws only what changed: after a run of partial updates (pixels, lines, the
// nebula, circles, text, blocks, a scroll, a row written with what it held, a palette change, a
// clear) the window holds exactly the picture a full redraw gives, on both ways of drawing, at a
// whole scale and at a size that is none. SDL's offscreen video driver stands in for a display.
#include "hosts/sdl/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "devices/machine.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "game/game.h"
#include "hosts/sdl/messages.h"
#include "hosts/sdl/overlay.h"
#include "session/capture/digest.h"
#include "session/input/game_keys.h"
#include "support/files.h"

namespace {

// The window's pixels as 0xRRGGBB.
std::vector<uint32_t> WindowPixels(SDL_Window* window, int* w, int* h) {
  SDL_Surface* surface = SDL_GetWindowSurface(window);
  std::vector<uint32_t> pixels;
  if (surface == nullptr) return pixels;
  *w = surface->w, *h = surface->h;
  SDL_LockSurface(surface);
  for (int y = 0; y < surface->h; ++y) {
    for (int x = 0; x < surface->w; ++x) {
      Uint32 value = 0;
      std::memcpy(&value, static_cast<uint8_t*>(surface->pixels) + y * surface->pitch + x * 4, 4);
      Uint8 r, g, b;
      SDL_GetRGB(value, surface->format, &r, &g, &b);
      pixels.push_back(uint32_t{r} << 16 | uint32_t{g} << 8 | b);
    }
  }
  SDL_UnlockSurface(surface);
  return pixels;
}

// The screen as a window at a whole `scale` shows it, worked out from the attributes and the
// 6-bit levels alone.
std::vector<uint32_t> ExpectedAt(int scale) {
  auto widen = [](int level) { return static_cast<uint32_t>(std::lround(level * 255.0 / 63)); };
  std::vector<uint32_t> pixels;
  for (int y = 0; y < screenHeight * scale; ++y) {
    for (int x = 0; x < screenWidth * scale; ++x) {
      const PaletteEntry& p = screen.palette[PixelAt(x / scale, y / scale)];
      pixels.push_back(widen(p.red) << 16 | widen(p.green) << 8 | widen(p.blue));
    }
  }
  return pixels;
}

int FirstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size()) return -2;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<int>(i);
  return -1;
}

// Each step draws something and the window is presented after it.
const std::vector<std::pair<const char*, std::function<void()>>> steps = {
    {"pixels",
     [] {
       SetPixel(0, 0, 14);
       SetPixel(639, 479, 9);
       SetPixel(320.4f, 200.6f, 12);
     }},
    {"a line across", [] { DrawLine(10, 470, 630, 5, 11); }},
    {"the nebula", [] { DrawBackdrop(); }},
    {"circles",
     [] {
       DrawCircle(int16_t{100}, int16_t{100}, 40, 13);
       DrawCircle(int16_t{630}, int16_t{240}, 30, 2);
     }},
    {"text",
     [] {
       MoveCursor(30, 70);
       PrintText("4000 KW");
     }},
    {"a pixel put back as it was", [] { SetPixel(100, 60, ReadPixel(100, 60)); }},
    {"a scroll",
     [] {
       MoveCursor(29, 1);
       PrintText("scrolled\n");
     }},
    {"another pixel", [] { SetPixel(5, 300, 15); }},
    {"a block saved and put elsewhere",
     [] {
       static std::array<int16_t, 64> block{};
       SaveBlock(95, 95, 97, 97, block, 0);
       PutBlock(400, 300, block, 0);
       PutBlock(2, 2, block, 0);
     }},
    {"a palette change", [] { SetPaletteEntry(13, 0x003F20); }},
    {"nothing", [] {}},
    {"one pixel after the palette", [] { SetPixel(600, 20, 13); }},
    {"a clear and a little",
     [] {
       ClearScreen();
       DrawLine(0, 240, 639, 240, 4);
     }},
};

class WindowPresent : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    program_run::SetEnvironment("SDL_VIDEODRIVER", "offscreen");
    program_run::SetEnvironment("ORBFIELD_PRESENT", GetParam());
    // The renderer as SDL's own, so that no OpenGL is loaded for a test.
    program_run::SetEnvironment("SDL_RENDER_DRIVER", "software");
    ResetMachine({});
    OpenScreen();
    // The offscreen display is too small for scale 2 to be opened; the window is made that size.
    ASSERT_TRUE(window_.Open({.scale = 1})) << SDL_GetError();
    SDL_SetWindowSize(window_.sdlWindow(), 1280, 960);
    window_.Redraw();
  }
  void TearDown() override {
    window_.Close();
    SDL_Quit();
    program_run::SetEnvironment("ORBFIELD_PRESENT", nullptr);
    program_run::SetEnvironment("SDL_RENDER_DRIVER", nullptr);
  }
  DesktopWindow window_;
};

TEST_P(WindowPresent, PartialUpdatesLeaveTheWindowAsAFullRedrawDrawsIt) {
  window_.Present();
  for (const auto& [name, draw] : steps) {
    draw();
    window_.Present();
    int w = 0, h = 0;
    const std::vector<uint32_t> shown = WindowPixels(window_.sdlWindow(), &w, &h);
    ASSERT_EQ(w, 1280) << name;
    ASSERT_EQ(h, 960) << name;
    const int at = FirstDifference(shown, ExpectedAt(2));
    EXPECT_EQ(at, -1) << "after " << name << ": first wrong pixel at (" << at % w << ", " << at / w
                      << ")";
  }
}

TEST_P(WindowPresent, AtASizeThatIsNoWholeScalePartialUpdatesMatchAFullRedrawToo) {
  SDL_SetWindowSize(window_.sdlWindow(), 1000, 700);
  window_.Redraw();  // as the resize event makes the host do
  window_.Present();
  for (const auto& [name, draw] : steps)
    draw(), window_.Present();
  int w = 0, h = 0;
  const std::vector<uint32_t> partial = WindowPixels(window_.sdlWindow(), &w, &h);
  ASSERT_EQ(w, 1000);
  ASSERT_EQ(h, 700);
  window_.Redraw();
  window_.Present();
  const std::vector<uint32_t> full = WindowPixels(window_.sdlWindow(), &w, &h);
  const int at = FirstDifference(partial, full);
  EXPECT_EQ(at, -1) << "first wrong pixel at (" << at % w << ", " << at / w << ")";
}

// What lay over the picture (a message) is drawn over by the picture again when asked for, even
// where the screen did not change.
TEST_P(WindowPresent, ARepaintedRectangleIsDrawnAgainFromThePicture) {
  DrawCircle(int16_t{120}, int16_t{60}, 30, 14);
  window_.Present();
  SDL_Surface* surface = SDL_GetWindowSurface(window_.sdlWindow());
  ASSERT_NE(surface, nullptr);
  const SDL_Rect over{200, 100, 100, 50};  // window pixels: picture (100, 50) to (150, 75)
  SDL_FillRect(surface, &over, SDL_MapRGB(surface->format, 255, 255, 255));
  window_.Repaint({100, 50, 50, 25});
  window_.Present();
  int w = 0, h = 0;
  const std::vector<uint32_t> shown = WindowPixels(window_.sdlWindow(), &w, &h);
  const int at = FirstDifference(shown, ExpectedAt(2));
  EXPECT_EQ(at, -1) << "first wrong pixel at (" << at % w << ", " << at / w << ")";
}

// The message band is blended over the picture, never over itself: after partial updates under
// a band that stays, and after it goes, the window is what a full redraw makes of it.
TEST_P(WindowPresent, UnderTheMessageBandPartialUpdatesMatchAFullRedraw) {
  window_.Close();
  SDL_Quit();
  MessageBand messages;
  ASSERT_TRUE(window_.Open({.scale = 1, .messages = &messages})) << SDL_GetError();
  messages.Hold("paused");
  window_.Present();
  for (const auto& [name, draw] : steps) {
    draw();
    DrawLine(0, 460, 639, 470, 12);  // under the band
    window_.Present();
  }
  for (int16_t colour = 1; colour <= 3; ++colour) {  // away from it
    SetPixel(10, 10, colour);
    window_.Present();
  }
  int w = 0, h = 0;
  const std::vector<uint32_t> partial = WindowPixels(window_.sdlWindow(), &w, &h);
  window_.Redraw();
  window_.Present();
  const std::vector<uint32_t> full = WindowPixels(window_.sdlWindow(), &w, &h);
  int at = FirstDifference(partial, full);
  EXPECT_EQ(at, -1) << "band shown: first wrong pixel at (" << at % w << ", " << at / w << ")";
  EXPECT_NE(FirstDifference(full, ExpectedAt(1)), -1) << "no band drawn";

  messages.Release();
  window_.Present();
  at = FirstDifference(WindowPixels(window_.sdlWindow(), &w, &h), ExpectedAt(1));
  EXPECT_EQ(at, -1) << "band gone: first wrong pixel at (" << at % w << ", " << at / w << ")";
}

// The overlay's pieces (the timer, the input display, a ghost moving over the picture's edge)
// are drawn over the picture like the band: partial updates under them match a full redraw,
// they leave no trace when they go, and they never reach the emulated screen or its digest.
TEST_P(WindowPresent, TheOverlaysPiecesComeAndGoWithoutATrace) {
  window_.Close();
  SDL_Quit();
  Overlay overlay;
  ASSERT_TRUE(window_.Open({.scale = 1, .overlay = &overlay})) << SDL_GetError();
  DrawBackdrop();
  overlay.ShowKeys(GameKeyBit(GameKey::up) | GameKeyBit(GameKey::fire));
  window_.Present();
  for (int i = 0; i < 12; ++i) {
    overlay.ShowTimer({"time 0:0" + std::to_string(i) + ".00", "best 1:01.10"});
    overlay.ShowGhost(GhostPose{0, 600.0f + 4.5f * i, 100.0f + 3.0f * i, 0.3f * i});
    if (i == 6) overlay.ShowKeys(0);
    DrawLine(0, 20, 639, 130, static_cast<int16_t>(i % 16));  // under the timer and the ghost
    window_.Present();
  }
  int w = 0, h = 0;
  const std::vector<uint32_t> partial = WindowPixels(window_.sdlWindow(), &w, &h);
  const Digest before = TakeDigest();
  window_.Redraw();
  window_.Present();
  const std::vector<uint32_t> full = WindowPixels(window_.sdlWindow(), &w, &h);
  int at = FirstDifference(partial, full);
  EXPECT_EQ(at, -1) << "pieces shown: first wrong pixel at (" << at % w << ", " << at / w << ")";
  EXPECT_NE(FirstDifference(full, ExpectedAt(1)), -1) << "no pieces drawn";
  EXPECT_EQ(TakeDigest(), before) << "the overlay reached the emulated screen";

  overlay.ShowTimer({});
  overlay.ShowKeys(std::nullopt);
  overlay.ShowGhost(std::nullopt);
  window_.Present();
  at = FirstDifference(WindowPixels(window_.sdlWindow(), &w, &h), ExpectedAt(1));
  EXPECT_EQ(at, -1) << "pieces gone: first wrong pixel at (" << at % w << ", " << at / w << ")";
}

// Fit in a window of 1000 x 700: the picture 933 x 700, centred on black, each picture pixel a
// block of whole window pixels with one blended column or row at an edge at most, never a blur
// across several (the renderer scales a whole multiple above linearly down). Stripes one pixel
// wide, white and black, are the hardest case: a plain linear stretch leaves hardly a window
// pixel at either colour. At a whole multiple fit is exactly pixel-perfect.
TEST_P(WindowPresent, FitIsAsLargeAsFitsAndSharp) {
  window_.Close();
  SDL_Quit();
  ASSERT_TRUE(window_.Open({.scale = 1, .scaling = ScalingChoice::fit})) << SDL_GetError();
  for (int y = 0; y < screenHeight; ++y)
    for (int x = 0; x < screenWidth; ++x)
      screen.pixels[y * screenWidth + x] = x % 2 == 0 ? 15 : 0;
  screen.rowChanged.fill(1);
  SDL_SetWindowSize(window_.sdlWindow(), 1280, 960);
  window_.Redraw();
  window_.Present();
  int w = 0, h = 0;
  int at = FirstDifference(WindowPixels(window_.sdlWindow(), &w, &h), ExpectedAt(2));
  EXPECT_EQ(at, -1) << "a whole multiple: first wrong pixel at (" << at % w << ", " << at / w
                    << ")";

  SDL_SetWindowSize(window_.sdlWindow(), 1000, 700);
  window_.Redraw();
  window_.Present();
  const std::vector<uint32_t> shown = WindowPixels(window_.sdlWindow(), &w, &h);
  ASSERT_EQ(w, 1000);
  ASSERT_EQ(h, 700);
  EXPECT_EQ(window_.PlacementText(),
            "window 1000x700, drawn at 1000x700 pixels, picture 933x700 at (33, 0)");
  int pure = 0, inside = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t p = shown[y * w + x];
      if (x < 33 || x >= 33 + 933) {
        ASSERT_EQ(p, 0u) << "(" << x << ", " << y << ") is not black";
        continue;
      }
      ++inside;
      pure += p == 0xFFFFFFu || p == 0u;
      ASSERT_EQ(p & 0xFF, p >> 16) << "a grey: (" << x << ", " << y << ")";
    }
  }
  // Each picture column is 1.46 window columns: about a third of them lie within one, and the
  // others straddle an edge (nearest-pixel scaling would leave none grey, and uneven columns).
  EXPECT_GT(pure, inside / 4) << pure << " of " << inside << " window pixels black or white";
  EXPECT_GT(inside - pure, inside / 4) << inside - pure << " of " << inside << " grey";
  EXPECT_EQ(shown[350 * w + 33], 0xFFFFFFu) << "the first column, white";
}

INSTANTIATE_TEST_SUITE_P(BothWays, WindowPresent, ::testing::Values("surface", "renderer"));

}  // namespace
