// SPDX-License-Identifier: GPL-2.0-or-later
// The script parser with any bytes: it either accepts the text or names the file and line of
// the problem; it never crashes, hangs or accepts a command it cannot carry out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hosts/headless/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Script script;
  std::string error;
  const bool ok = ParseScript(text, "fuzz.script", &script, &error);
  if (!ok && (error.rfind("fuzz.script:", 0) != 0 || error.find('\n') != std::string::npos)) {
    std::fprintf(stderr, "fuzz_script: the error is not one line naming the file: %s\n",
                 error.c_str());
    std::abort();
  }
  // Each part of a script (a journey in time ends one) keeps its own clock and call count.
  const auto before = [](const ScriptCommand& a, const ScriptCommand& b, auto key) {
    return a.part != b.part ? a.part < b.part : key(a) < key(b);
  };
  if (ok) {
    for (size_t i = 1; i < script.timed.size(); ++i) {
      if (script.timed[i].part >= script.parts ||
          before(script.timed[i], script.timed[i - 1], [](auto& c) { return c.atCounts; })) {
        std::fprintf(stderr, "fuzz_script: timed commands out of order\n");
        std::abort();
      }
    }
    for (size_t i = 1; i < script.polled.size(); ++i) {
      if (script.polled[i].part >= script.parts ||
          before(script.polled[i], script.polled[i - 1], [](auto& c) { return c.pollCall; })) {
        std::fprintf(stderr, "fuzz_script: polled commands out of order\n");
        std::abort();
      }
    }
  }
  return 0;
}
