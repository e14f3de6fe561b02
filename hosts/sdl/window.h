// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's window: the emulated screen drawn 4:3 and centred, at the largest whole scale
// that fits or as large as fits and sharp (fit.h), with the message band and the help over it.
// Only what changed is drawn: straight into the window's own pixels where the window system
// takes them from the CPU (an X display without a GPU driver), else through a texture that gets
// only the rows that changed.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hosts/sdl/messages.h"
#include "hosts/sdl/overlay.h"
#include "hosts/sdl/settings_file.h"
#include "session/display/frame.h"

// The space a window's frame takes around its picture, in window points.
struct WindowFrame {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// The largest whole scale whose window with its frame fits in `usableW` x `usableH`; at least 1.
int LargestScaleThatFits(int usableW, int usableH, const WindowFrame& frame);

struct WindowRequest {
  int scale = 0;  // 0: the largest that fits; a larger one than fits is brought down, with a line
  bool fullscreen = false;
  ScalingChoice scaling = ScalingChoice::automatic;
  bool highContrast = false;
  MessageBand* messages = nullptr;  // drawn over the picture; the window does not own it
  Overlay* overlay = nullptr;       // drawn over the picture, under the messages; not owned
};

// A picture drawn over the emulated screen, in the screen's own pixels and scaled with it: the
// help. The window does not own it.
struct HelpPicture {
  BandRect rect;
  std::vector<uint32_t> pixels;  // rect.w x rect.h, ARGB8888, row-major
};

class DesktopWindow {
 public:
  DesktopWindow() = default;
  ~DesktopWindow() { Close(); }
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Starts SDL's video and opens the window as asked, with its icon. With no display, or a
  // window that cannot be drawn into, prints one line saying so (and how to run headless) and
  // returns false.
  bool Open(const WindowRequest& request);
  void Close();

  // Shows the screen if it changed or the window needs drawing again; true if it drew.
  bool Present();
  // The window lost its picture (exposed, resized, restored, a pause title shown).
  void Redraw() { redraw_ = true; }
  // Draws this part of the picture again at the next present, as what lay over it has gone or
  // changed.
  void Repaint(const PictureRect& r) { repaint_.push_back(r); }
  // On failure returns false with `error` as SDL gives it, and the window stays as it was.
  bool SetFullscreen(bool on, std::string* error = nullptr);
  bool Fullscreen() const { return fullscreen_; }
  // How the picture fills the window from the next present; the scaling it has now.
  void SetScaling(ScalingChoice choice);
  ScalingChoice ScalingChosen() const { return scaling_; }
  Scaling ScalingNow() const { return ScalingIn(scaling_, fullscreen_); }
  void SetHighContrast(bool on);
  bool HighContrast() const { return frame_.HighContrast(); }
  // Draws `help` over the picture (over the message band too) from the next present, or
  // nothing there (null).
  void SetHelp(const HelpPicture* help);
  void SetTitle(const char* title) { SDL_SetWindowTitle(window_, title); }
  SDL_Window* sdlWindow() const { return window_; }
  // The scale to keep for the next run: the one asked for (0 too), unless the window was
  // resized by hand to another whole multiple of the screen.
  int ScaleToKeep() const;

  // "window surface" or "renderer NAME[ with vsync]", for ORBFIELD_FRAME_STATS.
  std::string RendererText() const;
  // "window WxH, drawn at WxH pixels, picture WxH at (X, Y)": where the last frame went. On a
  // high-density screen the drawable has more pixels than the window has points.
  std::string PlacementText() const;

 private:
  bool OpenSurface();
  bool OpenRenderer();
  bool PresentToSurface(const std::vector<PictureRect>& changed, bool whole);
  bool PresentToRenderer(const std::vector<PictureRect>& changed);
  SDL_Rect PicturePlace(int outW, int outH) const;
  // What lies over the picture now: the overlay's pieces, the band at its strength, the help.
  struct Layer {
    BandRect rect;
    const std::vector<uint32_t>* pixels;
    uint8_t opacity;
    SDL_Texture** texture;  // the renderer's copy, made again when `fresh`
    bool fresh;
  };
  std::vector<Layer> Layers();
  void DrawLayers(const std::vector<Layer>& layers, const SDL_Rect& picture);
  void BlendLayer(SDL_Surface* surface, const Layer& layer, const SDL_Rect& picture);
  // The picture drawn into the renderer's target at the whole multiple below `dest`, for the
  // linear step to `dest`; null when it is drawn straight (or cannot be drawn so).
  SDL_Texture* Prescaled(const SDL_Rect& dest);

  SDL_Window* window_ = nullptr;
  SDL_Surface* surface_ = nullptr;  // the window's own pixels, when drawn into directly
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Texture* messageTexture_ = nullptr;
  std::string messageText_;  // what messageTexture_ shows
  MessageBand* messages_ = nullptr;
  const HelpPicture* help_ = nullptr;
  SDL_Texture* helpTexture_ = nullptr;
  bool helpFresh_ = true;
  Overlay* overlay_ = nullptr;  // the timer, the input display, the ghost
  std::array<SDL_Texture*, Overlay::pieceCount> pieceTextures_{};
  std::array<uint64_t, Overlay::pieceCount> pieceVersions_{};
  SDL_Texture* prescaled_ = nullptr;
  int prescale_ = 0;  // the whole multiple prescaled_ holds
  ScalingChoice scaling_ = ScalingChoice::automatic;
  FrameConverter frame_;
  bool redraw_ = true;
  bool fullscreen_ = false;
  bool managed_ = true;  // a window manager places the window and makes it fullscreen
  int requestedScale_ = 0, openedScale_ = 1;
  SDL_Rect windowed_{};  // where the window was before it filled the screen itself
  int lastOutputW_ = 0, lastOutputH_ = 0;
  SDL_Rect lastPicture_{};
  std::vector<SDL_Rect> windowRects_;
  std::vector<PictureRect> repaint_;  // besides what the screen changed
  std::vector<PictureRect> changed_;
  std::vector<uint32_t> messagePixels_;  // the band of messageText_
};
