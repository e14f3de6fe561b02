// SPDX-License-Identifier: GPL-2.0-or-later
// The speaker's tone queue in emulated time. Tones play back to back in whole steps of 2048
// timer counts; PlayTone is the one service that waits, which paces the game's tone sweeps.
#include "devices/speaker.h"

#include <algorithm>
#include <cmath>

#include "devices/fault.h"
#include "devices/host.h"
#include "devices/timing.h"

Speaker speaker;

namespace {

constexpr int64_t maxSteps = 65535;
// The beep of character 7: a tone of 800 Hz for about a quarter of a second.
constexpr int16_t beepHz = 800;
constexpr int64_t beepSteps = 146;  // 250.6 ms

// Drops the tones that have ended by `counts`; the rest stay oldest first.
void DropFinished(int64_t counts) {
  int finished = 0;
  while (finished < speaker.count && speaker.queue[finished].endCounts <= counts)
    ++finished;
  std::copy(speaker.queue.begin() + finished, speaker.queue.begin() + speaker.count,
            speaker.queue.begin());
  speaker.count -= finished;
}

// The first instant from `counts` on at which at most one tone waits to start and the tone
// sounding, if any, has at most one step left.
int64_t ReadyForNextTone(int64_t counts) {
  int64_t t = counts;
  if (speaker.count >= 2) t = std::max(t, speaker.queue[speaker.count - 2].startCounts);
  for (int i = 0; i < speaker.count; ++i) {
    const Tone& tone = speaker.queue[i];
    if (tone.startCounts <= t && t < tone.endCounts) {
      t = std::max(t, tone.endCounts - toneStepCounts);
      break;
    }
  }
  return t;
}

void Queue(int16_t frequencyHz, Single durationTicks, int64_t steps, uint16_t divisor) {
  const int64_t now = NowCounts();
  DropFinished(now);
  Tone tone;
  tone.startCounts = speaker.count > 0 ? speaker.queue[speaker.count - 1].endCounts : now;
  tone.endCounts = tone.startCounts + steps * toneStepCounts;
  tone.divisor = divisor;
  speaker.queue[speaker.count++] = tone;

  DeviceEvent report = EventNow(DeviceEvent::Kind::toneQueued);
  report.frequencyHz = frequencyHz;
  report.durationTicks = durationTicks;
  report.startCounts = tone.startCounts;
  report.endCounts = tone.endCounts;
  report.divisor = divisor;
  Report(report);
}

}  // namespace

void PlayTone(int16_t frequencyHz, Single durationTicks) {
  Spend(Service::playTone);
  // Written so that a duration that is not a number fails too.
  if (!(durationTicks >= 0 && durationTicks < 65536) || frequencyHz < 0 ||
      (frequencyHz >= 1 && frequencyHz <= 36)) {
    FatalError("Illegal function call", "PlayTone");
  }
  if (durationTicks == 0) {
    StopSound();
    return;
  }
  // Rounded in the current mode, ties to even, like RoundToLong but at no cost of its own.
  int64_t n = ToInt64(Extended(durationTicks) * 22);
  n = std::min(n, maxSteps);
  if (n == 0) return;

  AdvanceTo(ReadyForNextTone(NowCounts()));
  const int64_t steps = std::min(n + n / 2, maxSteps);
  const uint16_t divisor = frequencyHz == 0 ? 0 : static_cast<uint16_t>(pitRateHz / frequencyHz);
  Queue(frequencyHz, durationTicks, steps, divisor);
}

void Beep() {
  Spend(Service::playTone);
  AdvanceTo(SpeakerBusyUntil());
  // The beep has no PlayTone duration: its event carries 0 ticks.
  Queue(beepHz, 0, beepSteps, static_cast<uint16_t>(pitRateHz / beepHz));
}

void StopSound() {
  speaker.count = 0;
  Report(EventNow(DeviceEvent::Kind::tonesStopped));
}

int64_t SpeakerBusyUntil() {
  const int64_t now = NowCounts();
  DropFinished(now);
  return speaker.count > 0 ? speaker.queue[speaker.count - 1].endCounts : now;
}
