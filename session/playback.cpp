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
#include "session/link.h"
#include "session/text_file.h"

namespace {

std::string FormatSeconds(int64_t counts) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", SecondsOf(counts));
  return text;
}

// "checkpoint 6 (frame 360, 6.000 s)"; a link's checkpoint keeps no time of its own.
std::string CheckName(const DemoCheck& check, size_t index) {
  // Multiplying before dividing keeps the part of a second that whole-number division by
  // framesPerSecond would drop first.
  const int64_t counts = check.tag ? check.frame * pitRateHz / framesPerSecond : check.counts;
  return "checkpoint " + std::to_string(index + 1) + " (frame " + std::to_string(check.frame) +
         ", " + FormatSeconds(counts) + ")";
}

// "FILE:LINE", or the file alone for a demo with no lines (a link's).
std::string Where(const Demo& demo, int64_t line) {
  return line > 0 ? demo.fileName + ":" + std::to_string(line) : demo.fileName;
}

}  // namespace

void DemoPlayback::FeedKeys() {
  const int64_t now = NowCounts();
  // The events must be in time order, since the loop stops at the first one later than now.
  // nextEvent_ moves past each key as it is handed over, so no key goes in twice, and several that
  // fell due since the last call go in together.
  while (nextEvent_ < demo_.events.size() && demo_.events[nextEvent_].atCounts <= now) {
    AcceptKey(demo_.events[nextEvent_++]);
  }
}

Host::PollKeyDue DemoPlayback::NextPollKeyStarting() const {
  Host::PollKeyDue due = Host::PollKeyDue::Never();
  // With no key left, fromCounts stays as Never() set it. The two limits are independent, so a
  // demo that ends at a PollKey call sets both.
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
  // Reaching exactly the recorded instant still counts as within the recording; one count more is
  // a difference.
  if (NowCounts() <= demo_.end.counts) return std::nullopt;
  return Differs(demo_.end.line,
                 "the run went on past the recorded end (" + FormatSeconds(demo_.end.counts) + ")");
}

const DemoCheck* DemoPlayback::CheckAt(int64_t frameNumber) {
  const std::vector<DemoCheck>& checks = demo_.checks;
  // The search only moves forward, so frame numbers must not go down between calls. It leaves
  // nextCheck_ on a matching check instead of passing it, which lets both Checkpoint overloads
  // call this for the same frame.
  while (nextCheck_ < checks.size() && checks[nextCheck_].frame < frameNumber)
    ++nextCheck_;
  if (nextCheck_ >= checks.size() || checks[nextCheck_].frame != frameNumber) return nullptr;
  return &checks[nextCheck_];
}

std::optional<std::string> DemoPlayback::Checkpoint(int64_t frameNumber) {
  // Looking first avoids taking a digest at a frame the recording has no check for.
  if (CheckAt(frameNumber) == nullptr) return std::nullopt;
  return Checkpoint(frameNumber, TakeDigest(digestForm()));
}

std::optional<std::string> DemoPlayback::Checkpoint(int64_t frameNumber, const Digest& played) {
  const DemoCheck* check = CheckAt(frameNumber);
  if (check == nullptr) return std::nullopt;
  std::string what;
  if (check->tag) {
    // A tag covers time and digest together, so a mismatch cannot say which of them differed.
    if (*check->tag != CheckTag(NowCounts(), played)) what = "its tag differs";
  } else {
    if (check->counts != NowCounts()) {
      what = "time (" + std::to_string(check->counts) + " counts recorded, " +
             std::to_string(NowCounts()) + " played)";
    }
    const std::string parts = DigestDifferences(check->digest, played);
    if (!parts.empty()) what += (what.empty() ? "" : ", ") + parts;
  }
  // nextCheck_ stays on a check that differed, so it gives the right index here and the check is
  // not counted as matched.
  if (!what.empty()) return Differs(check->line, CheckName(*check, nextCheck_) + ": " + what);
  ++nextCheck_;
  return std::nullopt;
}

std::optional<std::string> DemoPlayback::End(const DemoEnd& played) const {
  // A check left over is reported ahead of any difference in the end itself, as the earlier point
  // in the recording.
  if (nextCheck_ < demo_.checks.size()) {
    const DemoCheck& check = demo_.checks[nextCheck_];
    return Differs(check.line, CheckName(check, nextCheck_) + ": the run ended before it, at " +
                                   FormatSeconds(played.counts));
  }
  const DemoEnd& recorded = demo_.end;
  // Indexed by the value of DemoEnd::Kind, so the order here must follow that enum.
  static constexpr const char* kinds[] = {"the program's exit", "a stop at frame",
                                          "a stop at PollKey call"};
  std::string what;
  // Only the first difference is told: how the run ended, then when, then its state. A recorded
  // stop at frame 600 against an exit with code 0 reads "the run ended by the program's exit 0,
  // recorded a stop at frame 600".
  if (recorded.kind != played.kind || recorded.value != played.value) {
    what = std::string("the run ended by ") + kinds[static_cast<int>(played.kind)] + " " +
           std::to_string(played.value) + ", recorded " + kinds[static_cast<int>(recorded.kind)] +
           " " + std::to_string(recorded.value);
  } else if (recorded.counts != played.counts) {
    // Raw counts, because two ends a few counts apart could look the same in seconds to three
    // decimals.
    what = "the run ended at " + std::to_string(played.counts) + " counts, recorded " +
           std::to_string(recorded.counts);
  } else {
    what = DigestDifferences(recorded.digest, played.digest);
  }
  if (what.empty()) return std::nullopt;
  return Differs(recorded.line, what, true);
}

std::string DemoPlayback::Differs(int64_t line, const std::string& what, bool atEnd) const {
  // Kept for difference() without file and line; the member is mutable because the const checks
  // record it too.
  difference_ = (atEnd ? "at the end: " : "") + what;
  return Printable(Where(demo_, line) + ": playback differs" + (atEnd ? " at the end: " : ": ") +
                   what);
}

bool LoadPlaybackDemo(const std::string& source, int64_t maxTimeSeconds, Demo* demo,
                      std::string* error, const std::string& name) {
  if (!LoadDemoOrLink(source, demo, error, name)) return false;
  // A demo that ends past the limit would only be stopped there, an hour of emulation later.
  if (maxTimeSeconds > 0 && demo->end.counts > maxTimeSeconds * pitRateHz) {
    char text[160];
    // Only the numbers go through the fixed buffer; the file name, which may be long, is joined
    // outside it.
    std::snprintf(text, sizeof text,
                  ": the demo ends at %.3f s, past the limit of %" PRId64
                  " s of emulated time (--max-time sets the limit)",
                  SecondsOf(demo->end.counts), maxTimeSeconds);
    *error = Printable(Where(*demo, demo->end.line)) + text;
    // The demo has already been read into *demo by this point, so a false return does not mean it
    // is untouched.
    return false;
  }
  return true;
}
