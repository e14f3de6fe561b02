// SPDX-License-Identifier: GPL-2.0-or-later
// Playing a demo back and checking the run against it.
#include "session/playback.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <vector>

#include "devices/keyboard.h"
#include "devices/timing.h"
#include "session/capture/digest.h"
#include "session/text_file.h"

namespace {

std::string FormatSeconds(int64_t counts) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", SecondsOf(counts));
  return text;
}

}  // namespace

void DemoPlayback::FeedKeys() {
  const int64_t now = NowCounts();
  while (nextEvent_ < demo_.events.size() && demo_.events[nextEvent_].atCounts <= now) {
    AcceptKey(demo_.events[nextEvent_++]);
  }
}

Host::PollKeyDue DemoPlayback::NextPollKeyStarting() const {
  Host::PollKeyDue due = Host::PollKeyDue::Never();
  if (nextEvent_ < demo_.events.size()) due.fromCounts = demo_.events[nextEvent_].atCounts;
  if (demo_.end.kind == DemoEnd::Kind::poll) due.fromCall = static_cast<uint64_t>(demo_.end.value);
  return due;
}

bool DemoPlayback::EndsAtFrame(int64_t frameNumber) const {
  return demo_.end.kind == DemoEnd::Kind::frame && frameNumber >= demo_.end.value;
}

bool DemoPlayback::EndsAtPollKey(uint64_t callNumber) const {
  return demo_.end.kind == DemoEnd::Kind::poll &&
         callNumber >= static_cast<uint64_t>(demo_.end.value);
}

std::optional<std::string> DemoPlayback::PastTheEnd() const {
  if (NowCounts() <= demo_.end.counts) return std::nullopt;
  return Differs(demo_.end.line,
                 "the run went on past the recorded end (" + FormatSeconds(demo_.end.counts) + ")");
}

std::optional<std::string> DemoPlayback::Checkpoint(int64_t frameNumber) {
  const std::vector<DemoCheck>& checks = demo_.checks;
  while (nextCheck_ < checks.size() && checks[nextCheck_].frame < frameNumber)
    ++nextCheck_;
  if (nextCheck_ >= checks.size() || checks[nextCheck_].frame != frameNumber) return std::nullopt;
  const DemoCheck& check = checks[nextCheck_];
  std::string what;
  if (check.counts != NowCounts()) {
    what = "time (" + std::to_string(check.counts) + " counts recorded, " +
           std::to_string(NowCounts()) + " played)";
  }
  const std::string parts = DigestDifferences(check.digest, TakeDigest(digestForm()));
  if (!parts.empty()) what += (what.empty() ? "" : ", ") + parts;
  if (!what.empty()) {
    return Differs(check.line, "checkpoint " + std::to_string(nextCheck_ + 1) + " (frame " +
                                   std::to_string(frameNumber) + ", " +
                                   FormatSeconds(check.counts) + "): " + what);
  }
  ++nextCheck_;
  return std::nullopt;
}

std::optional<std::string> DemoPlayback::End(const DemoEnd& played) const {
  if (nextCheck_ < demo_.checks.size()) {
    const DemoCheck& check = demo_.checks[nextCheck_];
    return Differs(check.line, "checkpoint " + std::to_string(nextCheck_ + 1) + " (frame " +
                                   std::to_string(check.frame) + ", " +
                                   FormatSeconds(check.counts) + "): the run ended before it, at " +
                                   FormatSeconds(played.counts));
  }
  const DemoEnd& recorded = demo_.end;
  static constexpr const char* kinds[] = {"the program's exit", "a stop at frame",
                                          "a stop at PollKey call"};
  std::string what;
  if (recorded.kind != played.kind || recorded.value != played.value) {
    what = std::string("the run ended by ") + kinds[static_cast<int>(played.kind)] + " " +
           std::to_string(played.value) + ", recorded " + kinds[static_cast<int>(recorded.kind)] +
           " " + std::to_string(recorded.value);
  } else if (recorded.counts != played.counts) {
    what = "the run ended at " + std::to_string(played.counts) + " counts, recorded " +
           std::to_string(recorded.counts);
  } else {
    what = DigestDifferences(recorded.digest, played.digest);
  }
  if (what.empty()) return std::nullopt;
  return Printable(demo_.fileName + ":" + std::to_string(recorded.line) +
                   ": playback differs at the end: " + what);
}

std::string DemoPlayback::Differs(int64_t line, const std::string& what) const {
  return Printable(demo_.fileName + ":" + std::to_string(line) + ": playback differs: " + what);
}

bool LoadPlaybackDemo(const std::string& path, int64_t maxTimeSeconds, Demo* demo,
                      std::string* error, const std::string& name) {
  if (!LoadDemo(path, demo, error, name)) return false;
  // A demo that ends past the limit would only be stopped there, an hour of emulation later.
  if (maxTimeSeconds > 0 && demo->end.counts > maxTimeSeconds * pitRateHz) {
    char text[160];
    std::snprintf(text, sizeof text,
                  ":%" PRId64 ": the demo ends at %.3f s, past the limit of %" PRId64
                  " s of emulated time (--max-time sets the limit)",
                  demo->end.line, SecondsOf(demo->end.counts), maxTimeSeconds);
    *error = Printable(demo->fileName) + text;
    return false;
  }
  return true;
}
