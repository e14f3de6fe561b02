// SPDX-License-Identifier: GPL-2.0-or-later
// How large the picture is shown: the window and the page's canvas both take the largest whole
// multiple of 640 x 480 that fits, so that every emulated pixel is the same square of the
// display's pixels. Pure.
#pragma once

#include <algorithm>

#include "devices/screen.h"

// The largest whole scale at which the picture fits `roomW` x `roomH` pixels; 0 when not even
// the picture itself does.
constexpr int WholeScaleThatFits(int roomW, int roomH) {
  return std::max(std::min(roomW / screenWidth, roomH / screenHeight), 0);
}
