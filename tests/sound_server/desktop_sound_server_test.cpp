// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop heard through a real sound server: the shipped demo played in a window on a
// virtual X display into a null sink of PulseAudio (or of PipeWire's stand-in for it), recorded
// off the sink's monitor, and every tone of the run's trace looked for in the recording. A
// sweep is heard whole when each of its tones lies where the trace puts it from the sweep's
// first, within 0.1 ms, so a tone that came late (a hole before it), a tone cut by the output
// running dry, or one a period off is found. A tone the machine itself handed over too late for
// its place (held up by other work) is put late by design; the desktop notes it, and it must
// then have been handed over after its instant. The machine is kept busy meanwhile by
// ORBFIELD_SOUND_BUSY_LOOPS spinning processes (15 unless set). Skipped where Xvfb or the
// server's tools are not installed.
//
// With ORBFIELD_SOUND_FIGURES=FILE the run's figures are added to FILE as one line:
// tools/measure/measure-sound runs it again and again under load for docs/performance.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "devices/speaker.h"
#include "session/sound/tone_renderer.h"
#include "support/award_sweeps.h"
#include "support/desktop_run.h"
#include "support/sound_server.h"
#include "support/virtual_display.h"
#include "support/wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using desktop_run::Child;
using desktop_run::FramesShown;
using desktop_run::Have;
using desktop_run::PlayedTo;
using desktop_run::ReadFile;
using desktop_run::WaitForFrameBack;
using desktop_run::WriteFile;
using sound_server::SinkClock;

constexpr int64_t pitHz = 1193180;
constexpr int rateHz = sound_server::rateHz;
// 59659 counts are exactly 2400 samples at 48 kHz: a sweep moved by a multiple of them falls
// on the same fractions of a sample.
constexpr int64_t wholeCounts = 59659, wholeSamples = 2400;
static_assert(wholeCounts * rateHz == wholeSamples * pitHz);
constexpr int64_t toleranceCounts = pitHz / 10000;  // 0.1 ms
constexpr double foundResidual = 0.05;  // of the tone's energy, left over where it fits best

// The sweeps of a trace: runs of tones that follow each other back to back.
std::vector<std::vector<Tone>> SweepsOf(const std::string& trace) {
  std::vector<std::vector<Tone>> sweeps;
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "tone") {
      double hz = 0, ticks = 0;
      int64_t now = 0;
      Tone t;
      unsigned divisor = 0;
      words >> hz >> ticks >> now >> t.startCounts >> t.endCounts >> divisor;
      t.divisor = static_cast<uint16_t>(divisor);
      if (sweeps.empty() || sweeps.back().back().endCounts != t.startCounts) sweeps.emplace_back();
      sweeps.back().push_back(t);
    } else if (kind == "silence" && !sweeps.empty()) {
      int64_t at = 0;
      words >> at;
      std::vector<Tone>& last = sweeps.back();
      while (!last.empty() && last.back().startCounts >= at)
        last.pop_back();
      if (!last.empty()) last.back().endCounts = std::min(last.back().endCounts, at);
      if (last.empty()) sweeps.pop_back();
    }
  }
  return sweeps;
}

// The sweep as the desktop renders it with --speaker raw at full volume, its emulated counts
// moved by `shiftCounts`: sample m of the result is device count m * 1193180 / 48000.
std::vector<float> Render(const std::vector<Tone>& sweep, int64_t shiftCounts) {
  ToneRenderer renderer({.sampleRateHz = rateHz, .smallSpeaker = false, .volume = 0.45f});
  for (Tone t : sweep) {
    t.startCounts += shiftCounts, t.endCounts += shiftCounts;
    renderer.AddTone(t);
  }
  std::vector<float> out((sweep.back().endCounts + shiftCounts) * rateHz / pitHz + 64);
  renderer.Render(out.data(), static_cast<int>(out.size()));
  return out;
}

