// SPDX-License-Identifier: GPL-2.0-or-later
// The one GameState, zeroed at program start like every variable of the original program.
#include "game/state.h"

GameState game;
