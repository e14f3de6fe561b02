// SPDX-License-Identifier: GPL-2.0-or-later
// The compact demo: unsigned LEB128 numbers (signed ones zigzagged), hashes as eight bytes
// little-endian, in this order: the version, the demo's format version, the program version,
// the speed (the double's bits), the start time in seconds of the day, the typematic delay and
// period, the rewinds, loads and assists; the table of distinct keys (kind, physical key,
// code); the events as pairs of a key's index and milliseconds since the last event, then the
// counts each is off its millisecond; the checkpoints as seconds since the last one, then their
// tags; the end's kind, number, counts and digest.
#include "session/demo_binary.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <tuple>
#include <vector>

#include "devices/timing.h"
#include "session/settings.h"

namespace {

// The kinds of the key table: a tap is a press and the release of the same key at one instant.
enum class Token : uint8_t { press, release, type, tap };

// Whole milliseconds, rounded half up, and the timer counts of that millisecond.
int64_t MsOf(int64_t counts) {
  return (counts * 1000 + pitRateHz / 2) / pitRateHz;
}
int64_t CountsOfMs(int64_t ms) {
  // The encoder subtracts this from an event's counts and Events() adds it back, so times come
  // back exact whatever the rounding, as long as both sides use the same formula.
  return (ms * pitRateHz + 500) / 1000;
}

class Out {
 public:
  void Byte(uint8_t b) { bytes_.push_back(static_cast<char>(b)); }
  void Number(uint64_t n) {
    // Seven bits go out at a time, lowest first, with 0x80 on each byte that has another after it:
    // 300 becomes 0xAC 0x02. Testing at the bottom gives zero its one byte.
    do {
      const uint8_t low = n & 0x7F;
      n >>= 7;
      Byte(n != 0 ? low | 0x80 : low);
    } while (n != 0);
  }
  void Signed(int64_t n) {
    // Zigzag keeps small values of either sign short: 0, -1, 1, -2 become 0, 1, 2, 3. Adding one
    // before negating keeps the lowest int64_t from overflowing.
    Number(n >= 0 ? static_cast<uint64_t>(n) << 1 : (static_cast<uint64_t>(-(n + 1)) << 1) | 1);
  }
  void Word(uint64_t w) {
    for (int i = 0; i < 8; ++i)
      Byte(static_cast<uint8_t>(w >> (8 * i)));
  }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// A cursor over bytes it does not own, which must outlive it. A failed read returns false;
// ranOut() then tells missing bytes from a value that was refused.
class In {
 public:
  explicit In(std::string_view bytes) : bytes_(bytes) {}
  bool Byte(uint8_t* b) {
    if (at_ >= bytes_.size()) {
      ranOut_ = true;
      return false;
    }
    *b = static_cast<uint8_t>(bytes_[at_++]);
    return true;
  }
  // At most 63 bits, so every value fits an int64_t.
  bool Number(uint64_t* n) {
    *n = 0;
    // Nine bytes of seven bits fill the 63; a ninth byte that still asks for another ends in the
    // refusal below, without setting ranOut_.
    for (int shift = 0; shift < 63; shift += 7) {
      uint8_t b = 0;
      if (!Byte(&b)) return false;
      *n |= uint64_t{b & 0x7Fu} << shift;
      if ((b & 0x80) == 0) return (*n >> 63) == 0;
    }
    return false;
  }
  bool Number(int64_t* n, int64_t most) {
    uint64_t u = 0;
    // A negative `most` refuses everything, which is what an index into an empty table needs: its
    // limit is -1. On failure *n is left as it was.
    if (most < 0 || !Number(&u) || u > static_cast<uint64_t>(most)) return false;
    *n = static_cast<int64_t>(u);
    return true;
  }
  bool Signed(int64_t* n) {
    uint64_t u = 0;
    if (!Number(&u)) return false;
    *n = (u & 1) != 0 ? -static_cast<int64_t>(u >> 1) - 1 : static_cast<int64_t>(u >> 1);
    return true;
  }
  bool Word(uint64_t* w) {
    *w = 0;
    for (int i = 0; i < 8; ++i) {
      uint8_t b = 0;
      if (!Byte(&b)) return false;
      *w |= uint64_t{b} << (8 * i);
    }
    return true;
  }
  size_t Left() const { return bytes_.size() - at_; }
  // A read went past the last byte: whatever the value was, the bytes were cut short.
  bool ranOut() const { return ranOut_; }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
  bool ranOut_ = false;
};

using KeyOf = std::tuple<uint8_t, uint16_t, uint16_t>;

struct Item {
  KeyOf key;
  int64_t counts;
};

// The events as the link's items: a press and the release of its key at the same instant
// become one tap.
std::vector<Item> ItemsOf(const std::vector<KeyEvent>& events) {
  std::vector<Item> items;
  for (size_t i = 0; i < events.size(); ++i) {
    const KeyEvent& e = events[i];
    // Token's first three values must match KeyEvent::Kind's numbers, since the kinds are cast
    // here and cast back in Events().
    Token token = static_cast<Token>(e.kind);
    if (e.kind == KeyEvent::Kind::press && i + 1 < events.size()) {
      const KeyEvent& next = events[i + 1];
      if (next.kind == KeyEvent::Kind::release && next.physicalKey == e.physicalKey &&
          next.atCounts == e.atCounts) {
        token = Token::tap;
        ++i;
      }
    }
    // The release's code and the typed key's physical key are zeroed, so that releases of one key
    // share a table entry even when their codes differ. They come back as zero after decoding.
    const uint16_t physical = e.kind == KeyEvent::Kind::type ? 0 : e.physicalKey;
    const uint16_t code = e.kind == KeyEvent::Kind::release ? 0 : e.code;
    items.push_back({{static_cast<uint8_t>(token), physical, code}, e.atCounts});
  }
  return items;
}

void PutDigest(Out& out, const Digest& d) {
  out.Word(d.screen);
  out.Signed(d.energy);
  out.Word(d.ship);
  out.Word(d.orbs);
  out.Word(d.shots);
  out.Number(d.randomState);
  out.Number(d.randomDraws);
}

bool GetDigest(In& in, Digest* d) {
  int64_t energy = 0, state = 0, draws = 0;
  // The reads stop at the first failure, and the words already read stay in *d, so a failed digest
  // is half filled. The state must fit 24 bits.
  if (!in.Word(&d->screen) || !in.Signed(&energy) || !in.Word(&d->ship) || !in.Word(&d->orbs) ||
      !in.Word(&d->shots) || !in.Number(&state, 0xFFFFFF) || !in.Number(&draws, INT64_MAX)) {
    return false;
  }
  if (energy < INT32_MIN || energy > INT32_MAX) return false;
  d->energy = static_cast<int32_t>(energy);
  d->randomState = static_cast<uint32_t>(state);
  d->randomDraws = static_cast<uint64_t>(draws);
  return true;
}

// The latest instant any record of a demo may have: ten days, the longest run there is.
constexpr int64_t latestCounts = maxTimeRange.max * pitRateHz;

// Fills a Demo part by part. The lists are appended to, so the Demo must start empty; `name` is
// held by reference and must outlive the decoder.
class Decoder {
 public:
  Decoder(std::string_view bytes, const std::string& name, Demo* demo)
      : in_(bytes), name_(name), demo_(demo) {}

