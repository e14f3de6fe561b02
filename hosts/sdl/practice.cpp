// SPDX-License-Identifier: GPL-2.0-or-later
// The practice tools' speeds and marks.
#include "hosts/sdl/practice.h"

// Keeps the chosen play speed, gives it out as a pace and as text, and records the assists used in
// the demo's marks when there are any. The speed is set first, then Mark notes whether the assist
// is new to the run. SpeedText reads that note, so it must be called before the next change or
// step overwrites it.
void Practice::Mark(Assist assist) {
  newlyMarked_ = false;
  if (marks_ == nullptr || marks_->Has(assist)) return;
  marks_->Mark(assist);
  newlyMarked_ = true;
}

void Practice::CycleSlowMotion() {
  speed_ = speed_ == PlaySpeed::half      ? PlaySpeed::quarter
           : speed_ == PlaySpeed::quarter ? PlaySpeed::normal
                                          : PlaySpeed::half;
  if (speed_ != PlaySpeed::normal) {
    Mark(Assist::slowMotion);
  } else {
    // Clears the note of the last assist, or the text for normal speed would claim a mark.
    newlyMarked_ = false;
  }
}

void Practice::ToggleFastForward() {
  speed_ = speed_ == PlaySpeed::fastForward ? PlaySpeed::normal : PlaySpeed::fastForward;
  if (speed_ == PlaySpeed::fastForward) {
    Mark(Assist::fastForward);
  } else {
    newlyMarked_ = false;
  }
}

void Practice::StepTaken() {
  Mark(Assist::frameAdvance);
}

Pace Practice::pace() const {
  switch (speed_) {
    case PlaySpeed::half:
      return {2, 1};
    case PlaySpeed::quarter:
      return {4, 1};
    case PlaySpeed::fastForward:
      return {1, 4};
    case PlaySpeed::normal:
      break;
  }
  return {1, 1};
}

std::string Practice::SpeedText() const {
  // Indexed by PlaySpeed's value, so the order must follow the enum.
  static constexpr const char* texts[] = {"normal speed", "slow motion at 1/2",
                                          "slow motion at 1/4", "fast forward at 4 times"};
  std::string text = texts[static_cast<int>(speed_)];
  if (newlyMarked_) text += " (marked in the demo)";
  return text;
}
