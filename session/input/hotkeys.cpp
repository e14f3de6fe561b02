// SPDX-License-Identifier: GPL-2.0-or-later
#include "hosts/sdl/hotkeys.h"

HostHotkey HotkeyOf(uint16_t usage, const KeyModifiers& m) {
  if (usage == usb::enter && m.alt && !m.ctrl) return HostHotkey::fullscreen;
  if (usage == usb::printScreen) return HostHotkey::screenshot;
  if (usage == usb::pause) return HostHotkey::pause;
  if (!(m.ctrl && m.alt)) return HostHotkey::none;
  switch (usage) {
    case usb::a + ('f' - 'a'):
      return HostHotkey::fullscreen;
    case usb::a + ('m' - 'a'):
      return HostHotkey::mute;
    case usb::a + ('s' - 'a'):
      return HostHotkey::screenshot;
    case usb::a + ('p' - 'a'):
      return HostHotkey::pause;
    case usb::a + ('q' - 'a'):
      return HostHotkey::quit;
    case usb::up:
      return HostHotkey::volumeUp;
    case usb::down:
      return HostHotkey::volumeDown;
    default:
      return HostHotkey::none;
  }
}

const char* HotkeysHelp() {
  return "  Alt+Enter, Ctrl+Alt+F      fullscreen / window\n"
         "  Ctrl+Alt+M                 sound off / on\n"
         "  Ctrl+Alt+Up, Ctrl+Alt+Down volume up / down by 10 %\n"
#if defined(_WIN32)
         "  Print Screen, Ctrl+Alt+S   screenshot: an indexed PNG in Pictures\\orbfield\n"
#else
         "  Print Screen, Ctrl+Alt+S   screenshot: an indexed PNG in ~/Pictures/orbfield\n"
#endif
         "  Pause, Ctrl+Alt+P          pause / resume the whole machine\n"
         "  Ctrl+Alt+Q                 quit, as closing the window does\n";
}
