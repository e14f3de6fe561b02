// SPDX-License-Identifier: GPL-2.0-or-later
// The trace's lines.
#include "session/capture/trace.h"

#include <cinttypes>

// Turns device events into the text lines of one output file. Open writes the line that names the
// format, Event adds at most one line for an event, and Finish adds the exit line and commits the
// file. Event returns nothing, so a caller learns of failure from Open, before any line, or from
// Finish, after the last.
bool TraceWriter::Open(const std::string& path, std::string* error) {
  if (!out_.Open(path, error)) return false;
  out_.Print("orbfield trace 1\n");
  return true;
}

void TraceWriter::Event(const DeviceEvent& e) {
  using Kind = DeviceEvent::Kind;
  switch (e.kind) {
    case Kind::keyReturned:
      out_.Print("key %" PRIu64 " 0x%04x %" PRId64 "\n", e.pollKeyCall, e.key, e.nowCounts);
      break;
    case Kind::clockSet:
      out_.Print("clock %" PRIu64 " %" PRId64 "\n", e.pollKeyCall, e.nowCounts);
      break;
    case Kind::toneQueued:
      out_.Print("tone %d %.9g %" PRId64 " %" PRId64 " %" PRId64 " %u\n", e.frequencyHz,
                 static_cast<double>(e.durationTicks), e.nowCounts, e.startCounts, e.endCounts,
                 e.divisor);
      break;
    case Kind::tonesStopped:
      out_.Print("silence %" PRId64 "\n", e.nowCounts);
      break;
    case Kind::fatalError:
      // The precision bounds how much of the message is read, so its bytes need no terminating
      // zero.
      out_.Print("fatal %" PRIu64 " %" PRId64 " %.*s\n", e.pollKeyCall, e.nowCounts,
                 static_cast<int>(e.message.size()), e.message.data());
      break;
    case Kind::keyAccepted:  // the keys the game took are the 'key' lines
      break;
  }
}

bool TraceWriter::Finish(int exitCode, int64_t counts, std::string* error) {
  out_.Print("exit %d %" PRId64 "\n", exitCode, counts);
  return out_.Commit(error);
}
