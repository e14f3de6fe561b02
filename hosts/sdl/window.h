// The desktop's window: the emulated screen drawn at the largest whole scale that fits, 4:3 and
// centred, through a texture that gets only the rows that changed.
#pragma once

#include <SDL.h>

#include <string>

#include "hosts/sdl/frame.h"

class DesktopWindow {
 public:
  DesktopWindow() = default;
  ~DesktopWindow() { Close(); }
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  // Starts SDL's video and opens the window at `scale` (0: the largest that fits the display
  // with room to spare). With no display, or a window that cannot be drawn into, prints one
  // line saying so (and how to run headless) and returns false.
  bool Open(int scale, bool fullscreen);
  void Close();

  // Shows the screen if it changed or the window needs drawing again.
  void Present();
  // The window lost its picture (exposed, resized, restored, a pause title shown).
  void Redraw() { redraw_ = true; }
  void ToggleFullscreen();
  void SetTitle(const char* title) { SDL_SetWindowTitle(window_, title); }
  SDL_Window* sdlWindow() const { return window_; }

  // "renderer NAME[ with vsync]", for ORBFIELD_FRAME_STATS.
  std::string RendererText() const;
  // "window WxH, drawn at WxH pixels, picture WxH at (X, Y)": where the last frame went. On a
  // high-density screen the drawable has more pixels than the window has points.
  std::string PlacementText() const;

 private:
  bool UploadScreen();

  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  FrameConverter frame_;
  bool redraw_ = true;
  int lastOutputW_ = 0, lastOutputH_ = 0;
  SDL_Rect lastPicture_{};
};
