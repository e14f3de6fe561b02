// SPDX-License-Identifier: GPL-2.0-or-later
// A fingerprint of the run at one instant: the screen with its palette and every part of the
// game state, each part hashed on its own so that a mismatch can say what differs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct Digest {
  uint64_t screen = 0;  // pixels and palette
  int32_t energy = 0;
  uint64_t ship = 0;  // pose, previous pose, flame phases, the square saved under the ship
  uint64_t orbs = 0;
  uint64_t shots = 0;  // fireReady, lastShot, the shot table and the squares under the shots
  uint32_t randomState = 0;
  uint64_t randomDraws = 0;
  bool operator==(const Digest&) const = default;
};

// The serial form is the digest of demo format 1; the laned one, several times as fast over the
// screen, that of the current format. The two give different values for the same state.
enum class DigestForm : uint8_t { serial, laned };
Digest TakeDigest(DigestForm form = DigestForm::laned);

// One hash of all the parts, for a single figure to compare.
uint64_t CombinedDigest(const Digest& digest);

// "screen=... energy=... ship=... orbs=... shots=... random=STATE/DRAWS", hex hashes.
std::string DigestText(const Digest& digest);
// Reads the six words DigestText writes, from words[from] on, with every value range-checked;
// returns the problem, empty when the digest is good.
std::string ReadDigest(const std::vector<std::string_view>& words, size_t from, Digest* digest);

// The names of the parts that differ, ", "-separated ("screen, energy (55 recorded, 53 played)").
std::string DigestDifferences(const Digest& recorded, const Digest& played);
