// SPDX-License-Identifier: GPL-2.0-or-later
// The tie between emulated time and the sound device, run against a simulated device that takes
// a block at a time at a given phase to the frames: a sweep queued back to back is heard whole,
// every tone where the one before it ended, and none placed where the renderer has settled.
#include "session/sound/audio_tie.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "devices/machine.h"
#include "session/sound/tone_renderer.h"

namespace {

constexpr int rateHz = 48000;
constexpr int blockFrames = 512;
constexpr int64_t blockNs = int64_t{blockFrames} * 1'000'000'000 / rateHz;  // 10.67 ms

// Emulated time runs level with the wall clock, which starts at emulated count 0.
int64_t WallOfCounts(int64_t counts) {
  return counts * 1'000'000'000 / pitRateHz;
}
int64_t FrameCounts(int64_t k) {
  return k * pitRateHz / framesPerSecond;
}

struct Sweep {
  std::vector<Tone> placed;
  std::vector<int64_t> settledAtAdd;  // the renderer's settled instant when each tone came
  int64_t firstLatencyCounts = 0;     // from the device's position at the first tone's instant
};

// The sweep of the award sound, ten tones of half a tick (32768 counts) from 1 kHz to 10 kHz,
// each handed over `leadNs` before its instant, played into a device that took its first block
// `phaseNs` before the anchor of frame 1. The machine anchors at every frame.
Sweep Play(int64_t phaseNs, int64_t leadNs, int64_t heldUpNs) {
  ToneRenderer renderer({.sampleRateHz = rateHz, .smallSpeaker = false, .volume = 0.5f});
  AudioTie tie(rateHz, blockFrames, toneStepReachSamples);
  std::vector<Tone> tones;
  const int64_t firstStart = FrameCounts(3) + 5000;
  for (int k = 0; k < 10; ++k) {
    const int64_t start = firstStart + int64_t{k} * 32768;
    tones.push_back({start, start + 32768, static_cast<uint16_t>(1193180 / (1000 * (k + 1)))});
  }
  // Block k is due at firstBlockNs + k blocks; every other one is taken `heldUpNs` late (its
  // thread was held up; the device's own buffer covers it), the next one on time again.
  const int64_t firstBlockNs = WallOfCounts(FrameCounts(1)) - phaseNs;
  std::vector<float> block(blockFrames);
  auto blockTakenNs = [&](int64_t k) {
    return firstBlockNs + k * blockNs + (k % 2 == 1 ? heldUpNs : 0);
  };
  auto runDeviceUntil = [&](int64_t wallNs) {
    for (int64_t k; blockTakenNs(k = renderer.SamplesRendered() / blockFrames) <= wallNs;) {
      tie.NoteBlock(renderer.SamplesRendered(), blockTakenNs(k));
      renderer.Render(block.data(), blockFrames);
    }
  };
  Sweep sweep;
  size_t next = 0;
  for (int64_t frame = 1; next < tones.size(); ++frame) {
    const int64_t frameNs = WallOfCounts(FrameCounts(frame));
    // The tones handed over before this frame's anchor, at their own wall times.
    while (next < tones.size() && WallOfCounts(tones[next].startCounts) - leadNs < frameNs) {
      const int64_t atNs = WallOfCounts(tones[next].startCounts) - leadNs;
      runDeviceUntil(atNs);
      sweep.settledAtAdd.push_back(renderer.PlacedUntilCounts());
      const Tone t = tie.Place(tones[next], renderer.PlacedUntilCounts());
      if (next == 0) {
        // The device's position at the tone's instant, from the blocks alone: it takes a block
        // of samples every blockNs and plays them out at its rate.
        const int64_t dueNs = WallOfCounts(tones[0].startCounts);
        const int64_t sinceFirst = dueNs - firstBlockNs;
        const int64_t samples = sinceFirst * rateHz / 1'000'000'000;
        sweep.firstLatencyCounts = t.startCounts - samples * pitRateHz / rateHz;
      }
      renderer.AddTone(t);
      sweep.placed.push_back(t);
      ++next;
    }
    runDeviceUntil(frameNs);
    tie.Anchor(FrameCounts(frame), tie.DeviceNowCounts(frameNs));
  }
  return sweep;
}

TEST(AudioTie, ASweepQueuedBackToBackIsPlacedWholeAndUnbroken) {
  const double phasesMs[] = {0, 2.7, 5.3, 8, 10.6};
  const double leadsMs[] = {-3, 0, 1.7, 4, 8};  // -3: handed over after its instant
  const double heldUpMs[] = {0, 4};
  // One block plus the step's reach is what the device and the renderer hold; the tie adds only
  // a few milliseconds for the machine being held up.
  const double reachMs = 1000.0 * (blockFrames + toneStepReachSamples) / rateHz;
  for (const double phaseMs : phasesMs) {
    for (const double leadMs : leadsMs) {
      for (const double heldMs : heldUpMs) {
        SCOPED_TRACE("device phase " + std::to_string(phaseMs) + " ms, lead " +
                     std::to_string(leadMs) + " ms, blocks held up " + std::to_string(heldMs) +
                     " ms");
        const Sweep sweep =
            Play(static_cast<int64_t>(phaseMs * 1e6), static_cast<int64_t>(leadMs * 1e6),
                 static_cast<int64_t>(heldMs * 1e6));
        ASSERT_EQ(sweep.placed.size(), 10u);
        for (size_t k = 0; k < sweep.placed.size(); ++k) {
          EXPECT_GE(sweep.placed[k].startCounts, sweep.settledAtAdd[k])
              << "tone " << k << " placed where the renderer had already settled";
          if (k > 0) {
            EXPECT_EQ(sweep.placed[k].startCounts, sweep.placed[k - 1].endCounts)
                << "a gap or an overlap before tone " << k;
          }
        }
        const double latencyMs = 1000.0 * static_cast<double>(sweep.firstLatencyCounts) / pitRateHz;
        EXPECT_GE(latencyMs, reachMs);
        EXPECT_LE(latencyMs, reachMs + 4.5);
      }
    }
  }
}

// A tone handed over after the renderer has settled past its place is heard whole from where the
// renderer settled, and the tie moves on by the delay: the next tone keeps its spacing from the
// late one, back to back or after a pause, and comes in time.
TEST(AudioTie, ALateToneMovesTheTieOnAndTheNextKeepsItsSpacing) {
  struct Case {
    const char* name;
    int64_t lateCounts;  // how far the renderer had settled past the tone's place
    int64_t gapCounts;   // between the late tone's end and the next tone's start
  };
  const int64_t blockCounts = int64_t{blockFrames} * pitRateHz / rateHz;
  const Case cases[] = {
      {"a count late, the next back to back", 1, 0},
      {"a block late, the next back to back", blockCounts, 0},
      {"a block late, the next after a pause", blockCounts, 20000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioTie tie(rateHz, blockFrames, toneStepReachSamples);
    tie.Anchor(0, 0);  // device counts are emulated counts plus the margin
    const Tone late{100000, 132768, 1193};
    const int64_t place = late.startCounts + tie.MarginCounts();
    const Tone heard = tie.Place(late, place + c.lateCounts);
    EXPECT_EQ(heard.startCounts, place + c.lateCounts);
    EXPECT_EQ(heard.endCounts - heard.startCounts, late.endCounts - late.startCounts);
    EXPECT_EQ(tie.LastLateCounts(), c.lateCounts);

    const int64_t nextStart = late.endCounts + c.gapCounts;
    const Tone next{nextStart, nextStart + 32768, 596};
    // The renderer has settled only into the late tone by then.
    const Tone nextHeard = tie.Place(next, heard.startCounts + 1000);
    EXPECT_EQ(nextHeard.startCounts, heard.endCounts + c.gapCounts);
    EXPECT_EQ(nextHeard.endCounts - nextHeard.startCounts, 32768);
    EXPECT_EQ(tie.LastLateCounts(), 0);
  }
}

// A run gone on at another instant while a tone of the timeline left behind still sounds: a
// save loaded from five minutes further on, where Anchor leaves the tie where it was, since
// moving it would cut the tone, and a tone of the new timeline would be placed minutes ahead;
// or a rewind to the very instant where the tone left behind ends, where the new timeline's
// tone would be taken for the next of its sweep and placed after it. Retie ties the two clocks
// afresh: the first tone after it lands at the device's position plus the margin.
TEST(AudioTie, RetieTakesTheRunToAnotherInstantWhateverSounds) {
  const int64_t sounding = FrameCounts(600);
  const struct Case {
    const char* name;
    int64_t to;
  } cases[] = {
      {"a load five minutes on", FrameCounts(18600)},
      {"a rewind to where the sounding tone ends", sounding + pitRateHz},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioTie tie(rateHz, blockFrames, toneStepReachSamples);
    const int64_t device = 10 * pitRateHz;
    tie.Anchor(sounding, device);
    tie.Place({sounding, sounding + pitRateHz, 1000}, 0);
    AudioTie anchored = tie;
    anchored.Anchor(c.to, device + 1000);
    EXPECT_NE(anchored.Place({c.to, c.to + 2048, 1000}, device + 1000).startCounts,
              device + 1000 + tie.MarginCounts())
        << "tied as before";
    tie.Retie(c.to, device + 2000);
    const Tone placed = tie.Place({c.to, c.to + 2048, 1000}, device + 2000);
    EXPECT_EQ(placed.startCounts, device + 2000 + tie.MarginCounts());
    EXPECT_EQ(tie.LastLateCounts(), 0);
  }
}

// The machine held up in the middle of a sweep: the anchors and tones of the time it stood
// still all come when it goes on, the sync points' emulated clock behind the wall clock. Past
// the speaker falling quiet, or far enough for the tie to move on while it sounds, the tone
// after the stall cannot follow its sweep without a gap; it is placed right after the tone
// before it wherever that is still to come, and otherwise as soon as may be with the gap said
// as lateness, so that the tones after it keep their spacing.
TEST(AudioTie, ASweepHeldUpMidwayStaysWholeOrSaysItsGap) {
  for (const double stallMs : {0.0, 8.0, 30.0, 60.0}) {
    SCOPED_TRACE("held up " + std::to_string(stallMs) + " ms");
    ToneRenderer renderer({.sampleRateHz = rateHz, .smallSpeaker = false, .volume = 0.5f});
    AudioTie tie(rateHz, blockFrames, toneStepReachSamples);
    std::vector<float> block(blockFrames);
    auto runDeviceUntil = [&](int64_t wallNs) {
      while (renderer.SamplesRendered() / blockFrames * blockNs <= wallNs) {
        tie.NoteBlock(renderer.SamplesRendered(),
                      renderer.SamplesRendered() / blockFrames * blockNs);
        renderer.Render(block.data(), blockFrames);
      }
    };
    const int64_t firstStart = FrameCounts(3) + 5000;
    std::vector<Tone> tones;
    for (int k = 0; k < 10; ++k) {
      const int64_t start = firstStart + int64_t{k} * 32768;
      tones.push_back({start, start + 32768, static_cast<uint16_t>(1193180 / (1000 * (k + 1)))});
    }
    // Everything the machine does at a sync point happens at this wall time: it anchors, then
    // hands over the tones that start before the next one.
    const int64_t stallFromNs = WallOfCounts(tones[4].startCounts) - 20'000'000;
    const int64_t stallNs = static_cast<int64_t>(stallMs * 1e6);
    auto wallOf = [&](int64_t counts) {
      const int64_t ns = WallOfCounts(counts);
      return ns >= stallFromNs && ns < stallFromNs + stallNs ? stallFromNs + stallNs : ns;
    };
    std::vector<Tone> placed;
    std::vector<int64_t> late;
    size_t next = 0;
    for (int64_t frame = 1; next < tones.size(); ++frame) {
      const int64_t atNs = wallOf(FrameCounts(frame));
      runDeviceUntil(atNs);
      tie.Anchor(FrameCounts(frame), tie.DeviceNowCounts(atNs));
      for (; next < tones.size() && tones[next].startCounts < FrameCounts(frame + 1); ++next) {
        placed.push_back(tie.Place(tones[next], renderer.PlacedUntilCounts()));
        late.push_back(tie.LastLateCounts());
        renderer.AddTone(placed.back());
      }
    }
    int lateTones = 0;
    for (size_t k = 1; k < placed.size(); ++k) {
      EXPECT_EQ(placed[k].startCounts - placed[k - 1].endCounts, late[k])
          << "a gap before tone " << k << " not said";
      lateTones += late[k] > 0;
    }
    EXPECT_LE(lateTones, 1);
    if (stallMs >= 30) {
      EXPECT_EQ(lateTones, 1) << "a tone held up past its sweep said to be in time";
    }
  }
}

}  // namespace
