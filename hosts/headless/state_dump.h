// SPDX-License-Identifier: GPL-2.0-or-later
// The JSON state dump of a headless run: the game state, the random generator, the palette,
// the text cursor and the machine's clocks at one instant. Singles are written with nine
// significant digits, which reads back to the same bits.
#pragma once

#include <string>

std::string StateJson();
bool WriteStateJson(const std::string& path, std::string* error);
