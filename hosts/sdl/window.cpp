// Opening the window and drawing the screen into it.
#include "hosts/sdl/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/screen.h"
#include "hosts/sdl/quiet.h"
#include "hosts/sdl/window_icon.h"
#include "hosts/sdl/window_manager.h"
#include "session/settings.h"

namespace {

// A window manager's frame before the window is there to ask: a title bar and thin sides,
// about what the common desktops draw. The real frame, once known, decides.
constexpr WindowFrame likelyFrame{.left = 4, .right = 4, .top = 40, .bottom = 4};

SDL_Rect UsableArea(int display) {
  SDL_Rect usable{0, 0, screenWidth, screenHeight};
  if (SDL_GetDisplayUsableBounds(display, &usable) != 0) {
    SDL_GetDisplayBounds(display, &usable);
  }
  return usable;
}

// The frame the window manager drew around the window; the likely one while it says none.
WindowFrame FrameOf(SDL_Window* window, bool managed) {
  if (!managed) return {};
  WindowFrame f;
  if (SDL_GetWindowBordersSize(window, &f.top, &f.left, &f.bottom, &f.right) != 0 ||
      f.top + f.left + f.bottom + f.right == 0) {
    return likelyFrame;
  }
  return f;
}

void SetIcon(SDL_Window* window) {
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(windowIconRgb),
                                                         windowIconSize, windowIconSize, 24,
                                                         windowIconSize * 3, SDL_PIXELFORMAT_RGB24);
  if (icon == nullptr) return;
  SDL_SetWindowIcon(window, icon);
  SDL_FreeSurface(icon);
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

// Where a band of the 640 x 480 picture lands in the window's picture rectangle.
SDL_Rect Scaled(const BandRect& band, const SDL_Rect& picture) {
  const int left = picture.x + band.x * picture.w / screenWidth;
  const int top = picture.y + band.y * picture.h / screenHeight;
  const int right = picture.x + (band.x + band.w) * picture.w / screenWidth;
  const int bottom = picture.y + (band.y + band.h) * picture.h / screenHeight;
  return {left, top, right - left, bottom - top};
}

int64_t WallMs() {
  return static_cast<int64_t>(SDL_GetTicks64());
}

}  // namespace

int LargestScaleThatFits(int usableW, int usableH, const WindowFrame& frame) {
  const int byWidth = (usableW - frame.left - frame.right) / screenWidth;
  const int byHeight = (usableH - frame.top - frame.bottom) / screenHeight;
  return std::clamp(std::min(byWidth, byHeight), scaleRange.min, scaleRange.max);
}

bool DesktopWindow::Open(const WindowRequest& request) {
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

  messages_ = request.messages;
  requestedScale_ = request.scale;
  // A window never shown tells whether a window manager will frame the real one, which then
  // opens at its size and place at once: moved and resized before it is first shown, a window
  // is not always where it was put. It opens in a window, so that it knows its frame and its
  // place for coming back from fullscreen, and is made fullscreen below.
  if (SDL_Window* probe = SDL_CreateWindow("orbfield", 0, 0, 1, 1, SDL_WINDOW_HIDDEN)) {
    managed_ = WindowManaged(probe);
    SDL_DestroyWindow(probe);
  }
  const int display = 0;  // where a centred window opens
  const SDL_Rect area = UsableArea(display);
  auto settle = [&](const WindowFrame& frame) {
    const int fits = LargestScaleThatFits(area.w, area.h, frame);
    return request.scale > 0 ? std::min(request.scale, fits) : fits;
  };
  int scale = settle(managed_ ? likelyFrame : WindowFrame{});
  // Centred in the usable area, clear of the desktop's panels.
  auto x = [&] { return area.x + std::max((area.w - screenWidth * scale) / 2, 0); };
  auto y = [&] { return area.y + std::max((area.h - screenHeight * scale) / 2, 0); };
  window_ = SDL_CreateWindow("orbfield", x(), y(), screenWidth * scale, screenHeight * scale,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window_) return NoWindow("cannot open a window", SDL_GetError());
  SDL_SetWindowMinimumSize(window_, screenWidth / 2, screenHeight / 2);
  SetIcon(window_);
  // The frame the window manager really drew settles it.
  if (managed_) {
    const int framed = settle(FrameOf(window_, managed_));
    if (framed != scale) {
      scale = framed;
      SDL_SetWindowSize(window_, screenWidth * scale, screenHeight * scale);
      SDL_SetWindowPosition(window_, x(), y());
    }
  }
  if (request.scale > scale) {
    std::fprintf(stderr,
                 "orbfield: scale %d does not fit the display (%d x %d free); using scale %d\n",
                 request.scale, area.w, area.h, scale);
  }
  openedScale_ = scale;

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
  // Again: an OpenGL renderer makes the window afresh, without the icon.
  SetIcon(window_);
  if (std::string error; request.fullscreen && !SetFullscreen(true, &error)) {
    std::fprintf(stderr, "orbfield: no fullscreen (%s); playing in a window\n", error.c_str());
  }
  return true;
}

