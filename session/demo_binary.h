// SPDX-License-Identifier: GPL-2.0-or-later
// A demo in few bytes, for links: the settings, the marks, every key event and the end in full,
// and of each checkpoint only its tag (CheckTag). A key event's time is kept as whole
// milliseconds and the counts left over, so keys typed or scripted on a millisecond grid cost a
// byte or two each once deflated; a tap (a press and its release at one instant) is one event.
// Pure: the compression around it is the link's (session/link.h). The text demo stays the file
// format; this is only ever a link's inside.
#pragma once

#include <string>
#include <string_view>

#include "session/demo.h"

constexpr int demoBinaryVersion = 1;

// The bytes of `demo`. Its checkpoints may be full ones or tags already.
std::string EncodeDemoBinary(const Demo& demo);

// Reads what EncodeDemoBinary wrote, with every value checked as the text reader checks it
// (ranges, time order, a checkpoint every emulated second) and nothing taken on trust: counts
// are bounded by the bytes that carry them, so no input can make it allocate beyond its own
// size. The demo gets `name` as its file name and no line numbers; on a problem returns false
// with `error` as "NAME: problem".
bool DecodeDemoBinary(std::string_view bytes, const std::string& name, Demo* demo,
                      std::string* error);
