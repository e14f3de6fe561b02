// SPDX-License-Identifier: GPL-2.0-or-later
// Program start and the endless game cycle: title menu, set-up of a fresh game, play loop, and
// back to the title menu. The program ends only from the title menu.
#include <string>

#include "devices/numbers.h"
#include "devices/screen.h"
#include "devices/text.h"
#include "game/game.h"
#include "game/state.h"

void SetKeyCodes() {
  game.keyUp = std::string{'\0', 'H'};
  game.keyDown = std::string{'\0', 'P'};
  game.keyLeft = std::string{'\0', 'K'};
  game.keyRight = std::string{'\0', 'M'};
  game.keyFire = std::string{' '};
}

void GameMain() {
  OpenScreen();
  game.lastShot = -1;
  SetKeyCodes();

  for (;;) {
    // Drops the shots of the last game; their table entries stay as they were.
    game.lastShot = -1;
    TitleMenu();
    SetUpGame();
    PlayLoop();
  }
}

void SetUpGame() {
  // The tint: three whole numbers 0 to 62, one per channel.
  const Single tintRed = Single(Floor(Extended(Random()) * 63));
  const Single tintGreen = Single(Floor(Extended(Random()) * 63));
  const Single tintBlue = Single(Floor(Extended(Random()) * 63));

  // Sixteen shades from half the tint upwards, each about two levels brighter than the last.
  for (Single i = 0; i <= 15; i = i + 1) {
    const Single rampLevel = Single(Floor(Extended(i) * 3.9375));
    const Single redLevel = Single(Floor((Extended(tintRed) + rampLevel) / 2));
    const Single greenLevel = Single(Floor((Extended(tintGreen) + rampLevel) / 2));
    const Single blueLevel = Single(Floor((Extended(tintBlue) + rampLevel) / 2));
    SetPaletteEntry(RoundToInt(i), RoundToLong(Extended(blueLevel) * 65536 +
                                               Extended(greenLevel) * 256 + redLevel));
  }

  // The ship may land where MoveShip would not let it stand (shipX below 15, shipY below 31 or
  // above 464); its first move pulls it in. The heading's factor is the single nearest 6.28.
  game.shipX = Single(Extended(Random()) * 624);
  game.shipY = Single(Extended(Random()) * 463 + 16);
  game.shipHeading = Single(Extended(Random()) * 6.28f);

  // The backdrop takes a while; this stays on the top row until the first status line.
  MoveCursor(1, 1);
  PrintText("Loading.......");
  DrawBackdrop();

  for (Orb& orb : game.orbs)
    orb.hitPoints = 0;
  RespawnOrbs();

  // The six awards above do not count. The status line still shows their total until the
  // play loop's first ShowEnergy.
  game.energy = 100;

  SaveBlock(Single(Extended(game.shipX) - 15), Single(Extended(game.shipY) - 15),
            Single(Extended(game.shipX) + 15), Single(Extended(game.shipY) + 15), game.shipBackdrop,
            0);
  DrawShip();
}
