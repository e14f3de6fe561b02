// Reading the program's text inputs (scripts, demos, digests).
#pragma once

#include <string>

// Reads a whole text file. On failure returns false with `error` set to "FILE: reason".
bool ReadTextFile(const std::string& path, std::string* text, std::string* error);
