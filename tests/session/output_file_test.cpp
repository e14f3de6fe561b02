// SPDX-License-Identifier: GPL-2.0-or-later
// Where a finished file lands: on POSIX systems through symbolic links to the file they lead
// to, and straight into a pipe, never replacing what stands at the path; on Windows straight
// into a device.
#include "session/capture/output_file.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <process.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "session/capture/wav_writer.h"
#include "support/files.h"
#include "support/temporary_files.h"

namespace {

namespace fs = std::filesystem;

using program_run::ReadFile;

class OutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by the test as well: under node every process has the same number, and ctest
    // runs the tests side by side.
    dir_ = fs::temp_directory_path() /
           ("orbfield-output-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  bool NoPartialFiles() const { return TemporaryFilesIn(dir_).empty(); }
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
  // Reads a pipe whole on another thread while `write` writes into it. Both ends are opened
  // here first, and the test's own writing end is held until `write` is done, so the reader
  // neither waits for a writer that does not come nor sees the end before it came.
  template <class Write>
  std::string ThroughPipe(const fs::path& pipe, Write write) {
    EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int in = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    const int holder = open(pipe.c_str(), O_WRONLY);
    EXPECT_TRUE(in >= 0 && holder >= 0);
    fcntl(in, F_SETFL, fcntl(in, F_GETFL) & ~O_NONBLOCK);
    auto reader = std::async(std::launch::async, [in] {
      std::string got;
      char buffer[4096];
      for (ssize_t n; (n = read(in, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
      close(in);
      return got;
    });
    write();
    close(holder);
    return reader.get();
  }
#endif

  fs::path dir_;
};

#if defined(_WIN32)
TEST_F(OutputFileTest, DeviceNamesAreWrittenIntoAsStreams) {
  struct Row {
    const char* path;
    bool stream;
  };
  // Windows keeps its device names in every folder and with any extension; a longer name is
  // a file.
  const Row rows[] = {{"NUL", true},
                      {"nul.txt", true},
                      {"\\\\.\\NUL", true},
                      {"nullish.txt", false},
                      {"console.txt", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    const std::string path = row.stream ? std::string(row.path) : (dir_ / row.path).string();
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(path, &error)) << error;
    EXPECT_EQ(out.isStream(), row.stream);
    out.Write("x", 1);
    EXPECT_TRUE(out.Commit(&error)) << error;
  }
  EXPECT_TRUE(NoPartialFiles());
}
#else
TEST_F(OutputFileTest, SymbolicLinksAreFollowedAndStay) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, const char*> > links;  // link, what it points at
    const char* written;                                      // where the content must land
  };
  const Row rows[] = {
      {"a link to a file", {{"out.demo", "real.demo"}}, "real.demo"},
      {"a chain of two", {{"out.demo", "middle"}, {"middle", "sub/real.demo"}}, "sub/real.demo"},
      {"a link to a file not there yet", {{"out.demo", "new.demo"}}, "new.demo"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "sub");
    program_run::WriteFile(dir_ / row.written, "old");
    if (std::string(row.name).find("not there") != std::string::npos)
      fs::remove(dir_ / row.written);
    for (const auto& [link, target] : row.links)
      fs::create_symlink(target, dir_ / link);
    std::string error;
    ASSERT_TRUE(WriteWholeFile((dir_ / "out.demo").string(), "new content", &error)) << error;
    EXPECT_EQ(ReadFile(dir_ / row.written), "new content");
    for (const auto& [link, target] : row.links)
      EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir_ / link))) << link << " was replaced";
    EXPECT_TRUE(NoPartialFiles());
  }
}

#endif

