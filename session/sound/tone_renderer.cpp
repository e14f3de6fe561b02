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
constexpr int64_t rewindStep = toneRewindStepSamples;  // 0.67 ms at 48 kHz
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

// The samples ahead of the output that the edges already placed reach into: an edge placed for
// the chunk ending at sample E lies before E + W, and its step settles W + 1 samples after it,
// at E + 2W at the latest.
constexpr int keptSlots = 2 * stepHalfWidth + 1;

struct ToneRenderer::Impl {
  ToneRendererOptions options;
  // The tones from number `firstTone` on, in time order, never overlapping: those before
  // `nextTone` are done, kept while a state the renderer may go back to still needs them.
  std::deque<Tone> tones;
  int64_t firstTone = 0, nextTone = 0;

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

  // Everything the output from sample `rendered` on depends on, every `rewindStep` samples,
  // in a ring by step number; `keptFrom` to `keptUntil` are the steps it holds.
  struct Kept {
    int64_t rendered, placedUntilCounts, nextEdgeCounts, nextTone;
    int level;
    uint16_t divisor;
    double flatLevel, dcState, dcPrevious;
    Biquad highPass, lowPass;
    std::array<float, keptSlots> shaped, settled;
  };
  std::vector<Kept> kept;
  int64_t keptFrom = 0, keptUntil = 0;

  explicit Impl(const ToneRendererOptions& o) : options(o) {
    options.sampleRateHz = std::max(options.sampleRateHz, 8000);
    // A one-pole high-pass at 5 Hz: the wave of an odd divisor is high one count longer than
    // low, and the speaker switching on and off would otherwise leave the output off centre.
    dcPole = std::exp(-2 * std::numbers::pi * 5.0 / options.sampleRateHz);
    highPass = DesignBiquad(true, 120, options.sampleRateHz);
    lowPass = DesignBiquad(false, 4300, options.sampleRateHz);
    if (options.rewindFrames > 0) {
      kept.resize(static_cast<size_t>(options.rewindFrames / rewindStep + 2));
    }
  }

  size_t Live() const { return tones.size() - static_cast<size_t>(nextTone - firstTone); }
  Tone& Current() { return tones[static_cast<size_t>(nextTone - firstTone)]; }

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
    while (Live() > 0) {
      const Tone& tone = Current();
      if (level == 0) {
        if (tone.startCounts >= limit) break;
        if (tone.divisor == 0) {  // a silent tone: the speaker stays off for its length
          if (tone.endCounts >= limit) break;
          ++nextTone;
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
      ++nextTone;
      // The next tone reloads the counter without stopping it: the half period under way
      // finishes and the new divisor takes over from there, so the phase runs on.
      if (Live() > 0 && Current().startCounts == end && Current().divisor != 0) {
        divisor = Current().divisor;
      } else {
        SetLevel(end, 0);
      }
    }
    placedUntilCounts = std::max(placedUntilCounts, limit);
    ForgetDoneTones();
  }

  void ForgetDoneTones() {
    const int64_t needed = keptFrom < keptUntil ? KeptAt(keptFrom).nextTone : nextTone;
    while (firstTone < needed) {
      tones.pop_front();
      ++firstTone;
    }
  }

  // Drops the tones that would start at `counts` or later, all but the one already sounding.
  void DropTonesFrom(int64_t counts) {
    while (Live() > (level != 0 ? 1u : 0u) && tones.back().startCounts >= counts) {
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

  Kept& KeptAt(int64_t step) { return kept[static_cast<size_t>(step) % kept.size()]; }
  const Kept& KeptAt(int64_t step) const { return kept[static_cast<size_t>(step) % kept.size()]; }

  // The scalars of the state, from the renderer to a state kept or back.
  template <class To, class From>
  static void CopyScalars(To& to, const From& from) {
    to.rendered = from.rendered, to.placedUntilCounts = from.placedUntilCounts;
    to.nextEdgeCounts = from.nextEdgeCounts, to.nextTone = from.nextTone;
    to.level = from.level, to.divisor = from.divisor;
    to.flatLevel = from.flatLevel, to.dcState = from.dcState, to.dcPrevious = from.dcPrevious;
    to.highPass = from.highPass, to.lowPass = from.lowPass;
  }

  // At a whole step: keeps the state, dropping the oldest one kept once the ring is full.
  void Keep() {
    const int64_t step = rendered / rewindStep;
    Kept& k = KeptAt(step);
    CopyScalars(k, *this);
    for (int i = 0; i < keptSlots; ++i) {
      const size_t slot = static_cast<size_t>((rendered + i) & (ringSize - 1));
      k.shaped[i] = shaped[slot], k.settled[i] = settled[slot];
    }
    keptUntil = step + 1;
    keptFrom = std::max(keptFrom, keptUntil - static_cast<int64_t>(kept.size()));
  }

  void Restore(int64_t step) {
    const Kept& k = KeptAt(step);
    CopyScalars(*this, k);
    shaped.fill(0), settled.fill(0);
    for (int i = 0; i < keptSlots; ++i) {
      const size_t slot = static_cast<size_t>((rendered + i) & (ringSize - 1));
      shaped[slot] = k.shaped[i], settled[slot] = k.settled[i];
    }
    keptUntil = step;  // kept again as the output passes it
  }

  // The first step kept at or after sample `frame`, or keptUntil when there is none.
  int64_t FirstKeptFrom(int64_t frame) const {
    return std::clamp((frame + rewindStep - 1) / rewindStep, keptFrom, keptUntil);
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
  if (impl_->Live() > 0 && tones.back().endCounts > t.startCounts) {
    tones.back().endCounts = t.startCounts;
  }
  tones.push_back(t);
}

void ToneRenderer::StopAt(int64_t counts) {
  counts = std::max(counts, impl_->placedUntilCounts);
  impl_->DropTonesFrom(counts);
  for (size_t k = impl_->tones.size() - impl_->Live(); k < impl_->tones.size(); ++k)
    impl_->tones[k].endCounts = std::min(impl_->tones[k].endCounts, counts);
}

void ToneRenderer::Render(float* out, int frames) {
  Impl& r = *impl_;
  while (frames > 0) {
    int n = std::min(frames, chunkFrames);
    if (!r.kept.empty()) {
      if (r.rendered % rewindStep == 0) r.Keep();
      n = std::min<int>(n, static_cast<int>(rewindStep - r.rendered % rewindStep));
    }
    r.RenderChunk(out, n);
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

int64_t ToneRenderer::SettledCountsFrom(int64_t frame) const {
  const Impl& r = *impl_;
  if (frame < r.rendered && !r.kept.empty()) {
    const int64_t step = r.FirstKeptFrom(frame);
    if (step < r.keptUntil) return r.KeptAt(step).placedUntilCounts;
  }
  if (frame <= r.rendered) return r.placedUntilCounts;
  const int64_t reach = (frame + stepHalfWidth) * pitRateHz;
  return (reach + r.options.sampleRateHz - 1) / r.options.sampleRateHz;
}

void ToneRenderer::RewindTo(int64_t counts, int64_t frame) {
  Impl& r = *impl_;
  if (r.kept.empty() || r.placedUntilCounts <= counts || frame >= r.rendered) return;
  int64_t step = r.FirstKeptFrom(frame);
  if (step >= r.keptUntil) return;
  while (step + 1 < r.keptUntil && r.KeptAt(step + 1).placedUntilCounts <= counts)
    ++step;
  r.Restore(step);
}
