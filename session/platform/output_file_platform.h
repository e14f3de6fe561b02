// SPDX-License-Identifier: GPL-2.0-or-later
// What the output files need from the operating system beyond the C++ library. Each platform
// supplies these in a file of its own (output_file_posix.cpp, output_file_windows.cpp).
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>

// Creates `path` for writing, failing with errno EEXIST if anything stands there already; the
// file is not inherited by programs the process starts.
std::FILE* CreateNewFile(const char* path);
// Removes a file; safe to call from a signal handler.
void RemoveFileAtOnce(const char* path);
// Where `path` leads: the file to write (at the end of its symbolic links where the system
// follows them), or nothing when the path is written into as it stands: a pipe, a terminal or
// another device, which a temporary file and a rename would replace.
std::optional<std::filesystem::path> OutputFileTarget(const std::filesystem::path& path);
