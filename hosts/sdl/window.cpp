// SPDX-License-Identifier: GPL-2.0-or-later
// Opening the window and drawing the screen into it.
#include "hosts/sdl/window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "devices/screen.h"
#include "hosts/sdl/quiet.h"
#include "hosts/sdl/window_icon.h"
#include "hosts/sdl/window_manager.h"
#include "hosts/sdl/window_system.h"
#include "session/display/fit.h"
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
  return std::clamp(
      WholeScaleThatFits(usableW - frame.left - frame.right, usableH - frame.top - frame.bottom),
      scaleRange.min, scaleRange.max);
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
  overlay_ = request.overlay;
  requestedScale_ = request.scale;
  scaling_ = request.scaling;
  frame_.SetHighContrast(request.highContrast);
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

  if (!(DrawIntoWindow(window_) && OpenSurface()) && !OpenRenderer()) return false;
  // Again: an OpenGL renderer makes the window afresh, without the icon.
  SetIcon(window_);
  if (std::string error; request.fullscreen && !SetFullscreen(true, &error)) {
    std::fprintf(stderr, "orbfield: no fullscreen (%s); playing in a window\n", error.c_str());
  }
  return true;
}

// The window's pixels in a layout the picture's can be copied into as they are.
bool DesktopWindow::OpenSurface() {
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  surface_ = SDL_GetWindowSurface(window_);
  if (surface_ != nullptr && (surface_->format->format == SDL_PIXELFORMAT_RGB888 ||
                              surface_->format->format == SDL_PIXELFORMAT_ARGB8888)) {
    return true;
  }
  surface_ = nullptr;
  return false;
}

bool DesktopWindow::OpenRenderer() {
  // No waiting for the display's refresh: the picture is shown as soon as it is computed, just
  // before it is due, and input is read as late as that allows. Should the renderer be SDL's
  // own, it draws into the window's pixels, which are then the window system's own rather than
  // a texture of an OpenGL renderer made only to hold them; where the window system has none
  // (Wayland), that texture it is.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  renderer_ = SDL_CreateRenderer(window_, -1, 0);
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  if (!renderer_) {
    SDL_ResetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION);
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!renderer_) return NoWindow("cannot draw into the window", SDL_GetError());
  texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                               screenWidth, screenHeight);
  if (!texture_) return NoWindow("cannot make the picture's texture", SDL_GetError());
  SDL_SetTextureScaleMode(texture_, SDL_ScaleModeNearest);
  return true;
}