#if !defined(_WIN32)
// A replaced file keeps its permissions, and its temporary file has them from the start: a
// private trace or settings file is never readable by others while it is written.
TEST_F(OutputFileTest, AReplacedFileKeepsItsPermissionsFromTheStart) {
  for (const fs::perms mode : {fs::perms(0600), fs::perms(0640), fs::perms(0755)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const fs::path path = dir_ / "kept.trace";
    program_run::WriteFile(path, "old");
    fs::permissions(path, mode);
    OutputFile out;
    std::string error;
    ASSERT_TRUE(out.Open(path.string(), &error)) << error;
    EXPECT_EQ(fs::status(out.temporaryPath()).permissions(), mode);
    out.Print("new");
    ASSERT_TRUE(out.Commit(&error)) << error;
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(fs::status(path).permissions(), mode);
  }
}
#endif

// Emscripten's file system has no pipes of the host's kind.
#if !defined(_WIN32) && !defined(__EMSCRIPTEN__)
TEST_F(OutputFileTest, APipeIsWrittenIntoAndStaysAPipe) {
  const fs::path pipe = dir_ / "trace.fifo";
  std::string error;
  bool written = false;
  const std::string received =
      ThroughPipe(pipe, [&] { written = WriteWholeFile(pipe.string(), "key 1 0x3920\n", &error); });
  EXPECT_TRUE(written) << error;
  EXPECT_EQ(received, "key 1 0x3920\n");
  EXPECT_TRUE(fs::is_fifo(fs::status(pipe))) << "the pipe was replaced";
  EXPECT_TRUE(NoPartialFiles());
}

TEST_F(OutputFileTest, AWavIntoAPipeIsOneHeaderAndTheSamplesWithTheStreamedLengths) {
  const fs::path pipe = dir_ / "sound.fifo";
  std::string error;
  bool finished = false;
  const std::string wav = ThroughPipe(pipe, [&] {
    WavWriter wavWriter;
    ASSERT_TRUE(wavWriter.Open(pipe.string(), &error)) << error;
    // One second of emulated time: 48 000 samples of silence.
    wavWriter.RenderUntil(1193180);
    finished = wavWriter.Finish(&error);
  });
  EXPECT_TRUE(finished) << error;
  ASSERT_EQ(wav.size(), 44u + 2 * 48000) << "a header written again at the end, or samples lost";
  auto le32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(wav[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(wav[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(wav[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(wav[at + 3])) << 24;
  };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(4), 0xFFFFFFFFu);  // the RIFF length: as long as it goes
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le32(40), 0xFFFFFFFFu - 36);
}
#endif

uint32_t Le32(const std::string& data, size_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = value << 8 | static_cast<uint8_t>(data[at + i]);
  return value;
}

#if defined(__linux__)
// /proc/self/fd/N (and /dev/stdout, a link to it) is the process's own open file: written
// into at its place, shared with what else writes there, never replaced or cut short. When it
// is a regular file not appended to, a WAV there still gets its real sizes.
TEST_F(OutputFileTest, AnOpenFileIsWrittenAtItsPlaceAndAWavThereGetsItsSizes) {
  struct Row {
    const char* name;
    int flags;
    uint32_t dataSize;  // the WAV header's size of its samples
  };
  const Row rows[] = {{"written", O_WRONLY | O_CREAT | O_TRUNC, 2 * 48000},
                      {"appended to", O_WRONLY | O_CREAT | O_APPEND, 0xFFFFFFFFu - 36}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path path = dir_ / "open.wav";
    fs::remove(path);
    const int fd = open(path.c_str(), row.flags, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "before", 6), 6);
    std::string error;
    {
      WavWriter wav;
      ASSERT_TRUE(wav.Open("/proc/self/fd/" + std::to_string(fd), &error)) << error;
      wav.RenderUntil(1193180);  // a second: 48 000 samples
      ASSERT_TRUE(wav.Finish(&error)) << error;
    }
    ASSERT_EQ(write(fd, "after", 5), 5);
    close(fd);
    const std::string data = ReadFile(path);
    ASSERT_EQ(data.size(), 6u + 44 + 2 * 48000 + 5);
    EXPECT_EQ(data.substr(0, 6), "before");
    EXPECT_EQ(data.substr(6, 4), "RIFF");
    EXPECT_EQ(Le32(data, 6 + 40), row.dataSize);
    EXPECT_EQ(data.substr(data.size() - 5), "after");
    EXPECT_TRUE(NoPartialFiles());
  }
}
#endif

// The temporary file is a new one of its own beside the target: nothing of the user's is
// opened over, two writers never share one, and every name that fits a folder can be written.
TEST_F(OutputFileTest, EachWriterHasATemporaryFileOfItsOwn) {
  std::ofstream(dir_ / "out.demo.partial") << "the user's own";
  OutputFile first, second;
  std::string error;
  ASSERT_TRUE(first.Open((dir_ / "out.demo").string(), &error)) << error;
  ASSERT_TRUE(second.Open((dir_ / "out.demo").string(), &error)) << error;
  EXPECT_NE(first.temporaryPath(), second.temporaryPath());
  EXPECT_EQ(fs::path(first.temporaryPath()).parent_path(), dir_);
  EXPECT_EQ(fs::path(first.temporaryPath()).filename().string().rfind(".out.demo.", 0), 0u);
  first.Print("first\n");
  second.Print("second\n");
  ASSERT_TRUE(first.Commit(&error)) << error;
  EXPECT_EQ(ReadFile(dir_ / "out.demo"), "first\n");
  ASSERT_TRUE(second.Commit(&error)) << error;
  EXPECT_EQ(ReadFile(dir_ / "out.demo"), "second\n");  // the last to finish, whole
  EXPECT_EQ(ReadFile(dir_ / "out.demo.partial"), "the user's own");
  fs::remove(dir_ / "out.demo.partial");
  EXPECT_TRUE(NoPartialFiles());

  // The longest name a folder holds: its temporary name is cut to fit. (A Windows path, folder
  // and all, stops at 260 characters unless the system is told otherwise.)
#if !defined(_WIN32)
  const std::string longest(255, 'n');
  ASSERT_TRUE(WriteWholeFile((dir_ / longest).string(), "long", &error)) << error;
  EXPECT_EQ(ReadFile(dir_ / longest), "long");
  EXPECT_TRUE(NoPartialFiles());
#endif
}

// A folder put in the file's place while it was written: the rename fails, it is said why, and
// the temporary file goes.
TEST_F(OutputFileTest, AFolderInThePlaceAtTheEndIsAFailureThatLeavesNothing) {
  OutputFile out;
  std::string error;
  ASSERT_TRUE(out.Open((dir_ / "late.png").string(), &error)) << error;
  out.Print("picture");
  fs::create_directory(dir_ / "late.png");
  EXPECT_FALSE(out.Commit(&error));
#if defined(_WIN32)
  // Windows refuses the rename as access denied.
  EXPECT_EQ(error.rfind((dir_ / "late.png").string() + ": cannot write: ", 0), 0u) << error;
#else
  EXPECT_EQ(error, (dir_ / "late.png").string() + ": cannot write: Is a directory");
#endif
  EXPECT_TRUE(fs::is_directory(dir_ / "late.png"));
  EXPECT_TRUE(NoPartialFiles());
}

// At the format's limit the file stops growing and is completed with what it holds; the rest
// of the run is not kept. Here with a limit of 1000 bytes: 500 samples.
TEST_F(OutputFileTest, AWavAtItsLimitStopsGrowingAndIsCompleted) {
  const fs::path path = dir_ / "long.wav";
  WavWriter wav(1001);
  std::string error;
  ASSERT_TRUE(wav.Open(path.string(), &error)) << error;
  wav.RenderUntil(1193180);  // a second: 48 000 samples asked for
  EXPECT_TRUE(wav.full());
  wav.RenderUntil(2 * 1193180);
  ASSERT_TRUE(wav.Finish(&error)) << error;
  const std::string data = ReadFile(path);
  ASSERT_EQ(data.size(), 44u + 1000);
  EXPECT_EQ(Le32(data, 4), 36u + 1000);
  EXPECT_EQ(Le32(data, 40), 1000u);
  EXPECT_EQ(wavMaxDataBytes,
            4294967259u);  // 2^32 - 1 less the 36 header bytes the RIFF size counts
}

}  // namespace
