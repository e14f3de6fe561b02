// SPDX-License-Identifier: GPL-2.0-or-later
// An EWMH window manager announces itself in the root window's _NET_SUPPORTING_WM_CHECK.
// Asked through the Xlib that SDL has already loaded, so the program links no X library itself
// and runs where there is none.
#include "hosts/sdl/window_manager.h"

#if defined(_WIN32)
// Windows' own desktop frames every window and makes it fullscreen when asked.
bool WindowManaged(SDL_Window*) {
  return true;
}
#else
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <dlfcn.h>

#include <cstring>

bool WindowManaged(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (x11 == nullptr) return true;
  using InternAtom = Atom (*)(Display*, const char*, Bool);
  using RootWindow = Window (*)(Display*);
  using GetProperty = int (*)(Display*, Window, Atom, long, long, Bool, Atom, Atom*, int*,
                              unsigned long*, unsigned long*, unsigned char**);
  using Free = int (*)(void*);
  const auto internAtom = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
  const auto rootWindow = reinterpret_cast<RootWindow>(dlsym(x11, "XDefaultRootWindow"));
  const auto getProperty = reinterpret_cast<GetProperty>(dlsym(x11, "XGetWindowProperty"));
  const auto release = reinterpret_cast<Free>(dlsym(x11, "XFree"));
  bool managed = true;
  if (internAtom && rootWindow && getProperty && release) {
    Display* display = info.info.x11.display;
    // "only if exists": no window manager ever ran on this server when the atom has no name.
    const Atom check = internAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    managed = false;
    if (check != None) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (getProperty(display, rootWindow(display), check, 0, 1, False, XA_WINDOW, &type, &format,
                      &items, &after, &data) == Success) {
        managed = items == 1;
      }
      if (data) release(data);
    }
  }
  dlclose(x11);
  return managed;
}
#endif