  bool Decode(std::string* error) {
    // Each part begins where the one before stopped, so the order is the format's, and && ends the
    // work at the first failure.
    const bool good = Header() && Events() && Checks() && End();
    if (good && in_.Left() != 0) problem_ = "bytes after the end";
    // Missing bytes win over any text a part set: an event cut in half makes Events() say "bad
    // event", yet the error reads "truncated".
    if (in_.ranOut()) problem_ = "truncated";
    if (!good || !problem_.empty()) {
      *error = name_ + ": " + (problem_.empty() ? "truncated" : problem_);
      return false;
    }
    return true;
  }

 private:
  bool Problem(std::string text) {
    problem_ = std::move(text);
    return false;
  }

  bool Header() {
    uint8_t version = 0;
    if (!in_.Byte(&version)) return false;
    // Tested before any other byte is read, since another version might lay out the rest
    // differently.
    if (version != demoBinaryVersion) {
      return Problem("a link of version " + std::to_string(version) + ", this program reads " +
                     std::to_string(demoBinaryVersion));
    }
    int64_t format = 0, length = 0;
    if (!in_.Number(&format, 99) || !in_.Number(&length, 64)) return false;
    if (format < oldestDemoFormatVersion || format > demoFormatVersion) {
      return Problem("demo format version " + std::to_string(format));
    }
    demo_->formatVersion = static_cast<int>(format);
    std::string version_text;
    for (int64_t i = 0; i < length; ++i) {
      uint8_t c = 0;
      if (!in_.Byte(&c)) return false;
      if (c <= ' ' || c >= 0x7F) return Problem("a program version that is not a word");
      version_text.push_back(static_cast<char>(c));
    }
    if (version_text.empty()) return Problem("no program version");
    demo_->programVersion = version_text;
    uint64_t speedBits = 0;
    if (!in_.Word(&speedBits)) return false;
    std::memcpy(&demo_->speed, &speedBits, sizeof speedBits);
    if (!speedRange.Holds(demo_->speed)) return Problem("bad speed");
    int64_t start = 0;
    // 86399 is 23:59:59; below, 45296 splits into 12:34:56.
    if (!in_.Number(&start, 86399)) return Problem("bad start time");
    demo_->startTime = {static_cast<int>(start / 3600), static_cast<int>(start / 60 % 60),
                        static_cast<int>(start % 60)};
    Typematic& t = demo_->typematic;
    if (!in_.Number(&t.delayCounts, INT64_MAX) || !in_.Number(&t.periodCounts, INT64_MAX)) {
      return false;
    }
    if (!typematicDelayRange.Holds(t.delayCounts) || !typematicPeriodRange.Holds(t.periodCounts)) {
      return Problem("bad typematic settings");
    }
    DemoMarks& marks = demo_->marks;
    int64_t assists = 0;
    if (!in_.Number(&marks.rewinds, INT32_MAX) || !in_.Number(&marks.loads, INT32_MAX) ||
        !in_.Number(&assists, 7)) {
      return Problem("bad marks");
    }
    marks.assists = static_cast<uint8_t>(assists);
    return true;
  }

