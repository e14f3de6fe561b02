// SPDX-License-Identifier: GPL-2.0-or-later
// The PC speaker driven by timer channel 2, with the tone queue counted out in steps of 2048
// timer counts. Tones are a timeline in emulated time that hosts render as sound.
#pragma once

#include <array>
#include <cstdint>

#include "devices/numbers.h"

constexpr int64_t toneStepCounts = 2048;  // about 1.7164 ms

struct Tone {
  int64_t startCounts = 0;
  int64_t endCounts = 0;
  uint16_t divisor = 0;  // the square wave is 1193180 / divisor Hz; 0 is silence
};

// The device's state: the tones not yet finished, oldest first.
struct Speaker {
  std::array<Tone, 4> queue{};
  int count = 0;
};
extern Speaker speaker;

// Queues a tone of duration x 22 steps (rounded, ties to even), lengthened by half (n + n/2),
// after waiting until the sounding tone has at most one step left and at most one tone waits.
// Duration 0 silences everything at once; a duration of 1/44 tick or less does nothing.
void PlayTone(int16_t frequencyHz, Single durationTicks);

// The system beep of character 7: waits for the queued tones to finish, then sounds.
void Beep();

// Silences the speaker at once (program end).
void StopSound();

// The end of the last queued tone (NowCounts() or earlier when the speaker is idle).
int64_t SpeakerBusyUntil();
