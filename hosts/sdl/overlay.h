// SPDX-License-Identifier: GPL-2.0-or-later
// What the desktop draws over the picture besides the message band: the timer at the top
// right, the input display at the bottom left and the ghost's outline where the best run's ship
// was. Like the band it is drawn by the window over the emulated screen, never into it, so
// screenshots, demos and digests never see it. Pure: what to show in, pictures and the places
// to draw again out; the window turns each piece into one draw.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hosts/sdl/messages.h"
#include "session/best_run.h"

// One thing over the picture: `rect` of the picture's own pixels (scaled with it), its ARGB
// pixels row by row, blended by their alpha. `version` changes whenever the picture does.
struct OverlayPiece {
  BandRect rect;
  std::vector<uint32_t> pixels;
  uint64_t version = 0;
};

class Overlay {
 public:
  enum Piece : size_t { timer, keys, ghost, pieceCount };

  // The timer's lines; none: no timer.
  void ShowTimer(const std::vector<std::string>& lines);
  // The game keys held (GameKeyBit); none: no input display.
  void ShowKeys(std::optional<uint8_t> keys);
  // The ghost's pose; none: no ghost.
  void ShowGhost(const std::optional<GhostPose>& pose);

  // A piece with an empty rectangle is not shown.
  const std::array<OverlayPiece, pieceCount>& pieces() const { return pieces_; }
  // What must be drawn again from the picture since the last call: where each piece that
  // changed was and where it is now.
  std::vector<BandRect> TakeChanged();

 private:
  void Set(Piece piece, BandRect rect, std::vector<uint32_t> pixels);

  std::array<OverlayPiece, pieceCount> pieces_;
  std::array<BandRect, pieceCount> drawn_{};
  std::array<uint64_t, pieceCount> drawnVersion_{};
  std::vector<std::string> timerLines_;
  std::optional<uint8_t> keys_;
  std::optional<GhostPose> ghost_;
};

// The part of `rect` inside the 640 x 480 picture (a ghost may stand over its edge).
BandRect InPicture(const BandRect& rect);

// The pictures of the pieces, each with its place: the lines right-aligned on a dark panel at
// the top right, below the status line; a key cell for each game key, lit when held, at the
// bottom left above the message band; the ship's outline, its hull and nose, at the pose.
std::vector<uint32_t> TimerPixels(const std::vector<std::string>& lines, BandRect* rect);
std::vector<uint32_t> KeysPixels(uint8_t keys, BandRect* rect);
std::vector<uint32_t> GhostPixels(const GhostPose& pose, BandRect* rect);
