// SPDX-License-Identifier: GPL-2.0-or-later
// Time travel: taking a run back, loading a save into it, going on with a run kept from an
// earlier start, and handing a watched demo's controls to the player. A run is its keys, so
// each of them is a replay: the machine is reset and the run's log (or the save, itself a demo)
// is played into it as fast as the machine allows, with no window, no sound and no digest it
// does not check, up to the instant asked for; there the run goes on live. A host makes a
// TimeTravel, hands it to RunSession in the options, asks for a journey from its Frame (the
// jump is thrown through the game from there), and hears at its next Frame where the run
// arrived.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "devices/speaker.h"
#include "session/demo.h"

// What a host asked for, thrown through the game to the session as a SessionJump.
struct TravelRequest {
  enum class Kind : uint8_t {
    rewind,   // back to sync point `toFrame` of this run
    load,     // `demo` in place of the run, counted as a load
    resume,   // `demo`, the run kept from an earlier start, going on
    restore,  // `demo` would not play here: back to the run as it was (the session's own)
  };
  Kind kind = Kind::rewind;
  int64_t toFrame = 0;
  std::shared_ptr<const Demo> demo;
  std::string refusal;  // restore: the line saying why the demo was not loaded
};

struct SessionJump {
  TravelRequest request;
};

// Where a replay ended and the run went on live: told to the host at the sync point it ended
// at, or at the next one.
struct Arrival {
  enum class Why : uint8_t { rewind, load, resume, takeOver, loadRefused };
  Why why = Why::rewind;
  int64_t frame = 0;
  int64_t counts = 0;
  std::string refusal;  // loadRefused: one line, the file and what differs
};

// The instant of a run as the player reads it: "1:23.4" (minutes, seconds and tenths, cut
// down), "1:02:03.4" past an hour.
std::string RunInstantText(int64_t counts);

// The first sync point at or after `counts` (never before the first, frame 1), and its instant.
int64_t FrameAtOrAfter(int64_t counts);
int64_t FrameCounts(int64_t frame);

// What the speaker still has to sound from `counts` on, as the replayed run left it, the tone
// sounding then cut to start there: for a host's sound, which heard nothing of the replay.
struct SpeakerTones {
  std::array<Tone, std::tuple_size_v<decltype(Speaker::queue)>> tones{};
  int count = 0;
};
SpeakerTones TonesFrom(int64_t counts);

// Lets go of the key the run holds now, the keys handed over and not yet applied counted in:
// where the player's keys take a run over, no key of the timeline before stays down.
void ReleaseHeldKey();

class TimeTravel {
 public:
  TimeTravel() = default;
  TimeTravel(const TimeTravel&) = delete;
  TimeTravel& operator=(const TimeTravel&) = delete;

  // ---- The host's side, from its Frame ----

  // Takes the run back to the first sync point at or after `counts` (counted as a rewind) and
  // throws; false, with nothing done, when the run is not yet past that sync point. Keys held in
  // the run at that instant come up there: the player's keys count again from then on.
  bool RewindTo(int64_t counts);
  // Replaces the run by `demo` (a save): the machine starts again with its settings and plays
  // it to its end, checked as a playback is, and the run goes on live from there, counted as a
  // load; throws. A demo that cannot be gone on with (the program ended in it, or it is longer
  // than the run may be) gives false with `why` and nothing done. One that plays differently
  // here (another version of the program, with other results) is found out as it replays: the
  // run is brought back to where it was, and the arrival says why in one line.
  bool Load(const Demo& demo, std::string* why);
  // The same for the run kept at an earlier exit, going on: not counted as a load.
  bool Resume(const Demo& demo, std::string* why);
  // The watched demo's keys stop here and the host's count from now on: the run goes on as a
  // new one whose beginning is the demo's (counted as a load). False when no demo is watched.
  bool TakeOver();

  // A demo is being played back, its keys the run's.
  bool watching() const { return watching_; }
  // Any key in the run so far (a player's or a watched demo's).
  bool hasKeys() const;
  // The run so far as a demo stopped at this sync point: a save. WriteSoFar writes it whole,
  // under its name only once complete; false with `error` as "PATH: cannot write: why".
  Demo SoFar() const;
  bool WriteSoFar(const std::string& path, std::string* error) const;
  // Where the last replay ended, once.
  std::optional<Arrival> TakeArrival();

  // After RunSession: the run's demo with its end, and whether the program ended by itself
  // (not by a closed window or a stop).
  const Demo& run() const { return log_->demo(); }
  bool programEnded() const { return programEnded_; }

  // ---- The session's side ----
  // The log the session keeps here when the options name no recorder, so that it outlives
  // the run.
  DemoRecorder& ownLog() { return ownLog_; }
  void Bind(DemoRecorder* log, bool watching, int64_t maxTimeSeconds);
  DemoRecorder& log() { return *log_; }
  void SetWatching(bool watching) { watching_ = watching; }
  void Arrive(const Arrival& arrival) { arrival_ = arrival; }
  // The host asked to take over during its Frame; the session drops the watched demo.
  bool TakeTakeOver();
  void SetProgramEnded(bool ended) { programEnded_ = ended; }

 private:
  bool Replace(TravelRequest::Kind kind, const Demo& demo, std::string* why);

  DemoRecorder ownLog_;
  DemoRecorder* log_ = &ownLog_;
  bool watching_ = false;
  bool takeOverAsked_ = false;
  bool programEnded_ = false;
  int64_t maxTimeSeconds_ = 0;
  std::optional<Arrival> arrival_;
};
