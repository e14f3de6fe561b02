// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's practice tools: slow motion at a half and a quarter and fast forward at four
// times (the pacer's pace: the game's costs stay, so it is the same game), frame advance (one
// 60 Hz step of the emulated clock per key while paused, the game's keys taken at the instant
// it stands at), and what each marks in the run's demo, since each changes how the player's
// keys meet the emulated clock. Nothing is marked while a demo is watched: its marks are its
// own. Pure.
#pragma once

#include <cstdint>
#include <string>

#include "session/demo.h"
#include "session/display/pacing.h"

enum class PlaySpeed : uint8_t { normal, half, quarter, fastForward };

class Practice {
 public:
  // `marks`: the demo being recorded, or null while a demo is watched.
  explicit Practice(DemoMarks* marks) : marks_(marks) {}

  // Normal (or fast forward) to a half, a half to a quarter, a quarter back to normal.
  void CycleSlowMotion();
  // Fast forward, or back to normal from it.
  void ToggleFastForward();
  // A frame advance was taken.
  void StepTaken();

  PlaySpeed speed() const { return speed_; }
  Pace pace() const;
  // "slow motion at 1/2", "slow motion at 1/4", "fast forward at 4 times", "normal speed", with
  // " (marked in the demo)" the first time an assist is taken in a run being recorded.
  std::string SpeedText() const;

 private:
  void Mark(Assist assist);

  DemoMarks* marks_;
  PlaySpeed speed_ = PlaySpeed::normal;
  bool newlyMarked_ = false;
};

// Emulated counts onto the counts of the sound device's clock, which runs with the wall: at a
// pace of {2, 1} a tone lasts twice as long as at the normal pace and keeps its pitch (its
// divisor), so slow motion is heard stretched at the true pitch, and fast forward shortened.
// The mapping never jumps: a change of pace takes effect from the instant it is made.
class SoundClock {
 public:
  int64_t SoundOf(int64_t emulatedCounts) const {
    return soundBase_ + (emulatedCounts - emulatedBase_) * pace_.wall / pace_.emulated;
  }
  void SetPace(const Pace& pace, int64_t emulatedCounts) {
    soundBase_ = SoundOf(emulatedCounts);
    emulatedBase_ = emulatedCounts;
    pace_ = pace;
  }

 private:
  Pace pace_;
  int64_t emulatedBase_ = 0;
  int64_t soundBase_ = 0;
};
