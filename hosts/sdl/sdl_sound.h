// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's sound through SDL's audio device: a float mono stream at 48 kHz (or the rate the
// device grants), filled by the band-limited renderer on SDL's audio thread a block at a time.
// Where the desktop has no stream of its own to the sound server: other drivers (ALSA straight
// to the card, PipeWire's own, the Windows drivers), or a machine without the server's library.
#pragma once

#include <memory>
#include <string>

#include "hosts/sdl/sound_output.h"

// Opens SDL's default device, SDL's audio subsystem being up; on failure returns null with a
// one-line reason.
std::unique_ptr<SoundOutput> OpenSdlSound(const SoundOutputOptions& options, std::string* error);
