// SPDX-License-Identifier: GPL-2.0-or-later
// A file written under a temporary name and renamed into place only when complete, so a run
// that is interrupted or fails never leaves a half-written picture, sound or demo behind, and
// two writers of one path never share a temporary file: the last to finish wins whole.
// A path that leads through symbolic links is written at the file they lead to, and the links
// stay. What a path is decides, not where it lies (output_file_platform.h): a regular file, in
// /dev/shm as anywhere, is a file; a device, a pipe or a socket is written straight into as a
// stream, and so is one of the process's own open files (/dev/stdout): there is nothing to
// rename, and nothing in its place is replaced.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // an uncommitted file is removed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates a new ".NAME.XXXXXX" beside the file NAME the path leads to, with the permissions
  // of the file it will replace, or opens a stream. On failure returns false with `error` as
  // "PATH: cannot write: why"; where the folder cannot hold the temporary file, that says so
  // (a file is only ever replaced whole, never written over in place).
  bool Open(const std::string& path, std::string* error);
  std::FILE* file() const { return file_; }
  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }
  // The temporary name while the file is written; empty for a stream.
  const std::string& temporaryPath() const { return partial_; }
  // True when the path is a stream: written straight into, with nothing to rename.
  bool isStream() const { return file_ != nullptr && partial_.empty(); }
  // True when what was written can be gone back over (a file, or an open regular file not
  // appended to): a header can then be filled in at the end.
  bool canRewrite() const { return file_ != nullptr && rewritable_; }
  // Writes `data` over the first bytes this file was given, then goes on at its end.
  void RewriteStart(const void* data, size_t size);

  // Writing through these keeps the reason of the first failure (a full disk) for Commit.
  void Write(const void* data, size_t size);
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // True once a write has failed: what follows would be lost anyway.
  bool failed() const { return writeErrno_ != 0; }
  // "PATH: cannot write: why", for a file that failed.
  std::string FailureText() const;

  // Flushes, closes and renames into place; on failure removes the temporary file.
  bool Commit(std::string* error);
  void Abandon();

 private:
  void NoteFailure();

  std::string path_;
  std::string target_;   // the file the path leads to, after any symbolic links
  std::string partial_;  // empty for a stream
  std::FILE* file_ = nullptr;
  int writeErrno_ = 0;
  bool rewritable_ = false;
  long start_ = 0;  // where this file's bytes begin in an open file written into
};

// Writes `content` to `path` through an OutputFile.
bool WriteWholeFile(const std::string& path, const std::string& content, std::string* error);

// Removes every file still being written under its temporary name. Only async-signal-safe calls:
// for a signal handler that ends the process at once.
void RemovePartialFilesNow();

// A file a run reads or writes, for the checks made before the run starts.
struct RunFile {
  std::string option;  // how the user named it: "--trace", "script.txt:4"
  std::string path;
  bool output = false;
  // Captures of one script (screenshots, dumps) are written one after another, each whole, and
  // may share a file with each other, never with an input or another output.
  bool capture = false;
};

// Refuses what would fail or destroy data only after the run: an empty path, an output that is
// a folder or a loop of symbolic links, two outputs that are the same file, an output that is
// the same file as an input (a regular file by device and inode wherever it lies, /dev/stdout
// and /proc/self/cwd/NAME included; a file not there yet by the path its folders and links
// resolve to). Devices, pipes and sockets are left out: they replace nothing. Each distinct
// path is looked at once, so a script with a million captures is checked in about a second.
// On a problem returns false with `error` as one line.
bool CheckRunFiles(const std::vector<RunFile>& files, std::string* error);