struct SweepHeard {
  bool found = false;              // its start was heard at all
  double startSample = 0;          // where its first tone starts in the recording
  int64_t worstSpacingCounts = 0;  // a tone's distance from where the trace spaces it
  double worstResidual = 0;
  int holes = 0;          // tones not found within 0.1 ms of their place
  std::string misplaced;  // which, and how
};

// Looks for the sweep in the recording from sample `from` on: its start is the first rising
// edge out of a silence, and then each tone is fitted on its own, the whole sweep moved in
// steps of 3 counts up to 0.15 ms either way.
SweepHeard Find(const std::vector<Tone>& sweep, const std::vector<float>& recording, size_t from) {
  SweepHeard heard;
  // The first strong sample within a step's reach of the end of 5 ms of silence.
  size_t onset = from, quiet = 0, silenceEnd = 0;
  bool afterSilence = false;
  for (; onset < recording.size(); ++onset) {
    const float level = std::fabs(recording[onset]);
    if (level >= 0.225f && afterSilence && onset - silenceEnd <= 2 * toneStepReachSamples) break;
    quiet = level < 0.01f ? quiet + 1 : 0;
    if (quiet >= rateHz / 200) afterSilence = true, silenceEnd = onset;
  }
  if (onset >= recording.size() || onset == 0) return heard;
  // The step's middle, between the two samples around it.
  const double a = std::fabs(recording[onset - 1]), b = std::fabs(recording[onset]);
  const double mid = static_cast<double>(onset - 1) + (0.225 - a) / (b - a);
  // Device counts = emulated counts + offset; the recording's sample n is device count
  // n * 1193180 / 48000.
  const int64_t offset = std::llround(mid * pitHz / rateHz) - sweep.front().startCounts;
  const int64_t whole = (sweep.front().startCounts + offset) / wholeCounts - 1;
  const int64_t base = whole * wholeSamples;  // the rendered sweep's sample 0 in the recording

  struct Segment {
    int64_t from, to;
    std::vector<double> errors;  // for each shift tried
    double energy = 0;
  };
  constexpr int64_t reach = 180, step = 3;
  std::vector<Segment> segments;
  for (const Tone& t : sweep) {
    Segment s;
    s.from = (t.startCounts + offset) * rateHz / pitHz + 1;
    s.to = (t.endCounts + offset) * rateHz / pitHz + 1;
    segments.push_back(s);
  }
  for (int64_t shift = -reach; shift <= reach; shift += step) {
    const std::vector<float> expected = Render(sweep, offset - whole * wholeCounts + shift);
    for (Segment& s : segments) {
      double error = 0, energy = 0;
      for (int64_t n = s.from; n < s.to; ++n) {
        const double want =
            n - base < static_cast<int64_t>(expected.size()) ? expected[n - base] : 0;
        const double got = n < static_cast<int64_t>(recording.size()) ? recording[n] : 0;
        error += (got - want) * (got - want), energy += want * want;
      }
      s.errors.push_back(error);
      if (shift == 0) s.energy = energy;
    }
  }
  // A steady tone fits as well one whole period on as where it is; of the shifts that fit it
  // nearly best (within what the 3-count steps leave over at 10 kHz), the one nearest to the
  // first tone's is its place. The first tone, rising out of silence, has only one.
  auto place = [&](const Segment& s, int64_t near) {
    const double best = *std::min_element(s.errors.begin(), s.errors.end());
    int64_t chosen = 0;
    double distance = INFINITY;
    for (size_t k = 0; k < s.errors.size(); ++k) {
      const int64_t shift = -reach + static_cast<int64_t>(k) * step;
      if (s.errors[k] <= best + 0.02 * s.energy && std::abs(shift - near) < distance) {
        chosen = shift, distance = static_cast<double>(std::abs(shift - near));
      }
    }
    return std::pair{chosen, s.energy > 0 ? best / s.energy : 0.0};
  };
  const int64_t firstShift = place(segments[0], 0).first;
  heard.found = true;
  heard.startSample =
      static_cast<double>((sweep.front().startCounts + offset + firstShift) * rateHz) / pitHz;
  for (const Segment& s : segments) {
    const auto [shift, residual] = place(s, firstShift);
    const int64_t spacing = std::abs(shift - firstShift);
    heard.worstSpacingCounts = std::max(heard.worstSpacingCounts, spacing);
    heard.worstResidual = std::max(heard.worstResidual, residual);
    if (spacing > toleranceCounts || residual > foundResidual) {
      ++heard.holes;
      char line[160];
      std::snprintf(line, sizeof line,
                    "  tone %td (divisor %u) at recorded sample %" PRId64
                    ": %.3f ms off, %.1f%% of it unmatched\n",
                    &s - segments.data() + 1, sweep[&s - segments.data()].divisor, s.from,
                    static_cast<double>(shift - firstShift) * 1000.0 / pitHz, 100 * residual);
      heard.misplaced += line;
    }
  }
  return heard;
}

