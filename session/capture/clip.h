// SPDX-License-Identifier: GPL-2.0-or-later
// Clips: a headless run's picture at every 60 Hz sync point and its sound, into a video file
// whose name says the container and codecs (.mp4, .webm, .mkv lossless, .gif). The run itself
// is the recording, so a clip is rendered as fast as the encoder goes, with the exact pixels
// and the captured speaker sound, each at its emulated instant.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devices/speaker.h"
#include "session/capture/output_file.h"
#include "session/capture/speaker_track.h"
#include "session/display/frame.h"
#include "session/settings.h"

enum class ClipFormat : uint8_t {
  mp4,   // H.264 and AAC
  webm,  // VP9 and Opus
  mkv,   // FFV1 and FLAC: lossless, for archives and tests
  gif,   // the game's 16 colours, no sound
};

constexpr SettingRange<int> clipScaleRange{1, 8};
constexpr int defaultClipScale = 2;

class ClipEncoder;

struct ClipOptions {
  std::string path;  // --video; empty for none
  // An encoder of the host's own (the browser page's, which hands the pictures and the sound to
  // the browser's encoders) instead of a file's: the clip then has no path.
  std::function<std::unique_ptr<ClipEncoder>()> encoder;
  int scale = defaultClipScale;
  // --from and --to in emulated counts: the clip starts at the first sync point at or after
  // `fromCounts` and ends at the first at or after `toCounts`, where the run is stopped.
  int64_t fromCounts = 0;
  int64_t toCounts = std::numeric_limits<int64_t>::max();
};

// The format a file name asks for, by its extension in any case; none for another.
std::optional<ClipFormat> ClipFormatOf(std::string_view path);

// Whether this build writes the clip `path` names: "" when it does, else one line saying what
// it lacks ("--video: this build has no video ...").
std::string ClipRefusal(const std::string& path);

// How a clip is encoded, behind ClipWriter: one per container.
class ClipEncoder {
 public:
  virtual ~ClipEncoder() = default;
  // Whether it takes the sound (a GIF has none).
  virtual bool takesSound() const = 0;
  // The picture of clip frame `frame` (1/60 s each, 0 the clip's first): the screen's
  // attributes and palette (devices/screen.h) with the rectangles of the 640 x 480 picture that
  // changed since the last picture handed over; every picture is handed over, changed or not.
  virtual void Picture(int64_t frame, const FrameConverter& converter,
                       const std::vector<PictureRect>& changed) = 0;
  // The next `count` samples of the sound at captureSampleRateHz.
  virtual void Sound(const int16_t* samples, int count) = 0;
  // The clip ends `endFrames` (1/60 s each, a fraction of the last one rounded up) after its
  // start. On failure false with `error` as the reason, without the file's name.
  virtual bool Finish(int64_t endFrames, std::string* error) = 0;
  // The encoder failed as the clip went; the reason for Finish to give.
  virtual bool failed() const = 0;
};

class ClipWriter {
 public:
  ClipWriter();
  ~ClipWriter();
  // Creates the file and its encoder. On failure returns false with `error` as one line.
  bool Open(const ClipOptions& options, std::string* error);
  bool isOpen() const { return encoder_ != nullptr; }
  const OutputFile& file() const { return out_; }

  void AddTone(const Tone& tone);
  void StopAt(int64_t counts);
  // At sync point `frameNumber` (0: the power-on instant), after the host's own work there:
  // takes the picture once the clip has started.
  void Frame(int64_t frameNumber, int64_t nowCounts);
  // The run has reached --to: it is stopped here.
  bool ReachedEnd(int64_t nowCounts) const { return nowCounts >= options_.toCounts; }
  // The run ended at `endCounts`: completes the file. On failure returns false with `error` as
  // one line, and no file is left.
  bool Finish(int64_t endCounts, std::string* error);

 private:
  void SoundUntil(int64_t samples);

  ClipOptions options_;
  OutputFile out_;
  std::unique_ptr<FrameConverter> converter_;
  std::unique_ptr<SpeakerTrack> track_;
  std::unique_ptr<ClipEncoder> encoder_;
  bool started_ = false;
  int64_t originCounts_ = 0;  // the clip's first sync point
  int64_t originFrame_ = 0;   // its number
  int64_t originSample_ = 0;  // the first sample of the track that the clip holds
  int64_t lastFrame_ = -1;    // the last clip frame handed over
};