  bool Events() {
    // Each table entry takes at least three bytes, each event at least three.
    int64_t keyCount = 0;
    // Left() is taken before the count is read, so the limit includes the count's own bytes and is
    // a little loose: 10 bytes left allow 3 entries.
    if (!in_.Number(&keyCount, static_cast<int64_t>(in_.Left() / 3))) return false;
    std::vector<KeyOf> keys;
    for (int64_t i = 0; i < keyCount; ++i) {
      uint8_t token = 0;
      int64_t physical = 0, code = 0;
      if (!in_.Byte(&token) || !in_.Number(&physical, 0xFFFF) || !in_.Number(&code, 0xFFFF)) {
        return false;
      }
      if (token > static_cast<uint8_t>(Token::tap)) return Problem("bad key kind");
      keys.emplace_back(token, static_cast<uint16_t>(physical), static_cast<uint16_t>(code));
    }
    int64_t count = 0;
    if (!in_.Number(&count, static_cast<int64_t>(in_.Left() / 3))) return false;
    // Pointers into keys, so keys must not grow from here on.
    std::vector<const KeyOf*> which;
    std::vector<int64_t> ms;
    int64_t lastMs = 0;
    // The offsets come after all the pairs, so this pass keeps each event's key and millisecond,
    // and the second pass turns them into events.
    for (int64_t i = 0; i < count; ++i) {
      int64_t index = 0, step = 0;
      if (!in_.Number(&index, keyCount - 1) || !in_.Number(&step, latestCounts)) {
        return Problem("bad event");
      }
      // Both the step and the running sum are limited at each turn, so neither the sum nor the
      // multiplication in CountsOfMs can overflow.
      lastMs += step;
      if (lastMs > latestCounts / pitRateHz * 1000) return Problem("an event past ten days");
      which.push_back(&keys[static_cast<size_t>(index)]);
      ms.push_back(lastMs);
    }
    int64_t last = 0;
    for (int64_t i = 0; i < count; ++i) {
      int64_t off = 0;
      // One second of counts either way is far more than the encoder's remainder of about half a
      // millisecond, yet keeps the addition below small.
      if (!in_.Signed(&off) || off < -pitRateHz || off > pitRateHz) return Problem("bad event");
      const int64_t counts = CountsOfMs(ms[static_cast<size_t>(i)]) + off;
      // Starting from zero, this also refuses a negative time; equal times pass, as several keys
      // may share an instant.
      if (counts < last) return Problem("events out of time order");
      last = counts;
      const auto [token, physical, code] = *which[static_cast<size_t>(i)];
      KeyEvent event;
      event.atCounts = counts;
      event.physicalKey = physical;
      event.code = code;
      // A tap at counts 5000 gives back a press with the code and a release with code 0, both at
      // 5000.
      if (static_cast<Token>(token) == Token::tap) {
        event.kind = KeyEvent::Kind::press;
        demo_->events.push_back(event);
        event.kind = KeyEvent::Kind::release;
        event.code = 0;
      } else {
        event.kind = static_cast<KeyEvent::Kind>(token);
      }
      demo_->events.push_back(event);
    }
    return true;
  }

  bool Checks() {
    int64_t count = 0;
    if (!in_.Number(&count, static_cast<int64_t>(in_.Left() / 2))) return false;
    int64_t second = 0;
    for (int64_t i = 0; i < count; ++i) {
      int64_t step = 0;
      // A step of zero would repeat a second, so checkpoints rise strictly.
      if (!in_.Number(&step, maxTimeRange.max) || step == 0) return Problem("bad checkpoint");
      second += step;
      if (second > maxTimeRange.max) return Problem("a checkpoint past ten days");
      DemoCheck check;
      // The encoder divides the frame by framesPerCheckpoint, so a frame survives the round trip
      // just when it is a multiple.
      check.frame = second * framesPerCheckpoint;
      demo_->checks.push_back(check);
    }
    for (DemoCheck& check : demo_->checks) {
      uint8_t tag = 0;
      if (!in_.Byte(&tag)) return false;
      check.tag = tag;
    }
    return true;
  }

