// SPDX-License-Identifier: GPL-2.0-or-later
// What the output files need from the operating system beyond the C++ library. Each platform
// supplies these in a file of its own (output_file_posix.cpp, output_file_windows.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

// What an output path is, decided by what stands there, not by where it lies: a regular file
// (or nothing yet) is a file, replaced whole by a rename, under /dev/shm as anywhere else;
// a character device, a pipe or a socket is a stream written into as it stands; a path that
// names one of the process's own open files (/dev/stdout, /proc/self/fd/N) is written into
// that open file, at its place, shared with whatever else writes there.
struct OutputTarget {
  enum class Kind : uint8_t { file, stream, descriptor };
  Kind kind = Kind::file;
  // file: where it is written (at the end of its symbolic links); stream: the path to open.
  std::filesystem::path path;
  int descriptor = -1;  // descriptor: the open file the path names
};
OutputTarget OutputTargetOf(const std::filesystem::path& path);

// The same file, whatever the name: the device and file number of a regular file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the regular file `path` leads to, or nothing: no file there, or not a
// regular file (a folder, a device, a pipe).
std::optional<FileIdentity> RegularFileIdentity(const std::filesystem::path& path);
// The form of a path to a file not there yet under which two names of one file are equal
// (Windows' names ignore case).
std::string ComparablePath(const std::filesystem::path& canonical);

// Creates `path` for writing, failing with errno EEXIST if anything stands there already; the
// file is not inherited by programs the process starts. With `like`, an existing file it is
// to replace, it takes that file's permissions (and owner where the system allows) from the
// start, so a private file is never readable by others while it is written.
std::FILE* CreateNewFile(const char* path, const std::filesystem::path* like = nullptr);
// A stream of its own onto the open file `descriptor` (its place shared), or null.
std::FILE* OpenDescriptor(int descriptor);
// True when what is written through `file` can be gone back over to fill in a header: it is
// a regular file, not opened for appending only.
bool CanRewrite(std::FILE* file);
// Removes a file; safe to call from a signal handler.
void RemoveFileAtOnce(const char* path);
