// SPDX-License-Identifier: GPL-2.0-or-later
// The speaker renderer heard through a spectrum: the right pitch, nothing folded back from above
// the Nyquist frequency, a wave that runs on across tones and falls silent without a click.
#include "session/sound/tone_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <optional>
#include <vector>

namespace {

constexpr int sampleRateHz = 48000;
constexpr double pitHz = 1193180.0;

int64_t CountsAtSample(int64_t sample) {
  return sample * 1193180 / sampleRateHz;
}

std::vector<float> Render(ToneRenderer& renderer, int frames) {
  std::vector<float> out(frames);
  // Odd block sizes, so block edges fall everywhere relative to the wave.
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, 509);
    renderer.Render(out.data() + done, n);
    done += n;
  }
  return out;
}

std::vector<float> RenderTone(uint16_t divisor, int frames, bool smallSpeaker) {
  ToneRenderer renderer(
      {.sampleRateHz = sampleRateHz, .smallSpeaker = smallSpeaker, .volume = 0.5f});
  renderer.AddTone(
      {.startCounts = 0, .endCounts = CountsAtSample(frames + 1000), .divisor = divisor});
  return Render(renderer, frames);
}

// In-place radix-2 FFT.
void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2 * std::numbers::pi / len);
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> z = 1;
      for (size_t k = 0; k < len / 2; ++k, z *= w) {
        const auto u = a[i + k], v = a[i + k + len / 2] * z;
        a[i + k] = u + v, a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Magnitude spectrum in dB of `samples` under a 4-term Blackman-Harris window (side lobes
// near -92 dB), zero-padded `pad` times for a fine frequency grid.
std::vector<double> SpectrumDb(const std::vector<float>& samples, int pad) {
  const size_t n = samples.size();
  std::vector<std::complex<double>> a(n * pad);
  for (size_t i = 0; i < n; ++i) {
    const double x = 2 * std::numbers::pi * i / (n - 1);
    const double w =
        0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
    a[i] = samples[i] * w;
  }
  Fft(a);
  std::vector<double> db(a.size() / 2);
  for (size_t k = 0; k < db.size(); ++k)
    db[k] = 20 * std::log10(std::abs(a[k]) + 1e-300);
  return db;
}

// Amplitude of the component at `hz` (a single-bin DFT over whole periods as near as may be).
double AmplitudeAt(const std::vector<float>& samples, double hz) {
  std::complex<double> sum = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    sum += static_cast<double>(samples[i]) *
           std::polar(1.0, -2 * std::numbers::pi * hz * i / sampleRateHz);
  }
  return 2 * std::abs(sum) / samples.size();
}

TEST(ToneRenderer, PitchIsExactAndNothingFoldsBack) {
  struct Case {
    const char* name;
    uint16_t divisor;
  };
  const Case cases[] = {{"6100 Hz (divisor 195)", 195}, {"10000 Hz (divisor 119)", 119}};
  constexpr int settle = 9600;  // 0.2 s for the DC filter to settle after the start
  constexpr int length = 65536;
  constexpr int pad = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> all = RenderTone(c.divisor, settle + length, false);
    const std::vector<float> samples(all.begin() + settle, all.end());
    const std::vector<double> db = SpectrumDb(samples, pad);
    const double binHz = static_cast<double>(sampleRateHz) / (length * pad);

    size_t peak = 1;
    for (size_t k = 1; k + 1 < db.size(); ++k) {
      if (db[k] > db[peak]) peak = k;
    }
    // A parabola through the peak and its neighbours puts it between the bins.
    const double l = db[peak - 1], m = db[peak], r = db[peak + 1];
    const double peakHz = (peak + 0.5 * (l - r) / (l - 2 * m + r)) * binHz;
    const double expectedHz = pitHz / c.divisor;
    EXPECT_NEAR(peakHz, expectedHz, 1.0);

    // Every component that is not a harmonic of the tone below the Nyquist frequency is an
    // alias (or noise); the window's main lobe spans about 3 Hz either side of a line.
    double worstDb = -1000, worstHz = 0;
    for (size_t k = 0; k < db.size(); ++k) {
      const double hz = k * binHz;
      if (hz < 30) continue;
      const double nearest = std::round(hz / expectedHz) * expectedHz;
      if (nearest > 0 && std::abs(hz - nearest) < 20) continue;
      if (db[k] > worstDb) worstDb = db[k], worstHz = hz;
    }
    EXPECT_LE(worstDb - m, -40.0) << "strongest alias at " << worstHz << " Hz";
  }
}

TEST(ToneRenderer, WaveRunsOnAcrossConsecutiveTones) {
  // Two tones that meet at a count in the middle of a half period sound like one long tone.
  constexpr int frames = 4800;
  const int64_t end = CountsAtSample(frames + 100);
  ToneRenderer one({.sampleRateHz = sampleRateHz, .smallSpeaker = false, .volume = 0.5f});
  one.AddTone({.startCounts = 1000, .endCounts = end, .divisor = 1193});
  ToneRenderer split({.sampleRateHz = sampleRateHz, .smallSpeaker = false, .volume = 0.5f});
  split.AddTone({.startCounts = 1000, .endCounts = 1000 + 2048 * 33 + 300, .divisor = 1193});
  split.AddTone({.startCounts = 1000 + 2048 * 33 + 300, .endCounts = end, .divisor = 1193});
  const std::vector<float> a = Render(one, frames), b = Render(split, frames);
  for (int n = 0; n < frames; ++n)
    ASSERT_EQ(a[n], b[n]) << "sample " << n;
}