  bool End() {
    DemoEnd& end = demo_->end;
    uint8_t kind = 0;
    if (!in_.Byte(&kind)) return false;
    if (kind > static_cast<uint8_t>(DemoEnd::Kind::poll)) return Problem("bad end kind");
    end.kind = static_cast<DemoEnd::Kind>(kind);
    if (!in_.Number(&end.value, INT64_MAX) || !in_.Number(&end.counts, latestCounts) ||
        !GetDigest(in_, &end.digest)) {
      return Problem("bad end");
    }
    // Needs Events() to have run. Equal counts pass, so a run may end at the instant of its last
    // key.
    if (!demo_->events.empty() && end.counts < demo_->events.back().atCounts) {
      return Problem("the end before the last event");
    }
    return true;
  }

  In in_;
  const std::string& name_;
  Demo* demo_;
  std::string problem_;
};

}  // namespace

// Writes the parts in the order Decoder reads them. The demo must already be within Decoder's
// limits, such as a program version of 1 to 64 characters, as nothing is checked here.
std::string EncodeDemoBinary(const Demo& demo) {
  Out out;
  out.Byte(demoBinaryVersion);
  out.Number(static_cast<uint64_t>(demo.formatVersion));
  out.Number(demo.programVersion.size());
  for (const char c : demo.programVersion)
    out.Byte(static_cast<uint8_t>(c));
  uint64_t speedBits = 0;
  std::memcpy(&speedBits, &demo.speed, sizeof speedBits);
  out.Word(speedBits);
  const ClockTime& start = demo.startTime;
  out.Number(static_cast<uint64_t>(start.hours * 3600 + start.minutes * 60 + start.seconds));
  out.Number(static_cast<uint64_t>(demo.typematic.delayCounts));
  out.Number(static_cast<uint64_t>(demo.typematic.periodCounts));
  out.Number(static_cast<uint64_t>(demo.marks.rewinds));
  out.Number(static_cast<uint64_t>(demo.marks.loads));
  out.Number(demo.marks.assists);

  const std::vector<Item> items = ItemsOf(demo.events);
  std::map<KeyOf, size_t> index;
  std::vector<KeyOf> keys;
  for (const Item& item : items) {
    // emplace does nothing for a key already there, so an index is the position of first sight:
    // keys A, B, A give a table of A, B and the indices 0, 1, 0.
    if (index.emplace(item.key, keys.size()).second) keys.push_back(item.key);
  }
  out.Number(keys.size());
  for (const auto& [token, physical, code] : keys) {
    out.Byte(token);
    out.Number(physical);
    out.Number(code);
  }
  out.Number(items.size());
  int64_t lastMs = 0;
  for (const Item& item : items) {
    out.Number(index[item.key]);
    // Subtracting rounded milliseconds, not rounding the differences, keeps errors from adding up:
    // 1000, 1000, 1250 give 1000, 0, 250. Events must be in time order, as a negative step would
    // wrap to a huge unsigned number.
    out.Number(static_cast<uint64_t>(MsOf(item.counts) - lastMs));
    lastMs = MsOf(item.counts);
  }
  for (const Item& item : items)
    out.Signed(item.counts - CountsOfMs(MsOf(item.counts)));

  out.Number(demo.checks.size());
  int64_t second = 0;
  for (const DemoCheck& check : demo.checks) {
    out.Number(static_cast<uint64_t>(check.frame / framesPerCheckpoint - second));
    second = check.frame / framesPerCheckpoint;
  }
  // A checkpoint that already holds a tag, as decoded ones do, passes it on; a full one has its
  // tag worked out from its counts and digest.
  for (const DemoCheck& check : demo.checks)
    out.Byte(check.tag ? *check.tag : CheckTag(check.counts, check.digest));

  out.Byte(static_cast<uint8_t>(demo.end.kind));
  out.Number(static_cast<uint64_t>(demo.end.value));
  out.Number(static_cast<uint64_t>(demo.end.counts));
  PutDigest(out, demo.end.digest);
  return out.Take();
}

bool DecodeDemoBinary(std::string_view bytes, const std::string& name, Demo* demo,
                      std::string* error) {
  // Decoding goes into a local, so a failure leaves *demo untouched.
  Demo decoded;
  decoded.fileName = name;
  decoded.end.line = 0;
  Decoder decoder(bytes, name, &decoded);
  if (!decoder.Decode(error)) return false;
  *demo = std::move(decoded);
  return true;
}
