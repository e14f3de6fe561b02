// SPDX-License-Identifier: GPL-2.0-or-later
// The option library's messages put in the program's own words.
#include "app/refusal.h"

#include <cstdio>
#include <regex>

#include "session/exit_codes.h"
#include "session/text_file.h"

namespace {

constexpr const char* seeHelp = " (see orbfield --help)";

std::string Line(const CLI::ParseError& error) {
  const std::string what = error.what();
  std::smatch m;
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // "The following argument was not expected: --bogus"; the first of them is named.
    const std::string given =
        std::regex_search(what, m, std::regex(": (\\S+)")) ? m[1].str() : std::string("?");
    if (given.rfind("-", 0) == 0) return given + ": no such option" + seeHelp;
    return given + ": not an option; options start with --" + seeHelp;
  }
  if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
    // "--scale: 2.5 is not ...": already in these words.
    return what;
  }
  if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr &&
      std::regex_search(what, m, std::regex("^Could not convert: (\\S+) = (.*)$"))) {
    return m[1].str() + ": '" + m[2].str() + "' cannot be read";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr &&
      std::regex_search(what, m, std::regex("^(-[-a-z]+)"))) {
    return m[1].str() + ": needs a value" + seeHelp;
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error) != nullptr &&
      std::regex_search(what, m, std::regex("^(\\S+) excludes (\\S+)$"))) {
    return m[1].str() + " and " + m[2].str() + " cannot be used together" + seeHelp;
  }
  if (dynamic_cast<const CLI::RequiresError*>(&error) != nullptr &&
      std::regex_search(what, m, std::regex("^(\\S+) requires (\\S+)$"))) {
    return m[1].str() + ": needs " + m[2].str() + seeHelp;
  }
  return what + seeHelp;
}

}  // namespace

std::string NotA(const std::string& given, const std::string& what) {
  return Given(given) + " is not " + what;
}

int Refuse(const CLI::ParseError& error) {
  std::fprintf(stderr, "orbfield: %s\n", Printable(Line(error)).c_str());
  return exitUsage;
}
