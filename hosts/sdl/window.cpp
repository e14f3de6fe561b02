// Opening the window and drawing the screen into it.
#include "hosts/sdl/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/screen.h"
#include "hosts/sdl/quiet.h"

namespace {

int DefaultScale() {
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return 1;
  // Room to spare for the window's frame and the desktop's panels.
  const int scale = std::min(usable.w * 9 / 10 / screenWidth, usable.h * 9 / 10 / screenHeight);
  return std::max(scale, 1);
}

bool DrawsWithSoftwareOpenGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::strncmp(info.name, "opengl", 6) != 0) {
    return false;
  }
  using GetString = const unsigned char* (*)(unsigned);
  constexpr unsigned glRenderer = 0x1F01;
  const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const auto* name = getString ? reinterpret_cast<const char*>(getString(glRenderer)) : nullptr;
  if (name == nullptr) return false;
  const std::string text = name;
  for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
    if (text.find(soft) != std::string::npos) return true;
  }
  return false;
}

// Why no window system answered, in the words of the variables a user would check.
std::string DisplayProblem() {
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool haveX = x != nullptr && *x != '\0';
  const bool haveWayland = wayland != nullptr && *wayland != '\0';
  if (!haveX && !haveWayland) return "neither DISPLAY nor WAYLAND_DISPLAY is set";
  std::string why = "could not connect to";
  if (haveX) why += std::string(" DISPLAY=") + x;
  if (haveX && haveWayland) why += " or";
  if (haveWayland) why += std::string(" WAYLAND_DISPLAY=") + wayland;
  return why;
}

bool NoWindow(const char* what, const char* why) {
  std::fprintf(stderr,
               "orbfield: %s (%s); to run without a display use --headless --script FILE "
               "(see --help)\n",
               what, why);
  return false;
}

// The largest whole multiple of 640 x 480 that fits, centred; a window smaller than the
// picture gets it shrunk to fit, still 4:3.
SDL_Rect PictureRect(int outW, int outH) {
  int w, h;
  const int scale = std::min(outW / screenWidth, outH / screenHeight);
  if (scale >= 1) {
    w = screenWidth * scale, h = screenHeight * scale;
  } else if (outW * 3 <= outH * 4) {
    w = outW, h = outW * 3 / 4;
  } else {
    h = outH, w = outH * 4 / 3;
  }
  return {(outW - w) / 2, (outH - h) / 2, w, h};
}

}  // namespace

bool DesktopWindow::Open(int scale, bool fullscreen) {
  if (WithStderrParked([] { return SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS); }) != 0) {
    return NoWindow("no display found", SDL_GetError());
  }
  // Without a display SDL falls back to drawing nowhere; that is only wanted when asked for.
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if ((driver == "offscreen" || driver == "dummy") && (asked == nullptr || driver != asked)) {
    return NoWindow("no display found", DisplayProblem().c_str());
  }
  SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);

  if (scale <= 0) scale = DefaultScale();
  Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  window_ = SDL_CreateWindow("orbfield", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                             screenWidth * scale, screenHeight * scale, flags);
  if (!window_) return NoWindow("cannot open a window", SDL_GetError());
  SDL_SetWindowMinimumSize(window_, screenWidth / 2, screenHeight / 2);

  // Waiting for the display's refresh is harmless when it comes at least 60 times a second:
  // a present then waits less than one emulated frame and the pacing absorbs it.
  SDL_DisplayMode mode{};
  const bool vsync = SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.refresh_rate >= 60;
  const Uint32 renderFlags = vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
  renderer_ = SDL_CreateRenderer(window_, -1, renderFlags);
  if (renderer_ && DrawsWithSoftwareOpenGl(renderer_)) {
    // OpenGL emulated on the CPU (a virtual display, a machine without a GPU driver) costs
    // several times what SDL's own blitter does for a picture this simple. Not every window
    // system lets the blitter draw into a window (Wayland does not), and there the emulated
    // OpenGL is kept.
    SDL_DestroyRenderer(renderer_);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) {
      SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
      renderer_ = SDL_CreateRenderer(window_, -1, renderFlags);
    }
  }
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) return NoWindow("cannot draw into the window", SDL_GetError());
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                               screenWidth, screenHeight);
  if (!texture_) return NoWindow("cannot make the picture's texture", SDL_GetError());
  return true;
}

void DesktopWindow::Close() {
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  texture_ = nullptr, renderer_ = nullptr, window_ = nullptr;
}

void DesktopWindow::Present() {
  const bool changed = UploadScreen();
  if (!changed && !redraw_) return;
  redraw_ = false;
  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer_, &outW, &outH);
  const SDL_Rect dest = PictureRect(outW, outH);
  lastOutputW_ = outW, lastOutputH_ = outH, lastPicture_ = dest;
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &dest);
  SDL_RenderPresent(renderer_);
}

// Uploads the rows that changed since the last upload; a palette change uploads them all.
bool DesktopWindow::UploadScreen() {
  int first = 0, last = 0;
  if (!frame_.Convert(&first, &last)) return false;
  const SDL_Rect band{0, first, screenWidth, last - first + 1};
  SDL_UpdateTexture(texture_, &band, frame_.Pixels() + first * screenWidth, screenWidth * 4);
  return true;
}

void DesktopWindow::ToggleFullscreen() {
  const bool full = (SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) != 0;
  SDL_SetWindowFullscreen(window_, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
  redraw_ = true;
}

std::string DesktopWindow::RendererText() const {
  SDL_RendererInfo info{};
  SDL_GetRendererInfo(renderer_, &info);
  return std::string("renderer ") + info.name +
         ((info.flags & SDL_RENDERER_PRESENTVSYNC) ? " with vsync" : "");
}

std::string DesktopWindow::PlacementText() const {
  int windowW = 0, windowH = 0;
  SDL_GetWindowSize(window_, &windowW, &windowH);
  char text[160];
  std::snprintf(text, sizeof text, "window %dx%d, drawn at %dx%d pixels, picture %dx%d at (%d, %d)",
                windowW, windowH, lastOutputW_, lastOutputH_, lastPicture_.w, lastPicture_.h,
                lastPicture_.x, lastPicture_.y);
  return text;
}