void DesktopWindow::Close() {
  if (messageTexture_) SDL_DestroyTexture(messageTexture_);
  messageTexture_ = nullptr, messageText_.clear();
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  texture_ = nullptr, renderer_ = nullptr, window_ = nullptr;
}

void DesktopWindow::Present() {
  const bool changed = UploadScreen();
  // The band is drawn over the whole picture again when it appears, fades or goes: the area
  // it covered is what needs it.
  if (messages_ && messages_->TakeChanged(WallMs())) redraw_ = true;
  if (!changed && !redraw_) return;
  redraw_ = false;
  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer_, &outW, &outH);
  const SDL_Rect dest = PictureRect(outW, outH);
  lastOutputW_ = outW, lastOutputH_ = outH, lastPicture_ = dest;
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &dest);
  DrawMessage(dest);
  SDL_RenderPresent(renderer_);
}

// The message band, over the picture and scaled with it, as strong as its fade has left it.
void DesktopWindow::DrawMessage(const SDL_Rect& picture) {
  if (!messages_) return;
  const int64_t nowMs = WallMs();
  const uint8_t opacity = messages_->OpacityAt(nowMs);
  if (opacity == 0) return;
  const std::string& text = messages_->TextAt(nowMs);
  const BandRect band = MessageBand::RectOf(text);
  if (text != messageText_ || !messageTexture_) {
    if (messageTexture_) SDL_DestroyTexture(messageTexture_);
    messageTexture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_STATIC, band.w, band.h);
    if (!messageTexture_) return;
    SDL_SetTextureBlendMode(messageTexture_, SDL_BLENDMODE_BLEND);
    const std::vector<uint32_t> pixels = BandPixels(text);
    SDL_UpdateTexture(messageTexture_, nullptr, pixels.data(), band.w * 4);
    messageText_ = text;
  }
  SDL_SetTextureAlphaMod(messageTexture_, opacity);
  const SDL_Rect where = Scaled(band, picture);
  SDL_RenderCopy(renderer_, messageTexture_, nullptr, &where);
}

// Uploads the rows that changed since the last upload; a palette change uploads them all.
bool DesktopWindow::UploadScreen() {
  int first = 0, last = 0;
  if (!frame_.Convert(&first, &last)) return false;
  const SDL_Rect band{0, first, screenWidth, last - first + 1};
  SDL_UpdateTexture(texture_, &band, frame_.Pixels() + first * screenWidth, screenWidth * 4);
  return true;
}

// With a window manager, the desktop's own fullscreen. Without one, nobody acts on that request
// while SDL takes the window for the display's size, and the picture lands off centre and
// clipped; there the window itself covers the display and goes back to where it was.
bool DesktopWindow::SetFullscreen(bool on, std::string* error) {
  if (on == fullscreen_) return true;
  if (managed_) {
    if (SDL_SetWindowFullscreen(window_, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
      if (error) *error = SDL_GetError();
      return false;
    }
  } else if (on) {
    SDL_GetWindowPosition(window_, &windowed_.x, &windowed_.y);
    SDL_GetWindowSize(window_, &windowed_.w, &windowed_.h);
    SDL_Rect bounds{};
    SDL_GetDisplayBounds(std::max(SDL_GetWindowDisplayIndex(window_), 0), &bounds);
    SDL_SetWindowPosition(window_, bounds.x, bounds.y);
    SDL_SetWindowSize(window_, bounds.w, bounds.h);
  } else {
    SDL_SetWindowSize(window_, windowed_.w, windowed_.h);
    SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
  }
  fullscreen_ = on;
  redraw_ = true;
  return true;
}

int DesktopWindow::ScaleToKeep() const {
  int w = 0, h = 0;
  if (fullscreen_ && !managed_) {
    w = windowed_.w, h = windowed_.h;
  } else if (fullscreen_) {
    return requestedScale_;  // the window's own size is the display's until it comes back
  } else {
    SDL_GetWindowSize(window_, &w, &h);
  }
  const bool whole = w % screenWidth == 0 && h % screenHeight == 0 &&
                     w / screenWidth == h / screenHeight && scaleRange.Holds(w / screenWidth);
  if (!whole || w / screenWidth == openedScale_) return requestedScale_;
  return w / screenWidth;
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
