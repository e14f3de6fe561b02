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

// Where the run is: the window opening (nothing written yet), the game running (its files being
// written), or the window closing (the files complete).
enum Phase : int { opening, running, closing };
volatile std::sig_atomic_t phase = opening;
volatile std::sig_atomic_t displayLost = 0;
// The code the program ends with if the connection is lost while the window closes.
volatile std::sig_atomic_t codeOnLossWhileClosing = exitEnvironment;
// What completes the run's files while the game runs.
void (*finishRun)(void*) = nullptr;
void* finishContext = nullptr;
// The first request the window system refused while the game ran.
char refusal[200] = "";
volatile std::sig_atomic_t refused = 0;
// The Wayland connection and libwayland's check of it, when the window is on Wayland.
void* waylandDisplay = nullptr;
int (*waylandError)(void*) = nullptr;

#ifdef SDL_VIDEO_DRIVER_X11
// The terminal's stderr, for the line said while SDL has parked stderr on the null device.
int terminal = -1;

// Writes `line` whole, in a handler that does not return.
void Say(const char* line) {
  const int to = terminal >= 0 ? terminal : STDERR_FILENO;
  for (size_t left = std::strlen(line); left > 0;) {
    const ssize_t n = write(to, line, left);
    if (n <= 0) return;
    line += n;
    left -= static_cast<size_t>(n);
  }
}

using GetErrorText = int (*)(Display*, int, char*, int);
GetErrorText getErrorText = nullptr;

// Xlib calls this from inside whatever call met the lost connection, and would exit() after
// it. Nothing returns into Xlib or SDL from here: their code is not safe to go on in once the
// connection is gone (SDL takes in the events already received with calls that now fail, and
// uses what they did not give: a NULL atom name compared, a modifier map read from a reply
// that never came, which libxcb's assertion turns into an abort). So the program ends here,
// at once, each file as the moment allows.
int OnIoError(Display*) {
  displayLost = 1;
  switch (phase) {
    case opening:
      Say("orbfield: the display went away as the window opened (its X server ended); nothing "
          "was written\n");
      RemovePartialFilesNow();
      std::_Exit(exitEnvironment);
    case running:
      // Met inside one of the game's frames, at a sync point: the run ends there.
      if (finishRun != nullptr) {
        finishRun(finishContext);
        std::fflush(nullptr);
        std::_Exit(exitEnvironment);
      }
      return 0;
    default:
      // Closing the window waits for the server to say the window is gone, and a dead
      // connection never will. The run's files are complete by then.
      Say("orbfield: the display went away while the window closed\n");
      std::fflush(nullptr);
      std::_Exit(codeOnLossWhileClosing);
  }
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

void PrepareX11() {
  // SDL links Xlib or loads it itself; either way the same library, found by its name.
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  const char* display = std::getenv("DISPLAY");
  if (x11 == nullptr && display != nullptr && *display != '\0') {
    x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
  }
  if (x11 == nullptr) return;
  using SetIoHandler = XIOErrorHandler (*)(XIOErrorHandler);
  using SetHandler = XErrorHandler (*)(XErrorHandler);
  const auto setIoHandler = reinterpret_cast<SetIoHandler>(dlsym(x11, "XSetIOErrorHandler"));
  const auto setHandler = reinterpret_cast<SetHandler>(dlsym(x11, "XSetErrorHandler"));
  getErrorText = reinterpret_cast<GetErrorText>(dlsym(x11, "XGetErrorText"));
  if (setIoHandler != nullptr) setIoHandler(OnIoError);
  if (setHandler != nullptr) setHandler(OnProtocolError);
  // Kept loaded: the handlers live in it.
}

// SDL asks the server the name of a property changed on a window not its own (the root, the
// window that probed for a window manager); the root's changes it takes only to follow the
// colour profile, which the game never uses, so it is not told of them any more, and the
// changes already on their way are taken in now, while the window opens.
void TakeNoForeignProperties(Display* display, Window window) {
  void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (x11 == nullptr) return;
  using GetAttributes = Status (*)(Display*, Window, XWindowAttributes*);
  using SelectInput = int (*)(Display*, Window, long);
  using Sync = int (*)(Display*, Bool);
  const auto getAttributes = reinterpret_cast<GetAttributes>(dlsym(x11, "XGetWindowAttributes"));
  const auto selectInput = reinterpret_cast<SelectInput>(dlsym(x11, "XSelectInput"));
  const auto sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
  XWindowAttributes ours, root;
  if (getAttributes != nullptr && selectInput != nullptr && sync != nullptr &&
      getAttributes(display, window, &ours) && getAttributes(display, ours.root, &root)) {
    selectInput(display, ours.root, root.your_event_mask & ~PropertyChangeMask);
    sync(display, False);
    SDL_PumpEvents();
  }
  dlclose(x11);
}
#endif

}  // namespace

void PrepareForDisplayLoss() {
  phase = opening;
  displayLost = 0;
  refused = 0;
  refusal[0] = '\0';
  finishRun = nullptr;
  codeOnLossWhileClosing = exitEnvironment;
#ifdef SDL_VIDEO_DRIVER_X11
  if (terminal < 0) terminal = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  PrepareX11();
#endif
}

void WatchForDisplayLoss(SDL_Window* window) {
  waylandDisplay = nullptr;
  waylandError = nullptr;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info)) return;
#ifdef SDL_VIDEO_DRIVER_X11
  if (info.subsystem == SDL_SYSWM_X11) {
    TakeNoForeignProperties(info.info.x11.display, info.info.x11.window);
  }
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

void WhileTheGameRuns(void (*finish)(void*), void* context) {
  finishContext = context;
  finishRun = finish;
  phase = running;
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
  finishRun = nullptr;
  phase = closing;
}
