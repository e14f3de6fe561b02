// What the output files need from the operating system beyond the C++ library. Each platform
// supplies these in a file of its own (output_file_posix.cpp here).
#pragma once

// Removes a file; safe to call from a signal handler.
void RemoveFileAtOnce(const char* path);
