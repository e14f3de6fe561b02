// SPDX-License-Identifier: GPL-2.0-or-later
// A 64-bit multiply-xorshift hash over the bytes of each part, eight at a time. Floats are
// hashed by their bit patterns, so a one-ulp difference in a pose shows. Two forms: the serial
// one of the first demo format, and the laned one of the current format, which mixes the long
// parts (the screen, the squares under ship and shots) in eight chains side by side.
#include "session/capture/digest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

#include "devices/numbers.h"
#include "devices/screen.h"
#include "game/state.h"
#include "session/text_file.h"

namespace {

static_assert(std::endian::native == std::endian::little, "digests read words as little-endian");

constexpr uint64_t hashStart = 0xcbf29ce484222325ull;
constexpr uint64_t hashMultiplier = 0x9e3779b97f4a7c15ull;  // odd, bits well spread

// Each word is mixed in by a xor and a multiply, and the high half of the product folded back
// onto the low half, so every bit of a word reaches every bit of the hash within two words. The
// length goes in last, so parts that differ only by trailing zero bytes differ.
uint64_t Mixed(uint64_t value, uint64_t word) {
  const uint64_t h = (value ^ word) * hashMultiplier;
  return h ^ (h >> 32);
}

// Words in lanes: word k of each 64-byte block goes into lane k, the eight lanes starting from
// the hash so far plus their number. The lanes then go into the hash one after another, followed
// by the words after the last whole block. Every word still reaches every bit of its lane within
// two words, and every lane reaches the hash; the serial form waits for each multiply before
// the next, where here eight are in flight.
constexpr int laneCount = 8;
constexpr size_t laneBlockBytes = 8 * laneCount;

struct Hasher {
  explicit Hasher(DigestForm form) : laned(form == DigestForm::laned) {}
  bool laned;
  uint64_t value = hashStart;
  void Word(uint64_t word) { value = Mixed(value, word); }
  void Bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t i = 0;
    if (laned && size >= laneBlockBytes) {
      uint64_t lanes[laneCount];
      for (int k = 0; k < laneCount; ++k)
        lanes[k] = value + static_cast<uint64_t>(k);
      for (; i + laneBlockBytes <= size; i += laneBlockBytes) {
        for (int k = 0; k < laneCount; ++k) {
          uint64_t word;
          std::memcpy(&word, bytes + i + 8 * k, 8);
          lanes[k] = Mixed(lanes[k], word);
        }
      }
      for (const uint64_t lane : lanes)
        Word(lane);
    }
    for (; i + 8 <= size; i += 8) {
      uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      Word(word);
    }
    if (i < size) {
      uint64_t word = 0;
      std::memcpy(&word, bytes + i, size - i);
      Word(word);
    }
    Word(size);
  }
  template <typename T>
  void Value(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &v, sizeof(T));
    Bytes(raw, sizeof(T));
  }
};

}  // namespace

Digest TakeDigest(DigestForm form) {
  Digest d;
  Hasher screenHash(form);
  screenHash.Bytes(screen.pixels.data(), screen.pixels.size());
  for (const PaletteEntry& entry : screen.palette) {
    const uint8_t levels[3] = {entry.red, entry.green, entry.blue};
    screenHash.Bytes(levels, 3);
  }
  d.screen = screenHash.value;
  d.energy = game.energy;

  Hasher ship(form);
  for (Single v : {game.shipX, game.shipY, game.shipHeading, game.prevShipX, game.prevShipY,
                   game.prevShipHeading, game.flamePhaseA, game.flamePhaseB}) {
    ship.Value(v);
  }
  ship.Bytes(game.shipBackdrop.data(), sizeof(game.shipBackdrop));
  d.ship = ship.value;

  Hasher orbs(form);
  for (const Orb& orb : game.orbs) {
    orbs.Value(orb.x);
    orbs.Value(orb.y);
    orbs.Value(orb.hitPoints);
  }
  d.orbs = orbs.value;

  Hasher shots(form);
  shots.Value(game.fireReady);
  shots.Value(game.lastShot);
  if (form == DigestForm::laned) {
    // The shot table's fields packed without the padding, shot by shot, as one part in lanes.
    constexpr size_t shotBytes = 5 * sizeof(Single) + sizeof(int16_t);
    std::array<unsigned char, shotSlots * shotBytes> packed;
    unsigned char* out = packed.data();
    for (const Shot& shot : game.shots) {
      for (Single v : {shot.dx, shot.dy, shot.heading, shot.x, shot.y}) {
        std::memcpy(out, &v, sizeof v);
        out += sizeof v;
      }
      std::memcpy(out, &shot.life, sizeof shot.life);
      out += sizeof shot.life;
    }
    shots.Bytes(packed.data(), packed.size());
  } else {
    for (const Shot& shot : game.shots) {
      for (Single v : {shot.dx, shot.dy, shot.heading, shot.x, shot.y})
        shots.Value(v);
      shots.Value(shot.life);
    }
  }
  shots.Bytes(game.shotBackdrops.data(), sizeof(game.shotBackdrops));
  d.shots = shots.value;

  d.randomState = randomGenerator.state;
  d.randomDraws = randomGenerator.draws;
  return d;
}

