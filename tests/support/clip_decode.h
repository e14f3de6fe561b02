// SPDX-License-Identifier: GPL-2.0-or-later
// A clip as a player's tools see it: decoded by FFmpeg's own programs (Debian's ffmpeg), never
// by the program's code, in the folder of the test that made it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_run.h"

namespace clip_decode {

namespace fs = std::filesystem;

using Rgb = std::vector<uint8_t>;  // rows of red, green, blue bytes

// One of FFmpeg's programs with `args`, run in `dir`; its standard output.
inline std::string Tool(const fs::path& dir, const std::string& tool,
                        const std::vector<std::string>& args) {
  std::vector<std::string> argv{tool, "-v", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  const program_run::Result r =
      program_run::Run(program_run::Launch{.argv = argv, .dir = dir, .name = tool});
  EXPECT_EQ(r.code, 0) << tool << ": " << r.err;
  return r.out;
}

// The picture shown at `frame` sixtieths of a second into the clip (hundredths for a GIF,
// whose delays are in those), as rows of RGB.
inline Rgb PictureAt(const fs::path& dir, const std::string& clip, int64_t frame, int rate = 60) {
  Tool(dir, "ffmpeg",
       {"-i", clip, "-map", "0:v", "-vf",
        "fps=" + std::to_string(rate) + ",select=eq(n\\," + std::to_string(frame) + ")",
        "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-y", "picture.rgb"});
  const std::string bytes = program_run::ReadFile(dir / "picture.rgb");
  return Rgb(bytes.begin(), bytes.end());
}

// The pictures of the clip at 60 a second, the rate its sync points have.
inline int64_t FramesAt60(const fs::path& dir, const std::string& clip) {
  const std::string sums =
      Tool(dir, "ffmpeg", {"-i", clip, "-map", "0:v", "-vf", "fps=60", "-f", "framemd5", "-"});
  std::istringstream lines(sums);
  int64_t frames = 0;
  for (std::string line; std::getline(lines, line);)
    frames += !line.empty() && line[0] != '#';
  return frames;
}

}  // namespace clip_decode
