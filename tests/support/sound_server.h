// SPDX-License-Identifier: GPL-2.0-or-later
// A private sound server for the tests that listen to the desktop: PulseAudio, or PipeWire with
// its session manager and its PulseAudio server, with only a null sink and their sockets in a
// scratch folder, never the machine's own daemons; a recording of what the sink played, taken
// off its monitor with parec; and busy loops to load the machine while the desktop plays. All
// die with the test process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session/platform/os.h"

namespace sound_server {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Forks `argv` with the settings in `environment`, its stdout on `outFd` (or /dev/null) and its
// stderr in `errPath`; the child is sent SIGTERM when the test process ends.
inline pid_t Spawn(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment, int outFd,
                   const fs::path& errPath) {
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(127);
  for (const std::string& setting : environment)
    putenv(const_cast<char*>(setting.c_str()));
  if (outFd < 0) outFd = open("/dev/null", O_WRONLY);
  dup2(outFd, 1);
  const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(err, 2);
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 250; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

constexpr int rateHz = 48000;

enum class Kind { pulseAudio, pipeWire };

// The tools a server of `kind` needs, installed or not.
inline std::vector<std::string> ToolsOf(Kind kind) {
  if (kind == Kind::pulseAudio) return {"pulseaudio", "pactl", "parec"};
  return {"pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pactl", "parec"};
}

// A server in `dir` playing into a null sink "orbfield" of 32-bit floats, one channel at
// 48 kHz, so that a client asking for just that is mixed into it without any conversion. It is
// run as an ordinary user's server (also when the tests run as root) and loads nothing else.
// PulseAudio leaves by itself 20 s after its last client if the test never stops it. PipeWire
// links streams to sinks only through its session manager, which wants a message bus: the
// three of them get a bus of their own.
class Server {
 public:
  explicit Server(const fs::path& dir, Kind kind = Kind::pulseAudio) : dir_(dir) {
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
    const std::vector<std::string> home = {"XDG_RUNTIME_DIR=" + (dir / "run").string(),
                                           "HOME=" + dir.string(),
                                           "XDG_CONFIG_HOME=" + (dir / "config").string(),
                                           "XDG_STATE_HOME=" + (dir / "state").string(),
                                           "PULSE_STATE_PATH=" + (dir / "state").string(),
                                           "PULSE_RUNTIME_PATH=" + (dir / "run").string()};
    if (kind == Kind::pulseAudio) {
      socket_ = dir / "run" / "native";
      std::ofstream(dir / "server.pa")
          << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_.string()
          << "\nload-module " << nullSink << "\nset-default-sink orbfield\n";
      pids_.push_back(
          Spawn({"pulseaudio", "-n", "--daemonize=no", "--system=no", "--use-pid-file=no",
                 "--exit-idle-time=20", "--log-target=stderr", "-F", (dir / "server.pa").string()},
                home, -1, dir / "pulseaudio.err"));
    } else {
      socket_ = dir / "run" / "native";  // PULSE_RUNTIME_PATH's, as PulseAudio's
      const fs::path bus = dir / "bus";
      std::vector<std::string> environment = home;
      environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + bus.string());
      pids_.push_back(Spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=unix:path=" + bus.string()},
                            environment, -1, dir / "dbus.err"));
      for (int i = 0; i < 100 && !fs::exists(bus); ++i)
        std::this_thread::sleep_for(20ms);
      pids_.push_back(Spawn({"pipewire"}, environment, -1, dir / "pipewire.err"));
      for (int i = 0; i < 100 && !fs::exists(dir / "run" / "pipewire-0"); ++i)
        std::this_thread::sleep_for(20ms);
      pids_.push_back(Spawn({"wireplumber"}, environment, -1, dir / "wireplumber.err"));
      pids_.push_back(Spawn({"pipewire-pulse"}, environment, -1, dir / "pipewire-pulse.err"));
    }
    const std::string pactl = "PULSE_SERVER=" + address() + " timeout 5 pactl ";
    const std::string quiet = " >/dev/null 2>&1";
    for (int i = 0; i < 100 && !ready_; ++i) {
      std::this_thread::sleep_for(50ms);
      ready_ = fs::exists(socket_) && std::system((pactl + "info" + quiet).c_str()) == 0;
    }
    if (ready_ && kind == Kind::pipeWire) {
      // The sink once the server has its graph, and the default sink is the session manager's
      // to set once it has seen the sink.
      bool loaded = false, isDefault = false;
      for (int i = 0; i < 100 && !isDefault; ++i) {
        std::this_thread::sleep_for(50ms);
        loaded = loaded || std::system((pactl + "load-module " + nullSink + quiet).c_str()) == 0;
        isDefault = loaded &&
                    std::system((pactl + "set-default-sink orbfield" + quiet).c_str()) == 0 &&
                    std::system((pactl + "info | grep -q 'Default Sink: orbfield$'").c_str()) == 0;
      }
      ready_ = isDefault;
    }
  }
  ~Server() {
    for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid)
      Stop(*pid);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool ready() const { return ready_; }
  std::string address() const { return "unix:" + socket_.string(); }
  std::string Log() const {
    std::string log;
    for (const auto& file : fs::directory_iterator(dir_)) {
      if (file.path().extension() != ".err") continue;
      std::ifstream in(file.path());
      log += "== " + file.path().filename().string() + "\n" +
             std::string(std::istreambuf_iterator<char>(in), {});
    }
    return log;
  }
  // Kills the server the clients talk to at once, as a crash would.
  void Kill() {
    const pid_t pid = pids_.back();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pids_.pop_back();
  }

