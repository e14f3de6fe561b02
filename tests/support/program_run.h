// SPDX-License-Identifier: GPL-2.0-or-later
// Running the program as a user or a script would: a child process in a directory of its own,
// with its own environment, its standard output and error in files (or standard output into a
// pipe), ended if it outlives the test. The one way the tests launch the binary and the tools
// beside it, and read and write the files they leave.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

namespace program_run {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A tool on the PATH, for tests that skip without it.
inline bool Have(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// "--headless --script 'a b.txt'": the words of a command line, split at blanks; single quotes
// keep blanks in a word.
inline std::vector<std::string> Args(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (const char c : line) {
    if (c == '\'') {
      quoted = !quoted, inWord = true;
    } else if (c == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear(), inWord = false;
    } else {
      word += c, inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

struct Launch {
  std::vector<std::string> argv;  // the program (searched on the PATH) and its words
  fs::path dir;                   // where it runs; its output goes to NAME.out, .err
  std::string name = "run";
  std::vector<std::string> setEnv = {};    // NAME=value
  std::vector<std::string> unsetEnv = {};  // NAME
  long fileSizeLimit = 0;       // bytes a file may grow to, as on a nearly full disk; 0: none
  bool stdoutIntoPipe = false;  // standard output is a pipe the test reads, not a file
};

// The program itself with `args`, run in `dir`, which is also its home: the player's own
// settings file and pictures folder stay out of the tests.
inline Launch Program(std::vector<std::string> args, const fs::path& dir) {
  args.insert(args.begin(), ORBFIELD_BINARY);
  return Launch{
      .argv = std::move(args),
      .dir = dir,
      .setEnv = {"HOME=" + dir.string(), "XDG_CONFIG_HOME=" + (dir / ".config").string()}};
}

// A running child; killed at the end if it is still running.
class Child {
 public:
  explicit Child(const Launch& launch)
      : out_(launch.dir / (launch.name + ".out")), err_(launch.dir / (launch.name + ".err")) {
    int fds[2] = {-1, -1};
    if (launch.stdoutIntoPipe && pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(launch.dir.c_str()) != 0) _exit(120);
      for (const std::string& name : launch.unsetEnv)
        unsetenv(name.c_str());
      for (const std::string& setting : launch.setEnv)
        putenv(const_cast<char*>(setting.c_str()));
      const int out =
          launch.stdoutIntoPipe ? fds[1] : open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(121);
      if (launch.stdoutIntoPipe) close(fds[0]);
      if (launch.fileSizeLimit > 0) {
        // A write past the limit then fails with EFBIG instead of raising SIGXFSZ.
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(launch.fileSizeLimit),
                           static_cast<rlim_t>(launch.fileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(123);
      }
      std::vector<char*> args;
      for (const std::string& a : launch.argv)
        args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    if (launch.stdoutIntoPipe) {
      close(fds[1]);
      pipe_ = fds[0];
      fcntl(pipe_, F_SETFL, O_NONBLOCK);
    }
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (pipe_ >= 0) close(pipe_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() {
    Poll();
    return pid_ > 0 && !status_;
  }
  void Signal(int signal, int times = 1) {
    for (int i = 0; i < times; ++i)
      kill(pid_, signal);
  }
  // The exit code, or nothing if it did not end in time (a signal counts as 128 + signal).
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!Poll() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    return code();
  }
  std::optional<int> code() const {
    if (!status_) return std::nullopt;
    return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
  }
  // Ended by exit(), not killed by a signal.
  bool exited() const { return status_ && WIFEXITED(*status_); }
  int signal() const { return status_ && WIFSIGNALED(*status_) ? WTERMSIG(*status_) : 0; }

  std::string Stdout() {
    Drain();
    return pipe_ >= 0 ? piped_ : ReadFile(out_);
  }
  std::string Stderr() const { return ReadFile(err_); }

 private:
  bool Poll() {
    Drain();
    if (status_ || pid_ <= 0) return true;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = status;
    Drain();
    return true;
  }
  void Drain() {
    if (pipe_ < 0) return;
    char buffer[65536];
    for (ssize_t n; (n = read(pipe_, buffer, sizeof buffer)) > 0;)
      piped_.append(buffer, static_cast<size_t>(n));
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
  fs::path out_, err_;
  int pipe_ = -1;
  std::string piped_;
};

struct Result {
  int code = -1;         // the exit code, or 128 + the signal that killed it
  bool exited = false;   // ended by exit(), not by a signal
  int signal = 0;        // the signal that killed it
  std::string out, err;  // standard output and error
};

struct Limits {
  std::chrono::milliseconds timeout = 60s;  // then it is killed and the test fails
  int signal = 0;  // sent `signalCount` times after `signalAfter`, once `signalWhen` holds
  std::chrono::milliseconds signalAfter = 0ms;
  std::function<bool()> signalWhen =
      nullptr;  // a condition of the run's own: a file it has written
  int signalCount = 1;
};

// Runs to its end.
inline Result Run(const Launch& launch, const Limits& limits = {}) {
  Child child(launch);
  const auto start = std::chrono::steady_clock::now();
  bool signalled = limits.signal == 0;
  while (child.Running()) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (!signalled && elapsed >= limits.signalAfter &&
        (!limits.signalWhen || limits.signalWhen())) {
      child.Signal(limits.signal, limits.signalCount);
      signalled = true;
    }
    if (elapsed > limits.timeout) {
      ADD_FAILURE() << launch.argv.front() << " did not end within " << limits.timeout.count()
                    << " ms";
      child.Signal(SIGKILL);
      child.Wait(10s);
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  return Result{.code = child.code().value_or(-1),
                .exited = child.exited(),
                .signal = child.signal(),
                .out = child.Stdout(),
                .err = child.Stderr()};
}

}  // namespace program_run
