// SPDX-License-Identifier: GPL-2.0-or-later
// The page's keys: KeyboardEvent.code names the key by its place on the keyboard, whatever the
// layout prints on it, which is what the key table's USB usages number. Pure: no browser here.
#pragma once

#include <cstdint>
#include <string_view>

// The USB usage of the key that KeyboardEvent.code `code` names ("KeyA", "ArrowUp",
// "Numpad5"), or 0 for a key the PC keyboard has no place for.
uint16_t UsageOfDomCode(std::string_view code);
