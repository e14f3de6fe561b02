// SPDX-License-Identifier: GPL-2.0-or-later
// The speaker's square wave made audible without aliasing. The timer toggles the speaker at
// whole timer counts, which fall between output samples; each toggle is drawn as a band-limited
// step (a Kaiser-windowed sinc, integrated) placed at its exact fractional sample position, so
// a 10 kHz tone's upper harmonics vanish instead of folding back into the audible band.
#include "session/sound/tone_renderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <numbers>
#include <vector>

#include "devices/host.h"
#include "devices/machine.h"

namespace {

constexpr int stepHalfWidth = toneStepReachSamples;  // the step rises over 32 samples
constexpr int stepPhases = 64;     // sub-sample positions tabulated; the renderer interpolates
constexpr int chunkFrames = 1024;  // samples rendered per pass over the timeline
constexpr int ringSize = 2048;     // holds a chunk plus the reach of a step on either side
static_assert(ringSize >= chunkFrames + 2 * stepHalfWidth + 2);

// I0, the modified Bessel function of the first kind, by its power series.
double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// The band-limited unit step S(x) for x = k - phase / stepPhases, k from -W + 1 to W: row
// `phase` holds 2W values. The kernel passes up to about 15 kHz at 48 kHz and stops everything
// from about 23 kHz, so nothing above the Nyquist frequency comes back down.
struct StepTable {
  std::array<std::array<float, 2 * stepHalfWidth>, stepPhases + 1> rows{};

  StepTable() {
    constexpr double cutoff = 0.40;  // of the sample rate
    constexpr double beta = 9.0;
    constexpr int fine = 8;  // integration points per table step
    constexpr int points = 2 * stepHalfWidth * stepPhases * fine;
    const double dx = 1.0 / (stepPhases * fine);
    const double windowScale = BesselI0(beta);
    auto kernel = [&](double t) {
      const double u = t / stepHalfWidth;
      const double window = u * u >= 1 ? 0 : BesselI0(beta * std::sqrt(1 - u * u)) / windowScale;
      const double sinc =
          t == 0 ? 2 * cutoff
                 : std::sin(2 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
      return sinc * window;
    };
    std::vector<double> integral(points + 1, 0.0);
    for (int g = 1; g <= points; ++g) {
      const double t0 = -stepHalfWidth + (g - 1) * dx;
      integral[g] = integral[g - 1] + (kernel(t0) + kernel(t0 + dx)) * dx / 2;
    }
    const double total = integral[points];
    for (int phase = 0; phase <= stepPhases; ++phase) {
      for (int k = -stepHalfWidth + 1; k <= stepHalfWidth; ++k) {
        const int g = ((k + stepHalfWidth) * stepPhases - phase) * fine;
        rows[phase][k + stepHalfWidth - 1] = static_cast<float>(integral[g] / total);
      }
    }
  }
};

const StepTable& Steps() {
  static const StepTable table;
  return table;
}

// A second-order section in direct form I (coefficients from the usual bilinear designs).
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  double Run(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    return y;
  }
};

Biquad DesignBiquad(bool highPass, double cornerHz, double sampleRateHz) {
  const double q = std::numbers::sqrt2 / 2;
  const double w = 2 * std::numbers::pi * cornerHz / sampleRateHz;
  const double alpha = std::sin(w) / (2 * q);
  const double cosw = std::cos(w);
  const double a0 = 1 + alpha;
  Biquad f;
  if (highPass) {
    f.b0 = (1 + cosw) / 2 / a0, f.b1 = -(1 + cosw) / a0, f.b2 = f.b0;
  } else {
    f.b0 = (1 - cosw) / 2 / a0, f.b1 = (1 - cosw) / a0, f.b2 = f.b0;
  }
  f.a1 = -2 * cosw / a0, f.a2 = (1 - alpha) / a0;
  return f;
}

}  // namespace

struct ToneRenderer::Impl {
  ToneRendererOptions options;
  std::deque<Tone> tones;  // not yet finished, in time order, never overlapping

  // The timer's output as the renderer has placed it: -1 low, +1 high, 0 speaker off.
  int level = 0;
  uint16_t divisor = 0;
  int64_t nextEdgeCounts = 0;
  int64_t placedUntilCounts = 0;  // every edge before this instant is in the rings

  int64_t rendered = 0;
  std::array<float, ringSize> shaped{};   // band-limited parts of the steps, per coming sample
  std::array<float, ringSize> settled{};  // whole steps, from the sample their shape has passed
  double flatLevel = 0;

  double dcState = 0, dcPrevious = 0, dcPole = 0;
  Biquad highPass, lowPass;
  // Built where the renderer is made, never at the first edge: that is rendered on the sound
  // device's thread, which would then take its next block as late as the table took to
  // compute, in the middle of the first tone of a run.
  const StepTable& steps = Steps();

  explicit Impl(const ToneRendererOptions& o) : options(o) {
    options.sampleRateHz = std::max(options.sampleRateHz, 8000);
    // A one-pole high-pass at 5 Hz: the wave of an odd divisor is high one count longer than
    // low, and the speaker switching on and off would otherwise leave the output off centre.
    dcPole = std::exp(-2 * std::numbers::pi * 5.0 / options.sampleRateHz);
    highPass = DesignBiquad(true, 120, options.sampleRateHz);
    lowPass = DesignBiquad(false, 4300, options.sampleRateHz);
  }

