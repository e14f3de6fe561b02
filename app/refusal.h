// SPDX-License-Identifier: GPL-2.0-or-later
// Every refusal of the command line in one wording: "orbfield: OPTION: what is wrong", one line,
// whether the option library or one of the program's own checks found it.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <type_traits>

#include "session/settings.h"

// "2.5 is not a whole number from 1 to 16": what a check of `range` says of `given`.
// What was given, as the refusals name it: an empty value as ''.
inline std::string Given(const std::string& given) {
  return given.empty() ? "''" : given;
}

template <typename T>
std::string NotInRange(const std::string& given, const SettingRange<T>& range) {
  return Given(given) +
         (std::is_integral_v<T> ? " is not a whole number from " : " is not a number from ") +
         range.Text();
}
// "loud is not raw or small", "25:00:00 is not a time of day HH:MM:SS": `given` is not `what`.
std::string NotA(const std::string& given, const std::string& what);

// Prints the refusal for the option library's error as one line on stderr; returns exitUsage.
int Refuse(const CLI::ParseError& error);
