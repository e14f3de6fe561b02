// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's time travel as the player meets it: the rewind key, the save slots in the data
// folder, the game kept at exit and offered at the next start, and the take-over of a demo
// played back. Each journey is the session's (session/time_travel.h); this says what the keys
// ask of it and the line the player is told. No SDL type here.
#pragma once

#include <optional>
#include <string>

#include "hosts/sdl/settings_file.h"
#include "session/demo.h"
#include "session/time_travel.h"

// How far one press of the rewind key goes back, and how often it goes again while held.
constexpr int64_t rewindStepCounts = 2 * pitRateHz;
constexpr int rewindRepeatMs = 300;
// How long the machine stands still after a journey, the picture and where the run is shown,
// before the keys count again.
constexpr int journeyHoldMs = 1000;

class DesktopTravel {
 public:
  // `savesFolder`: where the slots and the kept game are ("" when there is no such place).
  DesktopTravel(TimeTravel& travel, GoOnWithRuns goOn, std::string savesFolder);

  // Reads the game kept at the last exit, if the settings keep one; false when there is none.
  bool FindKeptRun();
  // A game is kept and the settings go on with it at once.
  bool goOnAtStart() const { return kept_ && goOn_ == GoOnWithRuns::always; }
  // The line offering the kept game on the title menu, or "" when there is none to offer.
  std::string Offer() const;

  // The hotkeys, each from a Frame. One that goes somewhere throws the session's jump; one that
  // cannot returns the line saying why, and one that did its work the line saying so.
  std::string Rewind();
  // False when the save could not be written.
  bool Save(std::string* line);
  std::string Load();
  std::string ChooseSlot(int slot);
  std::string TakeOver();
  std::string GoOn();

  // The line for where a journey arrived.
  std::string ArrivalText(const Arrival& arrival) const;

  // After the run: keeps a game the player left for the next start, or forgets the kept one
  // once the program ended by itself. A problem as one line, or "".
  std::string KeepAtExit() const;

  int slot() const { return slot_; }
  std::string SlotPath(int slot) const;
  std::string KeptPath() const;

 private:
  std::string SlotName(int slot) const { return "slot " + std::to_string(slot); }

  TimeTravel& travel_;
  GoOnWithRuns goOn_;
  std::string folder_;
  int slot_ = 1;
  int loadingSlot_ = 0;  // the slot of the load under way
  std::optional<Demo> kept_;
};
