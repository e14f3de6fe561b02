// SPDX-License-Identifier: GPL-2.0-or-later
// The page's clips through the browser's own encoders: the clip worker's program hands each
// changed picture, scaled, and the captured sound to its script (clip-worker.js), which encodes
// them with WebCodecs and puts them in a WebM file.
#pragma once

#include <memory>

#include "session/capture/clip.h"

// The page's clips are 1280 x 960.
constexpr int pageClipScale = 2;

std::unique_ptr<ClipEncoder> OpenPageClip();
