// SPDX-License-Identifier: GPL-2.0-or-later
// PrintText with any bytes from any cursor position the text grid can be in (column 81 is the
// state after a character in column 80), in any text colour, and MoveCursor with any int16.
// Afterwards the cursor must be on the grid and every pixel an attribute of the palette.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "devices/host.h"
#include "devices/keyboard.h"
#include "devices/machine.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "session/exit_codes.h"

namespace {

// A fatal error waits for a key: hand it one, so a refused call ends instead of hanging.
class KeyOnPoll : public Host {
 public:
  void Frame(int64_t) override {}
  void PollKeyStarting(uint64_t) override { TypeKey(0x1C0D, NowCounts()); }
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz_print_text: %s (cursor %d,%d)\n", what, textGrid.row, textGrid.column);
  std::abort();
}

// The scan itself is left out of the coverage and the sanitizers: it would drown the signal of
// the code under test and take most of every execution.
__attribute__((no_sanitize("address", "undefined", "coverage"))) bool AttributesInPalette() {
  uint64_t any = 0;
  const uint8_t* pixels = screen.pixels.data();
  for (size_t i = 0; i < screenWidth * screenHeight; i += 8) {
    uint64_t word;
    std::memcpy(&word, pixels + i, 8);
    any |= word;
  }
  return (any & 0xF0F0F0F0F0F0F0F0ull) == 0;
}

void CheckScreen() {
  if (textGrid.row < 1 || textGrid.row > textRows) Fail("cursor row off the grid");
  if (textGrid.column < 1 || textGrid.column > textColumns + 1) Fail("cursor column off the grid");
  if (!AttributesInPalette()) Fail("a pixel holds an attribute above 15");
}

}  // namespace

// Input: row byte, column byte, colour byte, a mode byte, then the text. Mode bit 0 asks for a
// MoveCursor with the raw int16 row and column words that follow instead of a set position.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static KeyOnPoll host;
  if (size < 4) return 0;
  ResetMachine(MachineConfig{1.0, &host});
  OpenScreen();
  textGrid.row = 1 + data[0] % textRows;
  textGrid.column = 1 + data[1] % (textColumns + 1);
  const uint8_t mode = data[3];
  data += 4;
  size -= 4;
  try {
    RunProgram([&] {
      SetTextColour(static_cast<int16_t>(mode >> 4));
      if ((mode & 1) != 0 && size >= 4) {
        const auto row = static_cast<int16_t>(data[0] | data[1] << 8);
        const auto column = static_cast<int16_t>(data[2] | data[3] << 8);
        data += 4;
        size -= 4;
        MoveCursor(row, column);
        if (row < 1 || row > textRows || column < 1 || column > textColumns) {
          Fail("MoveCursor took a position off the grid");
        }
      }
      PrintText(std::string_view(reinterpret_cast<const char*>(data), size));
    });
  } catch (const ProgramExit& exit) {
    if (!exit.fatalError) Fail("program ended other than by a fatal error");
  }
  CheckScreen();
  return 0;
}
