// SPDX-License-Identifier: GPL-2.0-or-later
// A private sound server for the tests that listen to the desktop: PulseAudio with only a null
// sink and its socket in a scratch folder, never the machine's own daemon, and a recording of
// what the sink played, taken off its monitor with parec. Both die with the test process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace sound_server {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline int64_t MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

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

// PulseAudio in `dir`, playing into a null sink "orbfield" of 32-bit floats, one channel at
// 48 kHz, so that a client asking for just that is mixed into it without any conversion. It is
// run as an ordinary user's server (also when the tests run as root), finds no D-Bus and loads
// no other module, and leaves by itself 20 s after its last client if the test never stops it.
class Server {
 public:
  explicit Server(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir / "run");
    socket_ = dir / "run" / "native";
    std::ofstream(dir / "server.pa")
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket_.string()
        << "\nload-module module-null-sink sink_name=orbfield format=float32le rate=48000 "
           "channels=1\nset-default-sink orbfield\n";
    pid_ = Spawn({"pulseaudio", "-n", "--daemonize=no", "--system=no", "--use-pid-file=no",
                  "--exit-idle-time=20", "--log-target=stderr", "-F", (dir / "server.pa").string()},
                 {"XDG_RUNTIME_DIR=" + (dir / "run").string(), "HOME=" + dir.string(),
                  "PULSE_STATE_PATH=" + (dir / "state").string(),
                  "PULSE_RUNTIME_PATH=" + (dir / "run").string()},
                 -1, dir / "pulseaudio.err");
    const std::string probe = "PULSE_SERVER=" + address() + " timeout 5 pactl info >/dev/null 2>&1";
    for (int i = 0; i < 100 && !ready_; ++i) {
      std::this_thread::sleep_for(50ms);
      ready_ = fs::exists(socket_) && std::system(probe.c_str()) == 0;
    }
  }
  ~Server() { Stop(pid_); }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool ready() const { return ready_; }
  std::string address() const { return "unix:" + socket_.string(); }
  std::string Log() const {
    std::ifstream in(dir_ / "pulseaudio.err");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  fs::path dir_, socket_;
  pid_t pid_ = -1;
  bool ready_ = false;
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
  // The wall time at which sample 0 left the sink: every read brings samples that left it at
  // most a little before, so the read that came soonest after its samples gives it best.
  int64_t StartNs() const { return startNs_; }
  int64_t worstReadDelayNs() const { return worstDelayNs_; }

 private:
  void Read(int fd) {
    std::vector<char> bytes;
    char buffer[4096];
    startNs_ = INT64_MAX;
    std::vector<std::pair<size_t, int64_t>> reads;
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      const int64_t now = MonotonicNs();
      bytes.insert(bytes.end(), buffer, buffer + n);
      const size_t count = bytes.size() / sizeof(float);
      reads.emplace_back(count, now);
      startNs_ = std::min(startNs_, now - static_cast<int64_t>(count) * 1'000'000'000 / rateHz);
    }
    close(fd);
    for (const auto& [count, ns] : reads) {
      const int64_t delay = ns - (startNs_ + static_cast<int64_t>(count) * 1'000'000'000 / rateHz);
      worstDelayNs_ = std::max(worstDelayNs_, delay);
    }
    samples_.resize(bytes.size() / sizeof(float));
    std::memcpy(samples_.data(), bytes.data(), samples_.size() * sizeof(float));
  }

  pid_t pid_ = -1;
  std::thread reader_;
  std::vector<float> samples_;
  int64_t startNs_ = 0, worstDelayNs_ = 0;
};

}  // namespace sound_server
