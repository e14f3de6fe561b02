// SPDX-License-Identifier: GPL-2.0-or-later
// Adds a shot to the shot table and saves the square under its starting point; its dot is first
// drawn by the next UpdateShots.
#include "devices/screen.h"
#include "game/game.h"
#include "game/state.h"

void LaunchShot(Single x, Single y, Single heading, Single dx, Single dy) {
  // At the cap the newest shot takes over slot 500; the dot of the shot it replaces stays on the
  // screen, since nothing is left to put back under it.
  game.lastShot = int16_t(game.lastShot + 1);
  if (game.lastShot >= 500) game.lastShot = 500;

  SaveBlock(Single(Extended(x) - 1), Single(Extended(y) - 1), Single(Extended(x) + 1),
            Single(Extended(y) + 1), game.shotBackdrops, 8 * game.lastShot);

  Shot& shot = game.shots[game.lastShot];
  shot.dx = dx;
  shot.dy = dy;
  shot.x = x;
  shot.y = y;
  shot.life = 300;
  shot.heading = heading;
}
