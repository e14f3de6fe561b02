// The demo parser with any bytes: it either accepts the text or names the file and line of the
// problem; it never crashes or hangs, and what it accepts can be played back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session/demo.h"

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
  }
  return 0;
}