TEST(ToneRenderer, NewDivisorTakesOverAtTheNextToggle) {
  // The counter is reloaded, not restarted: the half period under way when the tone changes
  // keeps its old length. Divisor 2400 toggles every 1200 counts, so a change 700 counts into
  // the half period from 4800 sounds exactly like a change at the toggle at 6000.
  constexpr int frames = 2400;
  auto render = [&](int64_t change) {
    ToneRenderer r({.sampleRateHz = sampleRateHz, .smallSpeaker = false, .volume = 0.5f});
    r.AddTone({.startCounts = 0, .endCounts = change, .divisor = 2400});
    r.AddTone({.startCounts = change, .endCounts = CountsAtSample(frames), .divisor = 1200});
    return Render(r, frames);
  };
  const std::vector<float> midway = render(4800 + 700), atToggle = render(6000);
  for (int n = 0; n < frames; ++n)
    ASSERT_EQ(midway[n], atToggle[n]) << "sample " << n;
  // And the change is heard: from the toggle at 6000 on, the new wave toggles at 6600.
  const std::vector<float> unchanged = render(CountsAtSample(frames));
  const int after = static_cast<int>(6900 * sampleRateHz / 1193180);
  EXPECT_GT(std::abs(unchanged[after] - midway[after]), 0.5f);
}

TEST(ToneRenderer, SpeakerFallsSilentWhenTheToneEndsOrIsStopped) {
  constexpr int frames = 24000;
  const int64_t stop = CountsAtSample(6000);
  auto render = [&](bool stopped) {
    ToneRenderer r({.sampleRateHz = sampleRateHz, .smallSpeaker = true, .volume = 0.5f});
    r.AddTone({.startCounts = 0, .endCounts = CountsAtSample(12000), .divisor = 2712});  // 440 Hz
    if (stopped) r.StopAt(stop);
    return Render(r, frames);
  };
  const std::vector<float> played = render(false), stopped = render(true);
  for (int n = 0; n < 6000 - 16; ++n)
    ASSERT_EQ(played[n], stopped[n]) << "sample " << n;
  auto peakIn = [](const std::vector<float>& s, int from, int to) {
    float p = 0;
    for (int n = from; n < to; ++n)
      p = std::max(p, std::abs(s[n]));
    return p;
  };
  EXPECT_GT(peakIn(played, 8000, 11000), 0.3f);
  EXPECT_LT(peakIn(stopped, 6000 + 4800, 12000), 0.005f) << "still sounding 100 ms after the stop";
  EXPECT_LT(peakIn(played, 12000 + 4800, frames), 0.005f) << "still sounding after the tone";
  // Falling silent is one band-limited step of half the wave's swing: the output never jumps
  // further between samples than it does at the wave's own edges.
  auto largestJump = [](const std::vector<float>& s, int from, int to) {
    float j = 0;
    for (int n = from + 1; n < to; ++n)
      j = std::max(j, std::abs(s[n] - s[n - 1]));
    return j;
  };
  EXPECT_LE(largestJump(stopped, 5900, 7000), largestJump(played, 2000, 5900));
}

