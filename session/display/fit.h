// SPDX-License-Identifier: GPL-2.0-or-later
// How large the picture is shown, the same rule for the window and the page's canvas: either
// the largest whole multiple of 640 x 480 that fits, so that every emulated pixel is the same
// square of the display's pixels, or the largest 4:3 picture that fits, drawn sharp (frame.h).
// Pure.
#pragma once

#include <algorithm>
#include <cstdint>

#include "devices/screen.h"

enum class Scaling : uint8_t {
  pixelPerfect,  // the largest whole multiple; a room too small for one gets the picture shrunk
  fit,           // the largest 4:3 picture that fits
};

// The largest whole scale at which the picture fits `roomW` x `roomH` pixels; 0 when not even
// the picture itself does.
constexpr int WholeScaleThatFits(int roomW, int roomH) {
  return std::max(std::min(roomW / screenWidth, roomH / screenHeight), 0);
}

struct PictureSize {
  int w = 0, h = 0;
  bool operator==(const PictureSize&) const = default;
};

// The picture's size in a room of `roomW` x `roomH` pixels. 4:3 but for rounding down: the
// side that does not fill the room is the other's share, rounded down.
constexpr PictureSize PictureSizeIn(int roomW, int roomH, Scaling scaling) {
  roomW = std::max(roomW, 0), roomH = std::max(roomH, 0);
  const int whole = WholeScaleThatFits(roomW, roomH);
  if (scaling == Scaling::pixelPerfect && whole >= 1) {
    return {screenWidth * whole, screenHeight * whole};
  }
  if (int64_t{roomW} * screenHeight <= int64_t{roomH} * screenWidth) {
    return {roomW, static_cast<int>(int64_t{roomW} * screenHeight / screenWidth)};
  }
  return {static_cast<int>(int64_t{roomH} * screenWidth / screenHeight), roomH};
}
