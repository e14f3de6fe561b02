// The nebula: every pixel of the field from the two already painted above and to its left, plus
// noise, so the field settles around colours 7 and 8 and starts dark at the top and left edges.
#include "devices/screen.h"
#include "game/game.h"

void DrawBackdrop() {
  // One column beyond the right edge and one row below the bottom are computed too: their reads
  // give -1 and their pixels are not drawn, but each still takes its Random value, and the
  // sequence of every later draw depends on that.
  for (Single x = 0; x <= 640; x = x + 1) {
    for (Single y = 16; y <= 480; y = y + 1) {
      const int16_t above = ReadPixel(x, y - 1);
      const int16_t left = ReadPixel(x - 1, y);
      const int16_t s = int16_t(above + left);
      const int16_t colour = RoundToInt((Extended(s) + Extended(Random()) * 3.75L) / 2.25L);
      SetPixel(x, y, colour);
    }
  }
}
