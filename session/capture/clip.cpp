// SPDX-License-Identifier: GPL-2.0-or-later
// The clip's timeline: where it starts and ends in the run, which picture is frame n, which
// sample of the captured track is its first. The encoders only see clip frames and samples.
#include "session/capture/clip.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "devices/timing.h"
#include "session/capture/clip_encoders.h"

namespace {

// Indexed by ClipFormat's value, so the order must be that of the enum. A build with FFmpeg does
// not use it, hence the attribute.
[[maybe_unused]] constexpr const char* formatNames[] = {"H.264", "VP9", "FFV1", "GIF"};

std::string Lower(std::string_view text) {
  std::string lower(text);
  // tolower is undefined for negative values other than EOF, which a plain char above 127 may be;
  // the cast avoids them.
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

bool EndsWith(const std::string& text, std::string_view end) {
  // The length is tested first, since for a text shorter than `end` the subtraction would wrap
  // around to a huge position and compare would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// What this build lacks to write `format`: "" when nothing.
std::string Lacks(ClipFormat format) {
  // GIF depends on giflib and the other three on FFmpeg, independently of each other, so a build
  // may have either, both or neither.
  if (format == ClipFormat::gif) {
#ifdef ORBFIELD_HAVE_GIFLIB
    return "";
#else
    return "this build has no GIF writer (it was built without giflib)";
#endif
  }
#ifdef ORBFIELD_HAVE_FFMPEG
  return FfmpegClipLacks(format);
#else
  return std::string("this build has no ") + formatNames[static_cast<int>(format)] +
         " video (it was built without FFmpeg's libraries)";
#endif
}

// What the build writes, for a refusal's line: ".mkv and .gif", or "" for nothing.
std::string FormatsBuilt() {
  // In the order of ClipFormat, whose values index it; a new format needs an entry here and a
  // higher loop bound.
  static constexpr const char* extensions[] = {".mp4", ".webm", ".mkv", ".gif"};
  std::vector<std::string> built;
  for (int f = 0; f < 4; ++f) {
    if (Lacks(static_cast<ClipFormat>(f)).empty()) built.push_back(extensions[f]);
  }
  // The last item is joined with "and", those before it with commas: three give ".mp4, .webm and
  // .gif", two ".mkv and .gif", and one stands alone.
  std::string text;
  for (size_t i = 0; i < built.size(); ++i)
    text += (i == 0 ? "" : i + 1 == built.size() ? " and " : ", ") + built[i];
  return text;
}

// Rounds up for a not negative and b positive: 7 by 3 is 9 / 3 = 3, while 6 by 3 is 8 / 3 = 2.
int64_t CeilDiv(int64_t a, int64_t b) {
  return (a + b - 1) / b;
}

}  // namespace

// Only the end of the name counts: "CLIP.GIF" is a GIF, "clip.gif.txt" is none of them.
std::optional<ClipFormat> ClipFormatOf(std::string_view path) {
  const std::string lower = Lower(path);
  if (EndsWith(lower, ".mp4")) return ClipFormat::mp4;
  if (EndsWith(lower, ".webm")) return ClipFormat::webm;
  if (EndsWith(lower, ".mkv")) return ClipFormat::mkv;
  if (EndsWith(lower, ".gif")) return ClipFormat::gif;
  return std::nullopt;
}

// A build that writes nothing is dealt with first, so the later lines have at least one format to
// offer in its place.
std::string ClipRefusal(const std::string& path) {
  const std::string built = FormatsBuilt();
  if (built.empty()) {
    return "--video: this build has no video (it was built without FFmpeg's libraries and "
           "giflib)";
  }
  const std::optional<ClipFormat> format = ClipFormatOf(path);
  if (!format) return "--video: " + path + ": the name says no clip format (" + built + ")";
  const std::string lacks = Lacks(*format);
  if (lacks.empty()) return "";
  return "--video: " + path + ": " + lacks + "; it writes " + built;
}

ClipWriter::ClipWriter() = default;
ClipWriter::~ClipWriter() = default;

bool ClipWriter::Open(const ClipOptions& options, std::string* error) {
  options_ = options;
  converter_ = std::make_unique<FrameConverter>();
  track_ = std::make_unique<SpeakerTrack>();
  // With an encoder of the host's own, out_ is never opened, which Finish relies on to know that
  // there is no file to commit.
  if (options.encoder) {
    encoder_ = options.encoder();
    if (encoder_ == nullptr) *error = "the clip's encoder could not be started";
    return encoder_ != nullptr;
  }
  // Checked before the file is created, so a refused name leaves nothing on the disk. Passing it
  // also means that ClipFormatOf has a value to dereference below, and that the library for that
  // format is built in, so a branch emptied by its #ifdef is not reached.
  if (const std::string refusal = ClipRefusal(options.path); !refusal.empty()) {
    *error = refusal;
    return false;
  }
  if (!out_.Open(options.path, error)) return false;
  std::string why;
  const ClipFormat format = *ClipFormatOf(options.path);
  if (format == ClipFormat::gif) {
#ifdef ORBFIELD_HAVE_GIFLIB
    encoder_ = OpenGifClip(out_, options.scale, &why);
#endif
  } else {
#ifdef ORBFIELD_HAVE_FFMPEG
    encoder_ = OpenFfmpegClip(format, out_, options.scale, &why);
#endif
  }
  if (encoder_ == nullptr) {
    // The output is already open by now, so it has to be given up when the encoder does not start.
    out_.Abandon();
    *error = options.path + ": cannot write: " + why;
    return false;
  }
  return true;
}

void ClipWriter::AddTone(const Tone& tone) {
  track_->AddTone(tone);
}
void ClipWriter::StopAt(int64_t counts) {
  track_->StopAt(counts);
}

void ClipWriter::Frame(int64_t frameNumber, int64_t nowCounts) {
  // The first sync point at or after --from becomes the origin, from which the clip's pictures and
  // sound are both counted.
  if (!started_ && nowCounts >= options_.fromCounts) {
    started_ = true;
    originCounts_ = nowCounts;
    originFrame_ = frameNumber;
    originSample_ = SpeakerTrack::SamplesBefore(nowCounts);
  }
  if (started_) {
    // Clip frames count from the origin: with the origin at run frame 600, frame 605 is clip frame
    // 5.
    lastFrame_ = frameNumber - originFrame_;
    encoder_->Picture(lastFrame_, *converter_, converter_->Convert());
  }
  // Before the clip starts the track still runs, so that its first sample continues the wave.
  SoundUntil(SpeakerTrack::SettledSamples(nowCounts));
}

// Renders the track up to `samples` in blocks, and hands over only what belongs to the clip. It
// ends because Render moves track_->samples() forward; a target already reached does nothing.
void ClipWriter::SoundUntil(int64_t samples) {
  std::array<int16_t, SpeakerTrack::blockSamples> block;
  while (track_->samples() < samples) {
    int64_t frames = std::min<int64_t>(samples - track_->samples(), block.size());
    // Until the clip has started originSample_ is still 0 and says nothing, so started_ is asked
    // as well.
    const bool before = track_->samples() < originSample_ || !started_;
    // Cuts the block at the clip's first sample, so that no block is half inside. With the origin
    // at 1000 and the track at 900, 100 samples are rendered and dropped, and the next block
    // begins exactly at 1000.
    if (before && started_) frames = std::min(frames, originSample_ - track_->samples());
    track_->Render(block.data(), static_cast<int>(frames));
    if (!before && encoder_->takesSound()) encoder_->Sound(block.data(), static_cast<int>(frames));
  }
}

bool ClipWriter::Finish(int64_t endCounts, std::string* error) {
  // No picture was ever handed over, so there is no clip to complete; the output is given up and
  // the message names both times.
  if (!started_) {
    char text[160];
    std::snprintf(text, sizeof text,
                  ": not written: the run ended at %.3f s of emulated time, before the clip's "
                  "start (--from %.3f s)",
                  SecondsOf(endCounts), SecondsOf(options_.fromCounts));
    *error = (options_.path.empty() ? std::string("the clip") : options_.path) + text;
    out_.Abandon();
    return false;
  }
  // Frame goes only as far as the settled samples; this renders the rest, up to the run's end, and
  // must come before the encoder is finished.
  SoundUntil(SpeakerTrack::SamplesBefore(endCounts));
  // At 60 frames a second a run ending at 10.01 s is 600.6 frames, rounded up to 601; with the
  // origin at frame 300 the clip lasts 301. The maximum gives the last picture handed over a full
  // frame even when the run ends right on its sync point.
  const int64_t endFrames =
      std::max(CeilDiv(endCounts * framesPerSecond, pitRateHz) - originFrame_, lastFrame_ + 1);
  std::string why;
  if (!encoder_->Finish(endFrames, &why)) {
    // A write that failed says why itself (a full disk); the encoder then only saw it fail.
    *error = out_.failed() ? out_.FailureText() : options_.path + ": cannot write: " + why;
    out_.Abandon();
    return false;
  }
  // The file is kept only if Commit succeeds, and its error is passed on.
  return !out_.isOpen() || out_.Commit(error);
}