uint64_t CombinedDigest(const Digest& digest) {
  Hasher all(DigestForm::serial);
  all.Value(digest.screen);
  all.Value(digest.energy);
  all.Value(digest.ship);
  all.Value(digest.orbs);
  all.Value(digest.shots);
  all.Value(digest.randomState);
  all.Value(digest.randomDraws);
  return all.value;
}

std::string DigestText(const Digest& d) {
  char text[200];
  std::snprintf(text, sizeof text,
                "screen=%016" PRIx64 " energy=%" PRId32 " ship=%016" PRIx64 " orbs=%016" PRIx64
                " shots=%016" PRIx64 " random=%06" PRIx32 "/%" PRIu64,
                d.screen, d.energy, d.ship, d.orbs, d.shots, d.randomState, d.randomDraws);
  return text;
}

// A digest as DigestText writes it, one "name=value" word each: hashes in hex, the energy a
// 32-bit integer, the random generator's 24-bit state in hex and its draws. Returns the problem,
// empty when the digest is good.
std::string ReadDigest(const std::vector<std::string_view>& words, size_t from, Digest* digest) {
  static constexpr std::string_view names[] = {"screen", "energy", "ship",
                                               "orbs",   "shots",  "random"};
  constexpr size_t fields = std::size(names);
  if (words.size() < from || words.size() - from != fields) {
    return "bad digest (screen= energy= ship= orbs= shots= random=, " +
           std::to_string(words.size() - std::min(from, words.size())) + " fields given)";
  }
  Digest d;
  for (size_t i = 0; i < fields; ++i) {
    const std::string_view word = words[from + i];
    if (word.size() <= names[i].size() || word.substr(0, names[i].size()) != names[i] ||
        word[names[i].size()] != '=') {
      return "bad digest: expected '" + std::string(names[i]) + "=', found '" + std::string(word) +
             "'";
    }
    const std::string_view value = word.substr(names[i].size() + 1);
    bool good = false;
    const char* form = "a 64-bit hash in hex";
    switch (i) {
      case 0:
        good = ReadInteger(value, &d.screen, 16);
        break;
      case 1:
        good = ReadInteger(value, &d.energy);
        form = "a 32-bit integer";
        break;
      case 2:
        good = ReadInteger(value, &d.ship, 16);
        break;
      case 3:
        good = ReadInteger(value, &d.orbs, 16);
        break;
      case 4:
        good = ReadInteger(value, &d.shots, 16);
        break;
      case 5: {
        form = "a 24-bit state in hex, '/', the draws";
        const size_t slash = value.find('/');
        good = slash != std::string_view::npos &&
               ReadInteger(value.substr(0, slash), &d.randomState, 16) &&
               d.randomState <= 0xFFFFFF && ReadInteger(value.substr(slash + 1), &d.randomDraws);
        break;
      }
    }
    if (!good) return "bad digest value '" + std::string(word) + "' (" + form + ")";
  }
  *digest = d;
  return {};
}

std::string DigestDifferences(const Digest& recorded, const Digest& played) {
  std::string out;
  const auto add = [&](const std::string& part) {
    if (!out.empty()) out += ", ";
    out += part;
  };
  if (recorded.screen != played.screen) add("screen");
  if (recorded.energy != played.energy) {
    add("energy (" + std::to_string(recorded.energy) + " KW recorded, " +
        std::to_string(played.energy) + " KW played)");
  }
  if (recorded.ship != played.ship) add("ship");
  if (recorded.orbs != played.orbs) add("orbs");
  if (recorded.shots != played.shots) add("shots");
  if (recorded.randomState != played.randomState || recorded.randomDraws != played.randomDraws) {
    add("random state (" + std::to_string(recorded.randomDraws) + " draws recorded, " +
        std::to_string(played.randomDraws) + " played)");
  }
  return out;
}
