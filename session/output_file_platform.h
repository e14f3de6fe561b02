// What the output files need from the operating system beyond the C++ library. Each platform
// supplies these in a file of its own (output_file_posix.cpp here).
#pragma once

#include <cstdio>

// Creates `path` for writing, failing with errno EEXIST if anything stands there already; the
// file is not inherited by programs the process starts.
std::FILE* CreateNewFile(const char* path);
// Removes a file; safe to call from a signal handler.
void RemoveFileAtOnce(const char* path);
