// SPDX-License-Identifier: GPL-2.0-or-later
// Xlib's handlers for a lost connection, set through the libX11 that SDL's X11 driver loaded,
// so that the program needs no X library of its own and does nothing where X is not in use.
#include "hosts/sdl/display_loss.h"

#include <SDL_syswm.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#if defined(SDL_VIDEO_DRIVER_X11) || defined(SDL_VIDEO_DRIVER_WAYLAND)
#include <dlfcn.h>
#endif

namespace {

volatile std::sig_atomic_t displayLost = 0;
// Set once the run is over: the code the program ends with if the connection is lost while the
// window closes, or -1 while the run goes on.
volatile std::sig_atomic_t codeOnLossWhileClosing = -1;
// The Wayland connection and libwayland's check of it, when the window is on Wayland.
void* waylandDisplay = nullptr;
int (*waylandError)(void*) = nullptr;

#ifdef SDL_VIDEO_DRIVER_X11
// Xlib calls the IO error handler, then the exit handler, which exits unless replaced (libX11
// 1.7 and later). With both replaced it marks the connection dead, and its calls return.
int OnIoError(Display*) {
  displayLost = 1;
  return 0;
}
void OnIoErrorExit(Display*, void*) {
  displayLost = 1;
  // Closing the window waits for the server to say the window is gone, and a dead connection
  // never will: that wait would spin for ever. The run's files are complete by then.
  if (codeOnLossWhileClosing >= 0) {
    std::fputs("orbfield: the display went away while the window closed\n", stderr);
    std::fflush(nullptr);
    std::_Exit(codeOnLossWhileClosing);
  }
}

// SDL reads the name of a property changed on a window not its own (the root, the window that
// probed for a window manager) with a call that fails once the server has gone, and compares
// the name that call did not give: a crash inside SDL_PollEvent, every file of the run left
// unfinished. The root's changes SDL takes only to follow the colour profile, which the game
// never uses, so it is not told of them any more; and the changes already on their way are
// taken in now, while the server still answers.
void TakeNoForeignProperties(void* x11, Display* display, Window window) {
  using GetAttributes = Status (*)(Display*, Window, XWindowAttributes*);
  using SelectInput = int (*)(Display*, Window, long);
  using Sync = int (*)(Display*, Bool);
  const auto getAttributes = reinterpret_cast<GetAttributes>(dlsym(x11, "XGetWindowAttributes"));
  const auto selectInput = reinterpret_cast<SelectInput>(dlsym(x11, "XSelectInput"));
  const auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
  XWindowAttributes ours, root;
  if (getAttributes == nullptr || selectInput == nullptr || sync == nullptr ||
      !getAttributes(display, window, &ours) || !getAttributes(display, ours.root, &root)) {
    return;
  }
  selectInput(display, ours.root, root.your_event_mask & ~PropertyChangeMask);
  sync(display, False);
  SDL_PumpEvents();
}

void WatchX11(Display* display, Window window) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  using SetHandler = XIOErrorHandler (*)(XIOErrorHandler);
  using SetExitHandler = void (*)(Display*, XIOErrorExitHandler, void*);
  const auto setHandler = reinterpret_cast<SetHandler>(dlsym(x11, "XSetIOErrorHandler"));
  const auto setExitHandler =
      reinterpret_cast<SetExitHandler>(dlsym(x11, "XSetIOErrorExitHandler"));
  // An older Xlib would exit() after our handler returned all the same: keep its own there.
  if (setHandler != nullptr && setExitHandler != nullptr) {
    setHandler(OnIoError);
    setExitHandler(display, OnIoErrorExit, nullptr);
    TakeNoForeignProperties(x11, display, window);
  }
  dlclose(x11);
}
#endif

}  // namespace

void WatchForDisplayLoss(SDL_Window* window) {
  displayLost = 0;
  codeOnLossWhileClosing = -1;
  waylandDisplay = nullptr;
  waylandError = nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return;
#ifdef SDL_VIDEO_DRIVER_X11
  if (info.subsystem == SDL_SYSWM_X11) WatchX11(info.info.x11.display, info.info.x11.window);
#endif
#ifdef SDL_VIDEO_DRIVER_WAYLAND
  if (info.subsystem == SDL_SYSWM_WAYLAND) {
    // SDL loaded libwayland-client; the handle only finds the loaded library's function.
    if (void* wayland = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD)) {
      waylandError = reinterpret_cast<int (*)(void*)>(dlsym(wayland, "wl_display_get_error"));
      waylandDisplay = info.info.wl.display;
      dlclose(wayland);
    }
  }
#endif
}

bool DisplayLost() {
  if (displayLost == 0 && waylandError != nullptr && waylandDisplay != nullptr &&
      waylandError(waylandDisplay) != 0) {
    displayLost = 1;
  }
  return displayLost != 0;
}

void EndAtDisplayLossWhileClosing(int code) {
  codeOnLossWhileClosing = code;
}
