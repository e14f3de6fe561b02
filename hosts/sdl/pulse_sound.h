// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's own stream to a sound server (PulseAudio, or PipeWire's stand-in for it), where
// SDL would talk to one: a deep queue in the server that never runs dry, and tones written
// over it just past where the server reads, so the queue's depth costs no delay.
#pragma once

#include <memory>
#include <string>

#include "hosts/sdl/sound_output.h"

// Connects to the sound server the environment names (or the user's own); on failure (no
// client library, no server, a stream refused) returns null with a one-line reason.
std::unique_ptr<SoundOutput> OpenPulseSound(const SoundOutputOptions& options, std::string* error);
