// SPDX-License-Identifier: GPL-2.0-or-later
// What a host asks of a run's time, turned into the jump the session carries out (session.cpp
// resets the machine and replays), and the small reckonings of instants around it.
#include "session/time_travel.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "devices/keyboard.h"
#include "devices/machine.h"
#include "session/capture/digest.h"
#include "session/capture/output_file.h"

std::string RunInstantText(int64_t counts) {
  const int64_t tenths = std::max<int64_t>(counts, 0) * 10 / pitRateHz;
  const int64_t seconds = tenths / 10, minutes = seconds / 60, hours = minutes / 60;
  char text[64];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%" PRId64, hours,
                  minutes % 60, seconds % 60, tenths % 10);
  } else {
    std::snprintf(text, sizeof text, "%" PRId64 ":%02" PRId64 ".%" PRId64, minutes, seconds % 60,
                  tenths % 10);
  }
  return text;
}

int64_t FrameCounts(int64_t frame) {
  // As the machine places its sync points: frame k at k / 60 s, rounded down to a sub-count.
  return frame * pitRateHz * subCountsPerCount / framesPerSecond / subCountsPerCount;
}

int64_t FrameAtOrAfter(int64_t counts) {
  int64_t frame = std::max<int64_t>(counts * framesPerSecond / pitRateHz, 1);
  while (FrameCounts(frame) < counts)
    ++frame;
  while (frame > 1 && FrameCounts(frame - 1) >= counts)
    --frame;
  return frame;
}

SpeakerTones TonesFrom(int64_t counts) {
  SpeakerTones out;
  for (int i = 0; i < speaker.count; ++i) {
    Tone tone = speaker.queue[static_cast<size_t>(i)];
    if (tone.endCounts <= counts) continue;
    tone.startCounts = std::max(tone.startCounts, counts);
    out.tones[static_cast<size_t>(out.count++)] = tone;
  }
  return out;
}

void ReleaseHeldKey() {
  // The key held once the events handed over and not yet applied have taken effect.
  bool holding = keyboard.holding;
  uint16_t held = keyboard.heldPhysicalKey;
  const int capacity = static_cast<int>(keyboard.pending.size());
  for (int i = 0; i < keyboard.pendingCount; ++i) {
    const KeyEvent& e =
        keyboard.pending[static_cast<size_t>((keyboard.pendingHead + i) % capacity)];
    if (e.kind == KeyEvent::Kind::press) {
      holding = true;
      held = e.physicalKey;
    } else if (e.kind == KeyEvent::Kind::release && holding && held == e.physicalKey) {
      holding = false;
    }
  }
  if (holding) ReleaseKey(held, NowCounts());
}

void TimeTravel::Bind(DemoRecorder* log, bool watching, int64_t maxTimeSeconds) {
  log_ = log;
  watching_ = watching;
  maxTimeSeconds_ = maxTimeSeconds;
  takeOverAsked_ = false;
  programEnded_ = false;
  arrival_.reset();
}

bool TimeTravel::RewindTo(int64_t counts) {
  const int64_t frame = FrameAtOrAfter(counts);
  if (frame >= machine.frameNumber) return false;
  TravelRequest request;
  request.kind = TravelRequest::Kind::rewind;
  request.toFrame = frame;
  throw SessionJump{std::move(request)};
}

bool TimeTravel::Replace(TravelRequest::Kind kind, const Demo& demo, std::string* why) {
  if (demo.end.kind == DemoEnd::Kind::exit) {
    *why = demo.fileName + ": the program ended in this run: there is nothing to go on with";
    return false;
  }
  if (maxTimeSeconds_ > 0 && demo.end.counts > maxTimeSeconds_ * pitRateHz) {
    char limit[160];
    std::snprintf(limit, sizeof limit,
                  ": its run goes on to %.3f s, past the limit of %" PRId64
                  " s of emulated time (--max-time sets the limit)",
                  SecondsOf(demo.end.counts), maxTimeSeconds_);
    *why = demo.fileName + limit;
    return false;
  }
  TravelRequest request;
  request.kind = kind;
  request.demo = std::make_shared<const Demo>(demo);
  throw SessionJump{std::move(request)};
}

bool TimeTravel::Load(const Demo& demo, std::string* why) {
  return Replace(TravelRequest::Kind::load, demo, why);
}

bool TimeTravel::Resume(const Demo& demo, std::string* why) {
  return Replace(TravelRequest::Kind::resume, demo, why);
}

bool TimeTravel::TakeOver() {
  if (!watching_) return false;
  watching_ = false;
  takeOverAsked_ = true;
  ReleaseHeldKey();
  return true;
}

bool TimeTravel::TakeTakeOver() {
  const bool asked = takeOverAsked_;
  takeOverAsked_ = false;
  return asked;
}

bool TimeTravel::hasKeys() const {
  return log_ != nullptr && !log_->demo().events.empty();
}

Demo TimeTravel::SoFar() const {
  DemoEnd end;
  end.kind = DemoEnd::Kind::frame;
  end.value = machine.frameNumber;
  end.counts = NowCounts();
  end.digest = TakeDigest();
  return log_->SoFar(end);
}

bool TimeTravel::WriteSoFar(const std::string& path, std::string* error) const {
  return WriteWholeFile(path, DemoText(SoFar()), error);
}

std::optional<Arrival> TimeTravel::TakeArrival() {
  std::optional<Arrival> arrival = std::move(arrival_);
  arrival_.reset();
  return arrival;
}