  // Places a step of `delta` at timer count `counts` into the rings.
  void PlaceEdge(int64_t counts, int delta) {
    const int64_t scaled = counts * options.sampleRateHz;
    const int64_t sample = scaled / pitRateHz;
    const double phase = static_cast<double>(scaled % pitRateHz) * stepPhases / pitRateHz;
    const int row = std::min(static_cast<int>(phase), stepPhases - 1);
    const float mix = static_cast<float>(phase - row);
    const auto& a = steps.rows[row];
    const auto& b = steps.rows[row + 1];
    // Only the very first edges of the output can reach back before sample 0; that part of
    // their rise is simply not heard.
    const int first =
        static_cast<int>(std::max<int64_t>(0, rendered - (sample - stepHalfWidth + 1)));
    for (int k = first; k < 2 * stepHalfWidth; ++k) {
      const float s = a[k] + (b[k] - a[k]) * mix;
      shaped[(sample - stepHalfWidth + 1 + k) & (ringSize - 1)] += delta * s;
    }
    settled[(sample + stepHalfWidth + 1) & (ringSize - 1)] += static_cast<float>(delta);
  }

  void SetLevel(int64_t counts, int to) {
    if (to != level) PlaceEdge(counts, to - level);
    level = to;
  }

  // The timer in mode 3: high for ceil(D / 2) counts, then low for floor(D / 2).
  int64_t HalfPeriod() const {
    const int64_t half = level > 0 ? (divisor + 1) / 2 : divisor / 2;
    return std::max<int64_t>(half, 1);
  }

  // Walks the timeline and places every edge before `limit`.
  void PlaceEdgesBefore(int64_t limit) {
    while (!tones.empty()) {
      const Tone& tone = tones.front();
      if (level == 0) {
        if (tone.startCounts >= limit) break;
        if (tone.divisor == 0) {  // a silent tone: the speaker stays off for its length
          if (tone.endCounts >= limit) break;
          tones.pop_front();
          continue;
        }
        divisor = tone.divisor;
        SetLevel(tone.startCounts, 1);
        nextEdgeCounts = tone.startCounts + HalfPeriod();
        continue;
      }
      if (nextEdgeCounts < tone.endCounts) {
        if (nextEdgeCounts >= limit) break;
        SetLevel(nextEdgeCounts, -level);
        nextEdgeCounts += HalfPeriod();
        continue;
      }
      if (tone.endCounts >= limit) break;
      const int64_t end = tone.endCounts;
      tones.pop_front();
      // The next tone reloads the counter without stopping it: the half period under way
      // finishes and the new divisor takes over from there, so the phase runs on.
      if (!tones.empty() && tones.front().startCounts == end && tones.front().divisor != 0) {
        divisor = tones.front().divisor;
      } else {
        SetLevel(end, 0);
      }
    }
    placedUntilCounts = std::max(placedUntilCounts, limit);
  }

  // Drops the tones that would start at `counts` or later, all but the one already sounding.
  void DropTonesFrom(int64_t counts) {
    while (!tones.empty() && tones.back().startCounts >= counts &&
           tones.size() > (level != 0 ? 1u : 0u)) {
      tones.pop_back();
    }
  }

  double Voice(double x) {
    const double y = x - dcPrevious + dcPole * dcState;
    dcPrevious = x, dcState = y;
    if (!options.smallSpeaker) return y;
    return lowPass.Run(highPass.Run(y));
  }

  void RenderChunk(float* out, int frames) {
    const int64_t end = rendered + frames;
    // Edges up to W samples past the chunk shape its last samples.
    const int64_t reach = (end + stepHalfWidth) * pitRateHz;
    PlaceEdgesBefore((reach + options.sampleRateHz - 1) / options.sampleRateHz);
    for (int n = 0; n < frames; ++n) {
      const int slot = static_cast<int>((rendered + n) & (ringSize - 1));
      flatLevel += settled[slot];
      const double x = flatLevel + shaped[slot];
      settled[slot] = 0, shaped[slot] = 0;
      const double y = Voice(x) * options.volume;
      out[n] = static_cast<float>(std::clamp(y, -1.0, 1.0));
    }
    rendered = end;
  }
};

void BuildToneTables() {
  Steps();
}

ToneRenderer::ToneRenderer(const ToneRendererOptions& options)
    : impl_(std::make_unique<Impl>(options)) {}

ToneRenderer::~ToneRenderer() = default;

void ToneRenderer::AddTone(const Tone& tone) {
  Tone t = tone;
  // What is already placed cannot change: a tone that comes too late starts late.
  t.startCounts = std::max(t.startCounts, impl_->placedUntilCounts);
  if (t.endCounts <= t.startCounts) return;
  impl_->DropTonesFrom(t.startCounts);
  auto& tones = impl_->tones;
  if (!tones.empty() && tones.back().endCounts > t.startCounts) {
    tones.back().endCounts = t.startCounts;
  }
  tones.push_back(t);
}

void ToneRenderer::StopAt(int64_t counts) {
  counts = std::max(counts, impl_->placedUntilCounts);
  impl_->DropTonesFrom(counts);
  for (Tone& t : impl_->tones)
    t.endCounts = std::min(t.endCounts, counts);
}

void ToneRenderer::Render(float* out, int frames) {
  while (frames > 0) {
    const int n = std::min(frames, chunkFrames);
    impl_->RenderChunk(out, n);
    out += n;
    frames -= n;
  }
}

int64_t ToneRenderer::SamplesRendered() const {
  return impl_->rendered;
}

int64_t ToneRenderer::PlacedUntilCounts() const {
  return impl_->placedUntilCounts;
}