 private:
  static constexpr const char* nullSink =
      "module-null-sink sink_name=orbfield format=float32le rate=48000 channels=1";

  fs::path dir_, socket_;
  std::vector<pid_t> pids_;
  bool ready_ = false;
};

// Processes that spin as long as they live, one per loop, to load every core.
class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    const pid_t parent = getpid();
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        for (volatile unsigned spin = 0;;)
          spin = static_cast<unsigned>(spin) + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (const pid_t pid : pids_)
      kill(pid, SIGKILL);
    for (const pid_t pid : pids_)
      waitpid(pid, nullptr, 0);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

// When each sample left the sink, from the wall times at which a reader got them: each read
// (how many samples in all so far, when) brings samples that left the sink at most a little
// before, so near any sample the reads that came soonest after theirs say when it left. The
// sink's clock need not run at 48 kHz of the wall clock, nor steadily (PulseAudio's null sink
// counts its time in whole microseconds a period at a time, which at a period of a few
// milliseconds puts it hundreds of ppm off, more under load): its rate is taken from the
// soonest read of each half of the recording, and the time near a sample from the soonest
// read within half a second of it.
class SinkClock {
 public:
  struct Read {
    int64_t count;  // samples so far
    int64_t ns;     // the wall time that brought them
  };

  explicit SinkClock(std::vector<Read> reads) : reads_(std::move(reads)) {
    if (reads_.empty()) return;
    const double nominal = 1e9 / rateHz;
    auto soonest = [&](size_t from, size_t to) {
      size_t best = from;
      for (size_t i = from; i < to; ++i) {
        if (Lead(i, nominal) < Lead(best, nominal)) best = i;
      }
      return reads_[best];
    };
    const auto [countA, nsA] = soonest(0, reads_.size() / 2 + 1);
    const auto [countB, nsB] = soonest(reads_.size() / 2, reads_.size());
    if (countB > countA + rateHz) {
      nsPerSample_ = static_cast<double>(nsB - nsA) / static_cast<double>(countB - countA);
    }
    for (const Read& r : reads_) {
      const double delay = static_cast<double>(r.ns) - NsOfSample(static_cast<double>(r.count));
      worstDelayNs_ = std::max(worstDelayNs_, static_cast<int64_t>(delay));
    }
  }

  double NsOfSample(double n) const {
    const auto from =
        std::lower_bound(reads_.begin(), reads_.end(), static_cast<int64_t>(n) - rateHz / 2,
                         [](const Read& r, int64_t count) { return r.count < count; });
    double soonest = INFINITY;
    for (auto r = from; r != reads_.end() && r->count <= static_cast<int64_t>(n) + rateHz / 2; ++r)
      soonest = std::min(soonest, static_cast<double>(r->ns) - r->count * nsPerSample_);
    if (soonest == INFINITY && !reads_.empty()) {
      soonest = static_cast<double>(reads_.back().ns) - reads_.back().count * nsPerSample_;
    }
    return soonest + n * nsPerSample_;
  }
  // How far the sink's clock runs from the wall clock's 48 kHz, in ppm.
  double OffPpm() const { return (1e9 / rateHz / nsPerSample_ - 1) * 1e6; }
  // How late the latest read came after its samples.
  int64_t WorstReadDelayNs() const { return worstDelayNs_; }
  const std::vector<Read>& reads() const { return reads_; }

 private:
  double Lead(size_t i, double nsPerSample) const {
    return static_cast<double>(reads_[i].ns) - reads_[i].count * nsPerSample;
  }

  std::vector<Read> reads_;
  double nsPerSample_ = 1e9 / rateHz;
  int64_t worstDelayNs_ = 0;
};

// What the sink plays, from the moment the recording starts: parec on its monitor, read as it
// comes on a thread that notes the wall time of every read, so that the samples can be put on
// the wall clock afterwards.
class Recording {
 public:
  Recording(const Server& server, const fs::path& dir) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = Spawn({"parec", "--device=orbfield.monitor", "--format=float32le", "--rate=48000",
                  "--channels=1", "--latency-msec=2", "--raw"},
                 {"PULSE_SERVER=" + server.address()}, fds[1], dir / "parec.err");
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { Read(fd); });
  }
  ~Recording() { Finish(); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Ends the recording; afterwards samples() and the clock are complete.
  void Finish() {
    if (pid_ > 0) Stop(pid_), pid_ = -1;
    if (reader_.joinable()) reader_.join();
  }
  const std::vector<float>& samples() const { return samples_; }
  // Each read: how many samples in all so far, and the wall time it brought them.
  const std::vector<SinkClock::Read>& reads() const { return reads_; }

 private:
  void Read(int fd) {
    std::vector<char> bytes;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      const int64_t now = MonotonicNs();
      bytes.insert(bytes.end(), buffer, buffer + n);
      reads_.push_back({static_cast<int64_t>(bytes.size() / sizeof(float)), now});
    }
    close(fd);
    samples_.resize(bytes.size() / sizeof(float));
    std::memcpy(samples_.data(), bytes.data(), samples_.size() * sizeof(float));
  }

  pid_t pid_ = -1;
  std::thread reader_;
  std::vector<float> samples_;
  std::vector<SinkClock::Read> reads_;
};

}  // namespace sound_server