TEST(ToneRenderer, SmallSpeakerVoiceShapesTheBandGently) {
  struct Case {
    const char* name;
    uint16_t divisor;
    double minDb, maxDb;  // small-speaker fundamental relative to the plain wave's
  };
  // Second-order Butterworth corners at 120 Hz and 4.3 kHz: 60 Hz lies an octave below the
  // high-pass corner (about -12 dB), 1 kHz in the flat middle, and 10 kHz well above the
  // low-pass corner: -17 dB once the bilinear design's frequency warping is counted
  // (tan(pi 10027 / 48000) / tan(pi 4300 / 48000) = 2.67, to the fourth power 51).
  const Case cases[] = {
      {"60 Hz", 19886, -14, -10}, {"1 kHz", 1193, -0.5, 0.5}, {"10 kHz", 119, -18.5, -15.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double hz = pitHz / c.divisor;
    auto level = [&](bool small) {
      std::vector<float> all = RenderTone(c.divisor, 48000 + 24000, small);
      return AmplitudeAt(std::vector<float>(all.begin() + 24000, all.end()), hz);
    };
    const double gainDb = 20 * std::log10(level(true) / level(false));
    EXPECT_GE(gainDb, c.minDb);
    EXPECT_LE(gainDb, c.maxDb);
  }
}

// A device with a queue the renderer may write over: what the game adds after the samples
// were first rendered, the renderer going back for it, comes out exactly as if it had been
// there from the start, the wave's phase, the filters and the steps of the samples before
// included; where it comes too late for the states kept, it starts as late as they allow.
TEST(ToneRenderer, GoingBackRendersWhatCameLateAsIfItHadBeenThere) {
  // A sweep of tones back to back in the small speaker's voice, then a gap; the late event
  // comes once 6000 samples are rendered, the renderer keeping states over the last 4096.
  const std::vector<Tone> sweep = {
      {.startCounts = 2000, .endCounts = 40000, .divisor = 1193},
      {.startCounts = 40000, .endCounts = 77777, .divisor = 595},
      {.startCounts = 77777, .endCounts = 100000, .divisor = 119},
  };
  struct Case {
    const char* name;
    std::optional<Tone> tone;  // the event: a tone, or else
    int64_t stopCounts = 0;    // a stop
    int64_t fromFrame;         // no sample before this one may change
    bool inReach;              // the states kept reach back to it
  };
  const Case cases[] = {
      {"a tone in the gap", Tone{120000, 160000, 2712}, 0, 4500, true},
      {"a tone taking over mid-sweep", Tone{60000, 90000, 2000}, 0, 2300, true},
      {"a tone after the sweep, with no gap", Tone{100000, 130000, 400}, 0, 3900, true},
      {"a stop mid-tone", std::nullopt, 55555, 2100, true},
      {"a tone beyond the states kept", Tone{20000, 90000, 800}, 0, 700, false},
  };
  constexpr int frames = 9000, renderedFrames = 6000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToneRenderer late(
        {.sampleRateHz = sampleRateHz, .smallSpeaker = true, .volume = 0.5f, .rewindFrames = 4096});
    for (const Tone& t : sweep)
      late.AddTone(t);
    std::vector<float> out = Render(late, renderedFrames);
    const int64_t counts = c.tone ? c.tone->startCounts : c.stopCounts;
    const int64_t settled = late.SettledCountsFrom(c.fromFrame);
    EXPECT_EQ(settled <= counts, c.inReach) << "settled up to " << settled;
    late.RewindTo(counts, c.fromFrame);
    const int64_t from = late.SamplesRendered();
    EXPECT_GE(from, c.fromFrame);
    EXPECT_GE(late.PlacedUntilCounts(), settled);
    EXPECT_LE(late.PlacedUntilCounts(), std::max(counts, settled));
    if (c.tone) {
      late.AddTone(*c.tone);
    } else {
      late.StopAt(c.stopCounts);
    }
    out.resize(static_cast<size_t>(from));
    const std::vector<float> again = Render(late, frames - static_cast<int>(from));
    out.insert(out.end(), again.begin(), again.end());

    // The same timeline known from the start, the late event moved to where it could begin.
    ToneRenderer known({.sampleRateHz = sampleRateHz, .smallSpeaker = true, .volume = 0.5f});
    for (const Tone& t : sweep)
      known.AddTone(t);
    if (c.tone) {
      Tone t = *c.tone;
      t.startCounts = std::max(t.startCounts, settled);
      known.AddTone(t);
    } else {
      known.StopAt(std::max(c.stopCounts, settled));
    }
    const std::vector<float> expected = Render(known, frames);
    for (int n = 0; n < frames; ++n)
      ASSERT_EQ(out[n], expected[n]) << "sample " << n;
  }
}

// Going back and rendering the same timeline again changes nothing, however often and from
// wherever, and the renderer that can go back renders what one that cannot does.
TEST(ToneRenderer, RenderingAgainWithNothingNewGivesTheSameSamples) {
  auto add = [](ToneRenderer& r) {
    for (int k = 0; k < 40; ++k) {
      const int64_t start = 3000 + int64_t{k} * 9000;
      r.AddTone({start, start + 9000, static_cast<uint16_t>(119 + 97 * k)});
    }
  };
  constexpr int frames = 16000;
  ToneRenderer plain({.sampleRateHz = sampleRateHz, .smallSpeaker = true, .volume = 0.5f});
  add(plain);
  const std::vector<float> expected = Render(plain, frames);
  ToneRenderer again(
      {.sampleRateHz = sampleRateHz, .smallSpeaker = true, .volume = 0.5f, .rewindFrames = 1920});
  add(again);
  std::vector<float> out;
  for (int pass = 0; out.size() < frames; ++pass) {
    const int64_t at = again.SamplesRendered();
    const std::vector<float> more = Render(again, std::min<int>(777, frames - at));
    out.resize(static_cast<size_t>(at));
    out.insert(out.end(), more.begin(), more.end());
    // Every other pass goes back over part of what it rendered, by odd amounts.
    if (pass % 2 == 1) {
      const int64_t back = again.SamplesRendered() - 1 - (pass * 131) % 1500;
      again.RewindTo(0, back);
      ASSERT_GE(again.SamplesRendered(), back);
      ASSERT_LT(again.SamplesRendered(), back + 32 + 1);
    }
  }
  for (int n = 0; n < frames; ++n)
    ASSERT_EQ(out[n], expected[n]) << "sample " << n;
}

}  // namespace
