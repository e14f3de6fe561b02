// SPDX-License-Identifier: GPL-2.0-or-later
// The demo parser with any bytes: it either accepts the text or names the file and line of the
// problem; it never crashes or hangs, and what it accepts is played back for a second of
// emulated time, so that a value that passes the reader but breaks a device is found too.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "hosts/headless/headless.h"
#include "session/demo.h"
#include "session/session.h"

namespace {

// Long enough for keys to repeat (the longest delay is a second) and checkpoints to be taken.
constexpr int64_t playbackSeconds = 2;

// The playback reads its demo from a file, as the program does.
void PlayBack(std::string_view text) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz_demo." + std::to_string(getpid()) + ".demo"))
          .string();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  SessionOptions options;
  options.playbackFile = path;
  options.maxTimeSeconds = 0;  // the host below stops it, whatever its end
  HeadlessHost host(nullptr, playbackSeconds, true);
  RunSession(host, options);
  std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Demo demo;
  std::string error;
  const bool ok = ParseDemo(text, "fuzz.demo", &demo, &error);
  if (!ok && (error.rfind("fuzz.demo:", 0) != 0 || error.find('\n') != std::string::npos)) {
    std::fprintf(stderr, "fuzz_demo: the error is not one line naming the file: %s\n",
                 error.c_str());
    std::abort();
  }
  if (ok) {
    if (!(demo.speed > 0)) {
      std::fprintf(stderr, "fuzz_demo: accepted a speed that is not positive\n");
      std::abort();
    }
    for (size_t i = 1; i < demo.events.size(); ++i) {
      if (demo.events[i].atCounts < demo.events[i - 1].atCounts) {
        std::fprintf(stderr, "fuzz_demo: events out of time order\n");
        std::abort();
      }
    }
    PlayBack(text);
  }
  return 0;
}