// For each tone, as the desktop noted it: its instant on the wall clock, when it was handed to
// the sound output, and how many counts after its place the output's tie had to put it.
struct ToneTime {
  int64_t dueNs = 0, handedNs = 0, lateCounts = 0;
};
std::map<int64_t, ToneTime> ToneTimes(const std::string& text) {
  std::map<int64_t, ToneTime> times;
  std::istringstream in(text);
  std::string word;
  int64_t counts = 0;
  ToneTime t;
  while (in >> word >> counts >> t.dueNs >> t.handedNs >> t.lateCounts)
    times.emplace(counts, t);
  return times;
}

// Runs `command` on `display` and gives back what it printed.
std::string Shell(const std::string& display, const std::string& command) {
  const std::string line =
      "DISPLAY=" + display + " timeout 10 sh -c \"" + command + "\" 2>/dev/null";
  std::string out;
  if (FILE* p = popen(line.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p))
      out += buffer;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
    out.pop_back();
  return out;
}

int BusyLoopsWanted() {
  const char* text = std::getenv("ORBFIELD_SOUND_BUSY_LOOPS");
  return text != nullptr ? std::max(std::atoi(text), 0) : 15;
}

// The environment the game is given: a window on `display`, sound through `server`.
std::vector<std::string> GameEnvironment(const fs::path& dir, const sound_server::Server& server,
                                         const std::vector<std::string>& settings) {
  // PulseAudio's client library keeps a block of its own from the sound thread to the end of
  // the process; a sanitizer build's leak checker is told it is not the game's.
  WriteFile(dir / "leaks.supp", "leak:libpulse.so\n");
  std::vector<std::string> environment = {
      "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=pulse", "PULSE_SERVER=" + server.address(),
      "ORBFIELD_FRAME_STATS=1",
      "LSAN_OPTIONS=suppressions=" + (dir / "leaks.supp").string() + ":print_suppressions=0"};
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

// What the desktop said of its sound at the end: the output, its setting and how it went.
std::string SoundSaid(const std::string& stderrText) {
  const std::string said = "orbfield: sound ";
  const size_t line = stderrText.find(said);
  if (line == std::string::npos) return "";
  const size_t from = line + said.size();
  return stderrText.substr(from, stderrText.find('\n', from) - from);
}

void WriteRecording(const fs::path& dir, const sound_server::Recording& recording) {
  const std::vector<float>& samples = recording.samples();
  std::ofstream(dir / "recording.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  std::ofstream(dir / "recording.reads", std::ios::binary)
      .write(reinterpret_cast<const char*>(recording.reads().data()),
             static_cast<std::streamsize>(recording.reads().size() * sizeof(SinkClock::Read)));
}

// Plays the demo in a window into a private sound server of `kind`, the machine kept busy, and
// leaves in `dir` the trace, the desktop's tone times, the recording and the wall time of its
// first sample.
void PlayTheDemo(const fs::path& dir, sound_server::Kind kind,
                 const std::vector<std::string>& settings) {
  std::optional<VirtualDisplay> display(std::in_place);
  if (!display->ready()) GTEST_SKIP() << "no virtual X display could be started";
  std::optional<sound_server::Server> server(std::in_place, dir / "server", kind);
  ASSERT_TRUE(server->ready()) << "the sound server did not start:\n" << server->Log();
  sound_server::Recording recording(*server, dir);
  std::optional<int> code;
  std::string stderrText;
  {
    std::vector<std::string> environment = GameEnvironment(dir, *server, settings);
    environment.push_back("ORBFIELD_TONE_TIMES=tones.txt");
    const sound_server::BusyLoops busy(BusyLoopsWanted());
    Child game({ORBFIELD_BINARY, "--playback", ORBFIELD_SOURCE_DIR "/demos/short_game.demo",
                "--trace", "run.trace", "--speaker", "raw", "--scale", "1"},
               dir, display->name(), "orbfield", environment);
    code = game.Wait(120s);
    stderrText = game.Stderr();
  }
  std::this_thread::sleep_for(200ms);  // the sink plays what the output was last given
  recording.Finish();
  server.reset();
  display.reset();
  ASSERT_TRUE(code.has_value()) << "the demo did not end in the window";
  ASSERT_EQ(*code, 0) << stderrText;
  ASSERT_EQ(stderrText.find("no sound device"), std::string::npos) << stderrText;
  WriteRecording(dir, recording);
  WriteFile(dir / "device.txt", SoundSaid(stderrText));
}

// A scratch folder for the test, or empty where a tool it needs is missing.
fs::path ScratchFor(sound_server::Kind kind) {
  std::vector<std::string> tools = sound_server::ToolsOf(kind);
  tools.insert(tools.end(), {"Xvfb", "timeout"});
  for (const std::string& tool : tools) {
    if (!Have(tool.c_str())) {
      std::printf("%s is not installed\n", tool.c_str());
      return {};
    }
  }
  // Short: the server's socket is in it, and a socket's path has room for about 100 bytes.
  static int tests = 0;
  const fs::path dir = fs::temp_directory_path() / ("orbfield-sound-" + std::to_string(getpid()) +
                                                    "-" + std::to_string(++tests));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Plays the demo into a server of `kind` with the desktop's `settings` added to its environment
// (or, with ORBFIELD_SOUND_RUN=DIR, looks again at the files a failed run left in DIR), finds
// every tone in the recording; `*device` is what the desktop said of its sound at the end.
void EveryToneHeardInItsPlace(sound_server::Kind kind, const std::vector<std::string>& settings,
                              std::string* device) {
  fs::path dir;
  if (const char* kept = std::getenv("ORBFIELD_SOUND_RUN")) {
    dir = kept;
  } else {
    dir = ScratchFor(kind);
    if (dir.empty()) GTEST_SKIP() << "a tool the test needs is not installed";
    PlayTheDemo(dir, kind, settings);
    if (::testing::Test::HasFailure() || ::testing::Test::IsSkipped()) return;
  }
  const std::string raw = ReadFile(dir / "recording.raw");
  std::vector<float> samples(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  const std::string readsRaw = ReadFile(dir / "recording.reads");
  std::vector<SinkClock::Read> reads(readsRaw.size() / sizeof(SinkClock::Read));
  std::memcpy(reads.data(), readsRaw.data(), reads.size() * sizeof(SinkClock::Read));
  const SinkClock clock(std::move(reads));
  const std::vector<std::vector<Tone>> sweeps = SweepsOf(ReadFile(dir / "run.trace"));
  const std::map<int64_t, ToneTime> toneTimes = ToneTimes(ReadFile(dir / "tones.txt"));
  ASSERT_GE(sweeps.size(), 40u) << "the demo's trace has too few sweeps";
  ASSERT_GT(samples.size(), size_t{30} * rateHz) << "the recording is too short";

  size_t from = 0;
  int tones = 0, holes = 0;
  int64_t worstSpacing = 0;
  double worstResidual = 0;
  std::vector<double> latenciesMs;
  int64_t leastLeadNs = INT64_MAX;  // how soon before its instant a tone was handed over
  int heldUp = 0;                   // tones put late because they were handed over late
  for (size_t k = 0; k < sweeps.size(); ++k) {
    SCOPED_TRACE("sweep " + std::to_string(k + 1) + " at " +
                 std::to_string(sweeps[k].front().startCounts) + " counts");
    // A tone that the machine handed over too late for its place (its thread held up past the
    // tie's room) is put late, leaving a gap before it, and the tones after it keep their
    // spacing from it. The tie must never do that to a tone handed over before its instant.
    // The tie holds still through a sweep, so a tone's instant is where the sweep's first tone
    // puts it: a machine that falls behind mid-sweep hands the rest over late for it, however
    // level its own clock then is with the wall clock again.
    std::vector<Tone> sweep = sweeps[k];
    const auto first = toneTimes.find(sweep.front().startCounts);
    ASSERT_NE(first, toneTimes.end()) << "tone 1 missing from the tone times";
    int64_t lateCounts = 0;
    for (size_t i = 0; i < sweep.size(); ++i) {
      const auto times = toneTimes.find(sweep[i].startCounts);
      ASSERT_NE(times, toneTimes.end()) << "tone " << i + 1 << " missing from the tone times";
      const int64_t instantNs =
          first->second.dueNs +
          (sweep[i].startCounts - sweep.front().startCounts) * 1'000'000'000 / pitHz;
      const int64_t leadNs = instantNs - times->second.handedNs;
      leastLeadNs = std::min(leastLeadNs, leadNs);
      if (i > 0 && times->second.lateCounts > 0) {
        EXPECT_LT(leadNs, 0) << "tone " << i + 1 << " put late though handed over in time";
        ++heldUp;
        lateCounts += times->second.lateCounts;
      }
      sweep[i].startCounts += lateCounts, sweep[i].endCounts += lateCounts;
    }
    const SweepHeard heard = Find(sweep, samples, from);
    ASSERT_TRUE(heard.found) << "not in the recording";
    EXPECT_EQ(heard.holes, 0) << "tones off their place or cut:\n" << heard.misplaced;
    tones += static_cast<int>(sweep.size());
    holes += heard.holes;
    worstSpacing = std::max(worstSpacing, heard.worstSpacingCounts);
    worstResidual = std::max(worstResidual, heard.worstResidual);
    const double heardNs = clock.NsOfSample(heard.startSample);
    latenciesMs.push_back((heardNs - static_cast<double>(first->second.dueNs)) * 1e-6);
    // The next sweep starts at least 0.3 s later; moving on past this one's end.
    from = static_cast<size_t>(
        heard.startSample +
        static_cast<double>(sweep.back().endCounts - sweep.front().startCounts) * rateHz / pitHz);
  }
  const auto [least, most] = std::minmax_element(latenciesMs.begin(), latenciesMs.end());
  double mean = 0;
  for (const double ms : latenciesMs)
    mean += ms / static_cast<double>(latenciesMs.size());
  *device = fs::exists(dir / "device.txt") ? ReadFile(dir / "device.txt") : "";
  char figures[1000];
  std::snprintf(
      figures, sizeof figures,
      "%zu sweeps, %d tones, %d off their place or cut, %d put late for the machine "
      "being held up; worst spacing %.3f ms, worst residual %.4f; latency %.2f ms "
      "mean, %.2f to %.2f (spread %.2f); least lead %.2f ms; reads up to %.2f ms late; the "
      "sink's clock %+.0f ppm off the wall clock; %d busy loops; sound %s\n",
      sweeps.size(), tones, holes, heldUp, worstSpacing * 1000.0 / pitHz, worstResidual, mean,
      *least, *most, *most - *least, leastLeadNs * 1e-6, clock.WorstReadDelayNs() * 1e-6,
      clock.OffPpm(), BusyLoopsWanted(), device->empty() ? "not reported" : device->c_str());
  std::printf("%s", figures);
  if (const char* path = std::getenv("ORBFIELD_SOUND_FIGURES")) {
    if (FILE* out = std::fopen(path, "a")) {
      std::fputs(figures, out);
      std::fclose(out);
    }
  }
  if (::testing::Test::HasFailure()) {
    std::printf("the run's files are in %s\n", dir.c_str());
  } else if (std::getenv("ORBFIELD_SOUND_RUN") == nullptr) {
    fs::remove_all(dir);
  }
}

// The desktop's own stream to PulseAudio.
TEST(DesktopWithASoundServer, EveryToneOfTheDemoIsHeardInItsPlace) {
  std::string device;
  EveryToneHeardInItsPlace(sound_server::Kind::pulseAudio, {}, &device);
  if (HasFailure() || IsSkipped()) return;
  EXPECT_NE(device.find("through pulseaudio"), std::string::npos) << device;
}

// And to PipeWire's stand-in for PulseAudio, which reads its queue a period of 256 frames at a
// time.
TEST(DesktopWithPipeWire, EveryToneOfTheDemoIsHeardInItsPlace) {
  std::string device;
  EveryToneHeardInItsPlace(sound_server::Kind::pipeWire, {}, &device);
  if (HasFailure() || IsSkipped()) return;
  EXPECT_NE(device.find("on PipeWire"), std::string::npos) << device;
}

// SDL's device, where the desktop's own stream cannot be had, through the same server: only
// when ORBFIELD_SOUND_OUTPUT=sdl asks for it (tools/measure/measure-sound does), as on a busy
// machine SDL's driver now and then cuts a tone (under 15 busy loops, once in the first sweep of a
// sanitizer build's run), which is why the desktop has a stream of its own. SDL's device
// itself is checked, through its file-writing driver, by the window tests.
TEST(DesktopWithASoundServerThroughSdl, EveryToneOfTheDemoIsHeardInItsPlace) {
  const char* output = std::getenv("ORBFIELD_SOUND_OUTPUT");
  if (output == nullptr || std::strcmp(output, "sdl") != 0) {
    GTEST_SKIP() << "SDL's device through a sound server is measured only when asked";
  }
  std::string device;
  EveryToneHeardInItsPlace(sound_server::Kind::pulseAudio, {"ORBFIELD_SOUND_OUTPUT=sdl"}, &device);
  if (HasFailure() || IsSkipped()) return;
  EXPECT_NE(device.find("in blocks of 1024 through SDL's pulseaudio driver"), std::string::npos)
      << device;
}

// A shorter run for the cases below: the demo (or, without `playback`, the title menu) played
// into PulseAudio with `options` added, `during` done while it plays, then the program stopped
// as Ctrl+C stops it. Leaves the recording in `*samples` and what the program said in
// `*stderrText`.
struct ShortRun {
  std::vector<std::string> options;
  std::function<void(const VirtualDisplay&, sound_server::Server&, Child&)> during;
  bool playback = true;
};
void PlayAWhile(const fs::path& dir, const ShortRun& run, std::vector<float>* samples,
                std::string* stderrText) {
  std::optional<VirtualDisplay> display(std::in_place);
  if (!display->ready()) GTEST_SKIP() << "no virtual X display could be started";
  sound_server::Server server(dir / "server");
  ASSERT_TRUE(server.ready()) << "the sound server did not start:\n" << server.Log();
  sound_server::Recording recording(server, dir);
  std::vector<std::string> argv = {ORBFIELD_BINARY, "--speaker", "raw", "--scale", "1"};
  if (run.playback) {
    argv.insert(argv.end(), {"--playback", ORBFIELD_SOURCE_DIR "/demos/short_game.demo", "--trace",
                             "run.trace"});
  }
  argv.insert(argv.end(), run.options.begin(), run.options.end());
  std::optional<int> code;
  {
    const sound_server::BusyLoops busy(BusyLoopsWanted());
    Child game(argv, dir, display->name(), "orbfield",
               GameEnvironment(dir, server, {"ORBFIELD_FRAME_STATS=shown"}));
    run.during(*display, server, game);
    ASSERT_TRUE(game.Running()) << "the game did not play on:\n" << game.Stderr();
    game.Signal(SIGTERM);
    code = game.Wait(10s);
    *stderrText = game.Stderr();
  }
  std::this_thread::sleep_for(200ms);
  recording.Finish();
  ASSERT_TRUE(code.has_value()) << "the program did not end after SIGTERM";
  EXPECT_EQ(*code, 0) << *stderrText;
  *samples = recording.samples();
}

// The game's window on `display`, focused for the keys xdotool sends; waits up to 5 s for it.
void FocusTheWindow(const VirtualDisplay& display) {
  std::string window;
  for (int i = 0; i < 50 && window.empty(); ++i) {
    window = Shell(display.name(), "xdotool search --onlyvisible --name '^orbfield$' | head -1");
    if (window.empty()) std::this_thread::sleep_for(100ms);
  }
  Shell(display.name(), "xdotool windowfocus --sync " + window);
}

// Where the server goes away mid-game the game plays on silently, says so once, and still ends
// cleanly.
TEST(DesktopWithASoundServer, PlayGoesOnSilentlyWhenTheServerGoesAway) {
  const fs::path dir = ScratchFor(sound_server::Kind::pulseAudio);
  if (dir.empty()) GTEST_SKIP() << "a tool the test needs is not installed";
  std::vector<float> samples;
  std::string said;
  PlayAWhile(dir,
             {.options = {},
              .during =
                  [](const VirtualDisplay&, sound_server::Server& server, Child&) {
                    std::this_thread::sleep_for(3s);
                    server.Kill();
                    std::this_thread::sleep_for(3s);
                  }},
             &samples, &said);
  if (HasFailure() || IsSkipped()) return;
  const std::string line = "orbfield: the sound device went away at ";
  const size_t at = said.find(line);
  EXPECT_NE(at, std::string::npos) << said;
  EXPECT_EQ(said.find(line, at + 1), std::string::npos) << "said more than once:\n" << said;
  fs::remove_all(dir);
}

// The volume scales what reaches the server, and the mute hotkey silences it.
TEST(DesktopWithASoundServer, VolumeAndMuteReachTheServer) {
  if (!Have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  // The first ten tones of the first sweep (0.8 s into the demo, 1.6 s long) end 2.96 s into
  // the machine's time, at frame 178: by frame 192 they have left the server, however long the
  // window took to open.
  constexpr int64_t firstSweepEnd = 192;
  auto onsetOf = [](const std::vector<float>& samples) {
    size_t onset = 0;
    while (onset < samples.size() && std::fabs(samples[onset]) < 0.01f)
      ++onset;
    return onset;
  };
  // Their level against the wave rendered at full volume.
  auto firstSweepLevel = [&](const fs::path& dir, const std::vector<float>& samples) {
    std::vector<Tone> sweep = SweepsOf(ReadFile(dir / "run.trace")).at(0);
    sweep.resize(std::min<size_t>(sweep.size(), 10));
    const std::vector<float> expected = Render(sweep, 0);
    const size_t length = expected.size() - sweep.front().startCounts * rateHz / pitHz;
    auto energy = [](const float* x, size_t n) {
      double sum = 0;
      for (size_t i = 0; i < n; ++i)
        sum += double{x[i]} * x[i];
      return sum;
    };
    const size_t onset = onsetOf(samples);
    if (onset + length > samples.size()) return 0.0;
    return std::sqrt(energy(&samples[onset], length) /
                     energy(&expected[expected.size() - length], length));
  };
  std::vector<float> samples;
  std::string said;

  // Each run in a folder of its own: the program keeps the volume in its settings file.
  const fs::path halfDir = ScratchFor(sound_server::Kind::pulseAudio);
  if (halfDir.empty()) GTEST_SKIP() << "a tool the test needs is not installed";
  PlayAWhile(halfDir,
             {.options = {"--volume", "50"},
              .during = [](const VirtualDisplay&, sound_server::Server&,
                           Child& game) { ASSERT_TRUE(PlayedTo(game, firstSweepEnd)); }},
             &samples, &said);
  if (HasFailure() || IsSkipped()) return;
  EXPECT_NE(SoundSaid(said).find("through pulseaudio"), std::string::npos) << said;
  EXPECT_NEAR(firstSweepLevel(halfDir, samples), 0.5, 0.03) << "at --volume 50";

  // The next sweeps come 6.6 s into the demo and every half second from 8.3 s: frame 600 is
  // past the first few.
  const fs::path muteDir = ScratchFor(sound_server::Kind::pulseAudio);
  PlayAWhile(muteDir,
             {.options = {},
              .during =
                  [&](const VirtualDisplay& display, sound_server::Server&, Child& game) {
                    ASSERT_TRUE(PlayedTo(game, firstSweepEnd));
                    FocusTheWindow(display);
                    Shell(display.name(), "xdotool key ctrl+alt+m");
                    ASSERT_TRUE(PlayedTo(game, 10 * 60));
                  }},
             &samples, &said);
  if (HasFailure()) return;
  EXPECT_NEAR(firstSweepLevel(muteDir, samples), 1.0, 0.03) << "before the mute hotkey";
  // The mute came once frame 192 was shown, half a second into the sweep: from 2.5 s after its
  // start on, past its end, nothing.
  float loudest = 0;
  for (size_t n = onsetOf(samples) + 5 * rateHz / 2; n < samples.size(); ++n)
    loudest = std::max(loudest, std::fabs(samples[n]));
  EXPECT_LT(loudest, 1e-3f) << "sound after the mute hotkey";
  fs::remove_all(halfDir);
  fs::remove_all(muteDir);
}

// The sound after a rewind, on the desktop's own stream: a game started, its six award sweeps
// heard whole, and then, from two seconds back, the rest of them from where the run went on,
// with nothing of the replay up to there heard (award_sweeps::RewoundFault). SDL's device has
// the same case among the window tests.
TEST(DesktopWithASoundServer, AfterARewindTheSweepsGoOnFromWhereTheRunDoes) {
  if (!Have("xdotool")) GTEST_SKIP() << "xdotool is not installed";
  const fs::path dir = ScratchFor(sound_server::Kind::pulseAudio);
  if (dir.empty()) GTEST_SKIP() << "a tool the test needs is not installed";
  std::vector<float> samples;
  std::string said;
  PlayAWhile(dir,
             {.options = {},
              .during =
                  [](const VirtualDisplay& display, sound_server::Server&, Child& game) {
                    FocusTheWindow(display);
                    const std::vector<int64_t> menu = FramesShown(game);
                    Shell(display.name(), "xdotool key space");
                    // The first frame shown after the key is the game's answer to it. The
                    // sweeps end under 3 s into the game, 1.65 s after they began: 4 s in, two
                    // seconds back lands among them, and the rest of them takes under one.
                    ASSERT_TRUE(PlayedTo(game, (menu.empty() ? 0 : menu.back()) + 1));
                    ASSERT_TRUE(PlayedTo(game, FramesShown(game).back() + 4 * 60));
                    Shell(display.name(), "xdotool key F9");
                    const int64_t back = WaitForFrameBack(game);
                    ASSERT_GT(back, 0);
                    ASSERT_TRUE(PlayedTo(game, back + 90));
                  },
              .playback = false},
             &samples, &said);
  if (HasFailure() || IsSkipped()) return;
  EXPECT_NE(SoundSaid(said).find("through pulseaudio"), std::string::npos) << said;
  std::vector<size_t> starts;
  const std::vector<int> heard = award_sweeps::TonesHeard(samples, rateHz, &starts);
  EXPECT_EQ(award_sweeps::RewoundFault(heard, starts, rateHz), "") << said;
  if (HasFailure()) {
    std::printf("the run's files are in %s\n", dir.c_str());
  } else {
    fs::remove_all(dir);
  }
}

}  // namespace
