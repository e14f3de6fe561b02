// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's journeys in time and what the player reads of them.
#include "hosts/sdl/travel.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "devices/machine.h"
#include "hosts/sdl/folders.h"
#include "session/capture/output_file.h"
#include "session/input/hotkeys.h"
#include "session/platform/os.h"

namespace {

bool Exists(const std::string& path) {
  // The error_code overload reports trouble instead of throwing, so a path that cannot be looked
  // up counts as not there.
  std::error_code ec;
  return std::filesystem::exists(PathOf(path), ec);
}

}  // namespace

DesktopTravel::DesktopTravel(TimeTravel& travel, GoOnWithRuns goOn, std::string savesFolder)
    : travel_(travel), goOn_(goOn), folder_(std::move(savesFolder)) {}

std::string DesktopTravel::SlotPath(int slot) const {
  return folder_.empty() ? "" : TextOf(PathOf(folder_) / ("slot" + std::to_string(slot) + ".demo"));
}

std::string DesktopTravel::KeptPath() const {
  return folder_.empty() ? "" : TextOf(PathOf(folder_) / "continue.demo");
}

// Whatever an earlier call found is dropped first, so every false return leaves kept_ empty, and
// goOnAtStart, Offer and GoOn then see no kept game.
bool DesktopTravel::FindKeptRun() {
  kept_.reset();
  if (goOn_ == GoOnWithRuns::no || folder_.empty() || !Exists(KeptPath())) return false;
  Demo demo;
  std::string error;
  if (!LoadDemo(KeptPath(), &demo, &error)) {
    std::fprintf(stderr, "orbfield: the game kept at the last exit is not gone on with: %s\n",
                 error.c_str());
    return false;
  }
  if (demo.end.kind == DemoEnd::Kind::exit) return false;
  kept_ = std::move(demo);
  return true;
}

std::string DesktopTravel::Offer() const {
  // Once the run has keys the offer goes away, on the same condition that makes GoOn refuse.
  if (!kept_ || goOn_ != GoOnWithRuns::ask || travel_.hasKeys()) return "";
  return "Ctrl+Alt+Y goes on with the game you left at " + RunInstantText(kept_->end.counts);
}

std::string DesktopTravel::Rewind() {
  // A rewind that goes somewhere leaves by the session's jump, so the line below is returned only
  // when there was none. With less than rewindStepCounts behind it, the run gives a negative
  // target here.
  travel_.RewindTo(NowCounts() - rewindStepCounts);
  return "at the start of the run: nothing to rewind";
}

bool DesktopTravel::Save(std::string* line) {
  const std::string name = SlotName(slot_);
  std::string error;
  if (folder_.empty()) {
    // Without a folder the reason is set here; otherwise the first of the two steps to fail ends
    // the chain, and its error goes into the line.
    error = std::string("there is no place for saves (") + noSettingsPlaceReason + ")";
  } else if (MakeFolder(folder_, &error) && travel_.WriteSoFar(SlotPath(slot_), &error)) {
    *line = "saved in " + name + " at " + RunInstantText(NowCounts());
    return true;
  }
  *line = name + " not saved: " + error;
  return false;
}

std::string DesktopTravel::Load() {
  const std::string name = SlotName(slot_);
  if (folder_.empty() || !Exists(SlotPath(slot_))) return name + " is empty";
  Demo demo;
  std::string why;
  if (!LoadDemo(SlotPath(slot_), &demo, &why)) return name + " not loaded: " + why;
  // Noted before the call, because a load that succeeds jumps away and never comes back here;
  // ArrivalText reads it afterwards to name the slot, even if the player has since chosen another.
  loadingSlot_ = slot_;
  travel_.Load(demo, &why);
  return name + " not loaded: " + why;
}

std::string DesktopTravel::ChooseSlot(int slot) {
  // The slot is chosen even when it turns out empty or unreadable, so the next Save goes into it.
  slot_ = slot;
  const std::string name = SlotName(slot);
  if (folder_.empty() || !Exists(SlotPath(slot))) return name + ": empty, Ctrl+Alt+W saves in it";
  Demo demo;
  std::string why;
  if (!LoadDemo(SlotPath(slot), &demo, &why)) return name + ": " + why;
  return name + ": saved at " + RunInstantText(demo.end.counts) + ", Ctrl+Alt+E loads it";
}

std::string DesktopTravel::TakeOver() {
  if (!travel_.TakeOver()) return "nothing to take over: no demo is being played back";
  return "your keys from " + RunInstantText(NowCounts()) + ": the demo goes on as your game";
}

std::string DesktopTravel::GoOn() {
  if (!kept_) return "no game was kept at the last exit";
  if (travel_.hasKeys()) return "a kept game is gone on with only before the first key";
  // 0 stands for the kept game rather than a slot: if the journey is refused, ArrivalText says
  // "the kept game" instead of "slot 0".
  loadingSlot_ = 0;
  std::string why;
  travel_.Resume(*kept_, &why);
  return why;
}

std::string DesktopTravel::ArrivalText(const Arrival& arrival) const {
  const std::string at = RunInstantText(arrival.counts);
  switch (arrival.why) {
    case Arrival::Why::rewind:
      return "rewound to " + at;
    case Arrival::Why::load:
      return SlotName(loadingSlot_) + " loaded: " + at;
    case Arrival::Why::resume:
      return "going on from " + at;
    case Arrival::Why::takeOver:
      return "your keys from " + at;
    case Arrival::Why::loadRefused:
      return (loadingSlot_ == 0 ? std::string("the kept game") : SlotName(loadingSlot_)) +
             " plays otherwise in this version: not loaded";
  }
  return at;
}

std::string DesktopTravel::KeepAtExit() const {
  // With GoOnWithRuns::no a file kept by an earlier run stays on disk, neither removed nor
  // replaced.
  if (goOn_ == GoOnWithRuns::no || folder_.empty()) return "";
  const std::string path = KeptPath();
  // Asked before the test for keys, so a program that ended by itself forgets the kept game even
  // in a run without keys. A failed removal is not reported.
  if (travel_.programEnded()) {
    std::error_code ec;
    std::filesystem::remove(PathOf(path), ec);
    return "";
  }
  // A demo only watched is the demo's, and a start left at once keeps the game kept before.
  if (travel_.watching() || !travel_.hasKeys()) return "";
  std::string error;
  if (!MakeFolder(folder_, &error) || !WriteWholeFile(path, DemoText(travel_.run()), &error)) {
    return "the game is not kept for the next start: " + error;
  }
  return "";
}