void DesktopWindow::Close() {
  for (SDL_Texture** t : {&messageTexture_, &helpTexture_, &prescaled_}) {
    if (*t) SDL_DestroyTexture(*t);
    *t = nullptr;
  }
  for (SDL_Texture*& texture : pieceTextures_) {
    if (texture) SDL_DestroyTexture(texture);
    texture = nullptr;
  }
  pieceVersions_ = {};
  messageText_.clear(), messagePixels_.clear();
  prescale_ = 0;
  if (texture_) SDL_DestroyTexture(texture_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  texture_ = nullptr, renderer_ = nullptr, window_ = nullptr, surface_ = nullptr;
}

bool DesktopWindow::Present() {
  changed_ = frame_.Convert();
  changed_.insert(changed_.end(), repaint_.begin(), repaint_.end());
  repaint_.clear();
  // The band as it was and as it is is drawn again from the picture when it appears, fades or
  // goes, and the band over it.
  if (messages_) {
    if (const std::optional<BandRect> band = messages_->TakeChanged(WallMs())) {
      changed_.push_back({band->x, band->y, band->w, band->h});
    }
  }
  if (overlay_) {
    for (const BandRect& r : overlay_->TakeChanged())
      changed_.push_back({r.x, r.y, r.w, r.h});
  }
  const bool whole = redraw_ || frame_.ColoursChanged();
  if (changed_.empty() && !whole) return false;
  redraw_ = false;
  return surface_ ? PresentToSurface(changed_, whole) : PresentToRenderer(changed_);
}

SDL_Rect DesktopWindow::PicturePlace(int outW, int outH) const {
  const PictureSize size = PictureSizeIn(outW, outH, ScalingNow());
  return {(outW - size.w) / 2, (outH - size.h) / 2, size.w, size.h};
}

void DesktopWindow::SetScaling(ScalingChoice choice) {
  scaling_ = choice;
  redraw_ = true;
}

void DesktopWindow::SetHighContrast(bool on) {
  frame_.SetHighContrast(on);  // the next conversion changes every colour, and draws them all
}

void DesktopWindow::SetHelp(const HelpPicture* help) {
  for (const HelpPicture* o : {help_, help}) {
    if (o) repaint_.push_back({o->rect.x, o->rect.y, o->rect.w, o->rect.h});
  }
  help_ = help;
  helpFresh_ = true;
}

std::vector<DesktopWindow::Layer> DesktopWindow::Layers() {
  std::vector<Layer> layers;
  if (overlay_) {
    for (size_t i = 0; i < Overlay::pieceCount; ++i) {
      const OverlayPiece& piece = overlay_->pieces()[i];
      if (piece.rect.Empty()) continue;
      const bool fresh = pieceVersions_[i] != piece.version;
      pieceVersions_[i] = piece.version;
      layers.push_back({piece.rect, &piece.pixels, 255, &pieceTextures_[i], fresh});
    }
  }
  if (messages_) {
    const int64_t nowMs = WallMs();
    const uint8_t opacity = messages_->OpacityAt(nowMs);
    const std::string& text = messages_->TextAt(nowMs);
    if (opacity != 0) {
      const bool fresh = text != messageText_ || messagePixels_.empty();
      if (fresh) messagePixels_ = BandPixels(text), messageText_ = text;
      layers.push_back(
          {MessageBand::RectOf(text), &messagePixels_, opacity, &messageTexture_, fresh});
    }
  }
  if (help_) {
    layers.push_back({help_->rect, &help_->pixels, 255, &helpTexture_, helpFresh_});
    helpFresh_ = false;
  }
  return layers;
}

// The changed rectangles, scaled, straight into the window's pixels and only those sent to the
// window system. The window system makes a new surface when the window's size changes.
bool DesktopWindow::PresentToSurface(const std::vector<PictureRect>& changed, bool whole) {
  SDL_Surface* surface = SDL_GetWindowSurface(window_);
  if (surface == nullptr) return false;
  if (surface != surface_ || surface->w != lastOutputW_ || surface->h != lastOutputH_) {
    surface_ = surface;
    whole = true;
  }
  const SDL_Rect dest = PicturePlace(surface->w, surface->h);
  lastOutputW_ = surface->w, lastOutputH_ = surface->h, lastPicture_ = dest;
  const PictureRect to{dest.x, dest.y, dest.w, dest.h};
  // What lies over the picture is blended over it, so the picture under it is drawn first each
  // time.
  const std::vector<Layer> layers = Layers();
  if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
  auto* pixels = static_cast<uint32_t*>(surface->pixels);
  const int pitch = surface->pitch / 4;
  windowRects_.clear();
  const auto draw = [&](const PictureRect& r) {
    DrawScaled(frame_.Pixels(), r, to, pixels, pitch);
    const PictureRect w = ReachOf(r, to);
    windowRects_.push_back({w.x, w.y, w.w, w.h});
  };
  if (whole) {
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
    DrawScaled(frame_.Pixels(), {0, 0, screenWidth, screenHeight}, to, pixels, pitch);
  } else {
    for (const PictureRect& r : changed)
      draw(r);
    for (const Layer& layer : layers) {
      const BandRect under = InPicture(layer.rect);  // a ghost may stand over the edge
      if (!under.Empty()) draw({under.x, under.y, under.w, under.h});
    }
  }
  for (const Layer& layer : layers)
    BlendLayer(surface, layer, dest);
  if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
  if (whole) return SDL_UpdateWindowSurface(window_) == 0;
  return SDL_UpdateWindowSurfaceRects(window_, windowRects_.data(),
                                      static_cast<int>(windowRects_.size())) == 0;
}

// A layer over the window's pixels as the renderer blends it: each window pixel takes the
// layer's pixel nearest to it, in the proportion of its alpha times the layer's strength.
void DesktopWindow::BlendLayer(SDL_Surface* surface, const Layer& layer, const SDL_Rect& picture) {
  const BandRect band = layer.rect;
  // What lies outside the picture is left out.
  const BandRect visible = InPicture(band);
  if (visible.Empty()) return;
  // The window pixels nearest to the layer's, each with the layer pixel of the picture pixel it
  // is nearest to, so that the layer covers no more than was drawn again under it.
  const PictureRect to{picture.x, picture.y, picture.w, picture.h};
  const PictureRect where = ScaledRect({visible.x, visible.y, visible.w, visible.h}, to);
  for (int y = where.y; y < where.y + where.h; ++y) {
    auto* out = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(surface->pixels) +
                                            static_cast<ptrdiff_t>(y) * surface->pitch);
    const int bandY = (y - to.y) * screenHeight / to.h - band.y;
    const uint32_t* in = &(*layer.pixels)[static_cast<size_t>(bandY) * band.w];
    for (int x = where.x; x < where.x + where.w; ++x) {
      const uint32_t src = in[(x - to.x) * screenWidth / to.w - band.x];
      const uint32_t a = (src >> 24) * layer.opacity / 255;
      uint32_t mixed = 0;
      for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t s = (src >> shift) & 0xFF, d = (out[x] >> shift) & 0xFF;
        mixed |= ((s * a + d * (255 - a)) / 255) << shift;
      }
      out[x] = 0xFF000000u | mixed;
    }
  }
}

