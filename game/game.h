// SPDX-License-Identifier: GPL-2.0-or-later
// The game's operations, each named as in the game and working on the one GameState.
#pragma once

#include <cstdint>

#include "devices/numbers.h"

// Status line
void ShowEnergy(int16_t blankCount);

// Game cycle
[[noreturn]] void GameMain();
void SetKeyCodes();  // the codes PollKey gives for the arrows and the space bar
void SetUpGame();

// Play loop, title menu and end screens
void PlayLoop();
void TitleMenu();
void ShowGameOver();
void ShowArrival();

// Ship
void DrawShip();
void MoveShip();

// Orbs
void RespawnOrbs();
void AwardEnergy();

// Shots
void LaunchShot(Single x, Single y, Single heading, Single dx, Single dy);
void UpdateShots();

// Backdrop
void DrawBackdrop();
// One nebula colour from the sum of the two neighbours (-2 to 30) and a Random value, as
// RoundToInt((sum + noise * 3.75) / 2.25) in extended precision gives it, at the same charge.
int16_t NebulaColour(int16_t sum, Single noise);
