// SPDX-License-Identifier: GPL-2.0-or-later
// --help in the program's own words: each option with the name of the value it takes and what it
// does, none of the option library's own notes (its checks, which option needs or excludes
// which), which the refusals say when they apply; then the game, the exit codes, the hotkeys and
// where the rest is written down.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

// The formatter for the app: an option is followed by the name of the value it takes ("FILE",
// "N"), and nothing else. The option library adds each check's description to that name, so
// the program's checks have none: what they accept is in the options' own words.
std::shared_ptr<CLI::Formatter> HelpFormatter();

// Where the documentation is: the docs folder installed beside the program, when it is there.
std::string DocumentationPlace();

// What --help says after the options.
std::string HelpFooter();
