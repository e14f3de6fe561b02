// SPDX-License-Identifier: GPL-2.0-or-later
// A private X server for the tests that open a window. Xvfb picks a free display number itself
// (-displayfd), so tests running side by side never share or kill each other's server.
//
// -noreset: by default the server resets whenever its last client leaves, and a client whose
// connection is still being set up at that moment is dropped. The tests poll with short-lived
// xdotool clients while the game is opening its own connection, so without it the game now and
// then finds no display on a busy machine.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

class VirtualDisplay {
 public:
  // `screen`: WIDTHxHEIGHTxDEPTH of its one screen. `displayNumber`: the display's number, where
  // the test must not have it taken by another server once this one ends (a program it started may
  // connect after that); it then fails to start if the number is in use.
  explicit VirtualDisplay(const std::string& screen = "1280x1024x24", int displayNumber = -1) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      std::freopen("/dev/null", "w", stderr);
      const std::string fd = std::to_string(fds[1]);
      const std::string name = ":" + std::to_string(displayNumber);
      if (displayNumber >= 0) {
        execlp("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-noreset", "-screen", "0",
               screen.c_str(), "-nolisten", "tcp", static_cast<char*>(nullptr));
      } else {
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    close(fds[1]);
    // Xvfb writes the display number and a newline once it accepts connections.
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ready() const { return !display_.empty(); }
  const std::string& name() const { return display_; }  // ":N"
  std::string env() const { return "DISPLAY=" + display_; }

 private:
  std::string display_;
  pid_t pid_ = -1;
};
