// The one GameState, zeroed at program start like every variable of the original program.
#include "game/state.h"

GameState game;
