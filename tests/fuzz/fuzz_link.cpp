// SPDX-License-Identifier: GPL-2.0-or-later
// Links with any bytes: a text that begins with '#' is read as a link's text, anything else as
// the compact demo inside one. Either is refused with one line naming the link, or read as a
// demo that comes back the same when written again; what is read is played back for two
// emulated seconds, so that a value that passes the reader but breaks a device is found too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hosts/headless/headless.h"
#include "session/demo_binary.h"
#include "session/link.h"
#include "session/session.h"

namespace {

constexpr int64_t playbackSeconds = 2;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "fuzz_link: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Demo demo;
  std::string error;
  const bool ok = !input.empty() && input.front() == '#'
                      ? DemoOfLink(input, &demo, &error)
                      : DecodeDemoBinary(input, "link", &demo, &error);
  if (!ok) {
    if (error.rfind("link: ", 0) != 0 || error.find('\n') != std::string::npos) {
      Fault("the error is not one line naming the link");
    }
    return 0;
  }
  for (size_t i = 1; i < demo.events.size(); ++i) {
    if (demo.events[i].atCounts < demo.events[i - 1].atCounts) Fault("events out of time order");
  }
  for (size_t i = 0; i < demo.checks.size(); ++i) {
    if (demo.checks[i].frame % framesPerCheckpoint != 0 ||
        (i > 0 && demo.checks[i].frame <= demo.checks[i - 1].frame)) {
      Fault("checkpoints not every second, rising");
    }
  }
  Demo again;
  if (!DecodeDemoBinary(EncodeDemoBinary(demo), "link", &again, &error)) {
    Fault("what was read does not read back");
  }
  if (EncodeDemoBinary(again) != EncodeDemoBinary(demo)) Fault("it reads back otherwise");

  SessionOptions options;
  options.playbackFile = LinkOfDemo(demo);
  options.maxTimeSeconds = 0;  // the host below stops it, whatever its end
  HeadlessHost host(nullptr, playbackSeconds, true);
  RunSession(host, options);
  return 0;
}