SDL_Texture* DesktopWindow::Prescaled(const SDL_Rect& dest) {
  if (!DrawnSharp({dest.x, dest.y, dest.w, dest.h}) || !SDL_RenderTargetSupported(renderer_)) {
    return nullptr;
  }
  // The next whole multiple above: the linear step then only shrinks, by less than half, and
  // blends no more than one row or column at each edge of a picture pixel.
  const int k = dest.w / screenWidth + 1;
  if (k != prescale_) {
    if (prescaled_) SDL_DestroyTexture(prescaled_);
    prescaled_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                   screenWidth * k, screenHeight * k);
    prescale_ = prescaled_ ? k : 0;
    if (!prescaled_) return nullptr;
    SDL_SetTextureScaleMode(prescaled_, SDL_ScaleModeLinear);
  }
  if (SDL_SetRenderTarget(renderer_, prescaled_) != 0) return nullptr;
  SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
  SDL_SetRenderTarget(renderer_, nullptr);
  return prescaled_;
}

// The texture gets the rows that changed; the window's back buffer holds nothing after a
// present, so the picture is drawn whole each time, and the borders black, which is the GPU's
// work.
bool DesktopWindow::PresentToRenderer(const std::vector<PictureRect>& changed) {
  for (const PictureRect& r : changed) {
    const SDL_Rect rows{0, r.y, screenWidth, r.h};
    SDL_UpdateTexture(texture_, &rows, frame_.Pixels() + r.y * screenWidth, screenWidth * 4);
  }
  int outW = 0, outH = 0;
  SDL_GetRendererOutputSize(renderer_, &outW, &outH);
  const SDL_Rect dest = PicturePlace(outW, outH);
  lastOutputW_ = outW, lastOutputH_ = outH, lastPicture_ = dest;
  SDL_Texture* picture = Prescaled(dest);
  const SDL_Rect borders[] = {{0, 0, outW, dest.y},
                              {0, dest.y + dest.h, outW, outH - dest.y - dest.h},
                              {0, dest.y, dest.x, dest.h},
                              {dest.x + dest.w, dest.y, outW - dest.x - dest.w, dest.h}};
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderFillRects(renderer_, borders, 4);
  SDL_RenderCopy(renderer_, picture ? picture : texture_, nullptr, &dest);
  DrawLayers(Layers(), dest);
  SDL_RenderPresent(renderer_);
  return true;
}

// What lies over the picture, scaled with it, each layer as strong as it is now.
void DesktopWindow::DrawLayers(const std::vector<Layer>& layers, const SDL_Rect& picture) {
  // A ghost may stand over the picture's edge.
  SDL_RenderSetClipRect(renderer_, &picture);
  for (const Layer& layer : layers) {
    SDL_Texture*& texture = *layer.texture;
    if (layer.fresh || !texture) {
      if (texture) SDL_DestroyTexture(texture);
      texture = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC,
                                  layer.rect.w, layer.rect.h);
      if (!texture) continue;
      SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
      SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
      SDL_UpdateTexture(texture, nullptr, layer.pixels->data(), layer.rect.w * 4);
    }
    SDL_SetTextureAlphaMod(texture, layer.opacity);
    const SDL_Rect where = Scaled(layer.rect, picture);
    SDL_RenderCopy(renderer_, texture, nullptr, &where);
  }
  SDL_RenderSetClipRect(renderer_, nullptr);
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
  if (surface_) return "window surface";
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
