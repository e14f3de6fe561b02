// SPDX-License-Identifier: GPL-2.0-or-later
// The clip encoders a build has: each is compiled only where its library was found at build
// time (ORBFIELD_HAVE_FFMPEG for .mp4, .webm and .mkv, ORBFIELD_HAVE_GIFLIB for .gif).
#pragma once

#include <memory>
#include <string>

#include "session/capture/clip.h"
#include "session/capture/output_file.h"

// What this build's FFmpeg libraries lack to write `format` ("" when nothing): an encoder or a
// container that a library built without it does not have.
std::string FfmpegClipLacks(ClipFormat format);
// An encoder writing into `out` (open, its own for the clip's length) at `scale` times the
// picture. On failure returns null with `error` as the reason.
std::unique_ptr<ClipEncoder> OpenFfmpegClip(ClipFormat format, OutputFile& out, int scale,
                                            std::string* error);

std::unique_ptr<ClipEncoder> OpenGifClip(OutputFile& out, int scale, std::string* error);
