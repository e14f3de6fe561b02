// SPDX-License-Identifier: GPL-2.0-or-later
// What the window system offers for drawing. Apart from window.cpp because Xlib's headers,
// which say how to ask, name a type the emulated screen's header names too.
#include "hosts/sdl/window_system.h"

#include <SDL_syswm.h>
#ifdef SDL_VIDEO_DRIVER_X11
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Whether the window's own pixels are the cheapest way to the screen. An X server that offers
// direct rendering has a GPU driver behind it, and there a texture is drawn by the GPU. One that
// does not (a virtual display, a machine without a GPU driver) would have OpenGL emulated on the
// CPU, at many times the cost of copying the few pixels that changed, and loading it alone
// maps dozens of libraries. Other window systems (Wayland) take no pixels from the CPU except
// through a texture, and neither do the other systems' own (a Windows desktop draws a texture on
// its GPU). ORBFIELD_PRESENT=surface or renderer overrides, and a render driver asked
// for with SDL_RENDER_DRIVER gets the renderer.
bool DrawIntoWindow(SDL_Window* window) {
  if (const char* asked = std::getenv("ORBFIELD_PRESENT"))
    return std::strcmp(asked, "surface") == 0;
  if (std::getenv("SDL_RENDER_DRIVER") != nullptr) return false;
#ifndef SDL_VIDEO_DRIVER_X11
  (void)window;
  return false;
#else
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver == nullptr || std::strcmp(driver, "x11") != 0) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  // SDL has Xlib loaded already; this only looks it up.
  void* x11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (x11 == nullptr) return false;
  using QueryExtension = int (*)(Display*, const char*, int*, int*, int*);
  const auto query = reinterpret_cast<QueryExtension>(dlsym(x11, "XQueryExtension"));
  bool direct = query == nullptr;
  for (const char* name : {"DRI3", "DRI2"}) {
    int opcode = 0, event = 0, error = 0;
    if (query && query(info.info.x11.display, name, &opcode, &event, &error)) direct = true;
  }
  dlclose(x11);
  return !direct;
#endif
}
