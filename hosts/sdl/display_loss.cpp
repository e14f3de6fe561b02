// SPDX-License-Identifier: GPL-2.0-or-later
// Xlib's handlers for a lost connection and a refused request, set through the libX11 that
// SDL's X11 driver uses, so that the program needs no X library of its own and does nothing
// where X is not in use.
#include "hosts/sdl/display_loss.h"

#include <SDL_syswm.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(SDL_VIDEO_DRIVER_X11) || defined(SDL_VIDEO_DRIVER_WAYLAND)
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

#include "session/capture/output_file.h"
#include "session/exit_codes.h"

namespace {

// Where the run is: the window opening (nothing written yet, so a lost display ends the
// program at once), the game running (a loss is noted for the host), or the window closing
// (the files are complete: a loss ends the program with the run's own code).
enum Phase : int { opening, running, closing };
volatile std::sig_atomic_t phase = opening;
volatile std::sig_atomic_t displayLost = 0;
// The code the program ends with if the connection is lost while the window closes.
volatile std::sig_atomic_t codeOnLossWhileClosing = exitEnvironment;
// The first request the window system refused while the game ran.
char refusal[200] = "";
volatile std::sig_atomic_t refused = 0;
// The Wayland connection and libwayland's check of it, when the window is on Wayland.
void* waylandDisplay = nullptr;
int (*waylandError)(void*) = nullptr;

#ifdef SDL_VIDEO_DRIVER_X11
// The terminal's stderr, for the line said while SDL has parked stderr on the null device.
int terminal = -1;

// Writes `line` whole, in a handler that may not return.
void Say(const char* line) {
  const int to = terminal >= 0 ? terminal : STDERR_FILENO;
  for (size_t left = std::strlen(line); left > 0;) {
    const ssize_t n = write(to, line, left);
    if (n <= 0) return;
    line += n;
    left -= static_cast<size_t>(n);
  }
}

using SetExitHandler = void (*)(Display*, XIOErrorExitHandler, void*);
SetExitHandler setExitHandler = nullptr;
using GetErrorText = int (*)(Display*, int, char*, int);
GetErrorText getErrorText = nullptr;

void OnIoErrorExit(Display*, void*) {
  displayLost = 1;
  // Closing the window waits for the server to say the window is gone, and a dead connection
  // never will: that wait would spin for ever. The run's files are complete by then.
  if (phase == closing) {
    Say("orbfield: the display went away while the window closed\n");
    std::_Exit(codeOnLossWhileClosing);
  }
}

// Xlib calls the IO error handler, then the connection's exit handler, which exits unless
// replaced (libX11 1.7 and later). With both replaced it marks the connection dead, and its
// calls return.
int OnIoError(Display*) {
  displayLost = 1;
  if (phase == opening) {
    Say("orbfield: the display went away as the window opened (its X server ended); nothing "
        "was written\n");
    RemovePartialFilesNow();
    std::_Exit(exitEnvironment);
  }
  return 0;
}

// A request the server refused (the window destroyed by another program, a race with a
// window manager): Xlib's own handler would print it and exit() with every file unfinished.
int OnProtocolError(Display* display, XErrorEvent* error) {
  if (phase != running || refused) return 0;
  char text[120] = "";
  if (getErrorText != nullptr) getErrorText(display, error->error_code, text, sizeof text);
  std::snprintf(refusal, sizeof refusal, "%s, request %d", text[0] != '\0' ? text : "an error",
                error->request_code);
  refused = 1;
  return 0;
}

void* X11Library() {
  // SDL links Xlib or loads it itself; either way the same library, found by its name.
  if (void* loaded = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD)) return loaded;
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0' ? dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL)
                                                : nullptr;
}

void PrepareX11() {
  void* x11 = X11Library();
  if (x11 == nullptr) return;
  using SetIoHandler = XIOErrorHandler (*)(XIOErrorHandler);
  using SetHandler = XErrorHandler (*)(XErrorHandler);
  const auto setIoHandler = reinterpret_cast<SetIoHandler>(dlsym(x11, "XSetIOErrorHandler"));
  const auto setHandler = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler"));
  setExitHandler = reinterpret_cast<SetExitHandler>(dlsym(x11, "XSetIOErrorExitHandler"));
  getErrorText = reinterpret_cast<GetErrorText>(dlsym(x11, "XGetErrorText"));
  // An older Xlib would exit() after our handler returned all the same: keep its own there.
  if (setIoHandler != nullptr && setExitHandler != nullptr) setIoHandler(OnIoError);
  if (setHandler != nullptr) setHandler(OnProtocolError);
  // Kept loaded: the handlers live in it.
}

// SDL reads the name of a property changed on a window not its own (the root, the window that
// probed for a window manager) with a call that fails once the server has gone, and compares
// the name that call did not give: a crash inside SDL_PollEvent, every file of the run left
// unfinished. The root's changes SDL takes only to follow the colour profile, which the game
// never uses, so it is not told of them any more; and the changes already on their way are
// taken in now, while the server still answers. (XGetAtomName below covers the moment between.)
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
  if (setExitHandler != nullptr) {
    setExitHandler(display, OnIoErrorExit, nullptr);
    TakeNoForeignProperties(x11, display, window);
  }
  dlclose(x11);
}
#endif

}  // namespace

#ifdef SDL_VIDEO_DRIVER_X11
// Where SDL calls Xlib through the program's own links (Debian's SDL links libX11), these two
// stand in front of Xlib's: every connection SDL opens (its second one, for waking its event
// wait, too) gets the exit handler above, and the name of an atom that a lost connection could
// not give reads as empty rather than null, so that SDL, which compares it unchecked while it
// takes in the events already received, does not crash the moment the server goes.
extern "C" Display* XOpenDisplay(const char* name) {
  using Open = Display* (*)(const char*);
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "XOpenDisplay"));
  Display* display = real != nullptr ? real(name) : nullptr;
  if (display != nullptr && setExitHandler != nullptr) {
    setExitHandler(display, OnIoErrorExit, nullptr);
  }
  return display;
}

extern "C" char* XGetAtomName(Display* display, Atom atom) {
  using GetAtomName = char* (*)(Display*, Atom);
  static const auto real = reinterpret_cast<GetAtomName>(dlsym(RTLD_NEXT, "XGetAtomName"));
  char* name = real != nullptr ? real(display, atom) : nullptr;
  if (name == nullptr && displayLost) {
    // XFree is free().
    name = static_cast<char*>(std::malloc(1));
    if (name != nullptr) *name = '\0';
  }
  return name;
}
#endif

void PrepareForDisplayLoss() {
  phase = opening;
  displayLost = 0;
  refused = 0;
  refusal[0] = '\0';
  codeOnLossWhileClosing = exitEnvironment;
#ifdef SDL_VIDEO_DRIVER_X11
  if (terminal < 0) terminal = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  PrepareX11();
#endif
}

void WatchForDisplayLoss(SDL_Window* window) {
  waylandDisplay = nullptr;
  waylandError = nullptr;
  phase = running;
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

std::string WindowSystemRefusal() {
  return refused ? std::string(refusal) : std::string();
}

void EndAtDisplayLossWhileClosing(int code) {
  codeOnLossWhileClosing = code;
  phase = closing;
}
