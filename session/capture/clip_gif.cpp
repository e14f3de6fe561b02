// SPDX-License-Identifier: GPL-2.0-or-later
// Clips as animated GIF through giflib: the game's 16 colours exactly (a colour table of the
// palette, widened as screenshots widen it), and each image only the rectangle that changed
// since the last one, its unchanged pixels transparent so that they pack to almost nothing.
// Delays are in hundredths of a second from the emulated clock. Browsers show no delay shorter
// than 2/100 s as it is (they slow it to a tenth), so a picture that would follow the last one
// sooner waits for the next sync point and goes out with its changes: at most 50 pictures a
// second, each shown within one frame of its instant.
#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "devices/screen.h"
#include "session/capture/clip_encoders.h"
#include "session/capture/png.h"

namespace {

constexpr int tableColours = 32;  // the 16 attributes and a transparent one: five bits
constexpr int transparentIndex = 16;
constexpr int shortestDelayCs = 2;
constexpr int longestDelayCs = 0xFFFF;

using Palette = std::array<PaletteEntry, 16>;

int64_t Centiseconds(int64_t frame) {
  return (frame * 100 + framesPerSecond / 2) / framesPerSecond;
}

PictureRect Union(const PictureRect& a, const PictureRect& b) {
  if (a.w == 0) return b;
  const int left = std::min(a.x, b.x), top = std::min(a.y, b.y);
  const int right = std::max(a.x + a.w, b.x + b.w), bottom = std::max(a.y + a.h, b.y + b.h);
  return {left, top, right - left, bottom - top};
}

int WriteBytes(GifFileType* gif, const GifByteType* data, int size) {
  OutputFile* out = static_cast<OutputFile*>(gif->UserData);
  out->Write(data, static_cast<size_t>(size));
  return out->failed() ? 0 : size;
}

class GifClip : public ClipEncoder {
 public:
  GifClip(OutputFile& out, int scale) : out_(out), scale_(scale) {}
  ~GifClip() override {
    if (gif_ != nullptr) EGifCloseFile(gif_, nullptr);
    if (globalMap_ != nullptr) GifFreeMapObject(globalMap_);
  }

  bool Open(std::string* error) {
    int code = 0;
    gif_ = EGifOpen(&out_, WriteBytes, &code);
    if (gif_ == nullptr) {
      *error = GifErrorString(code);
      return false;
    }
    EGifSetGifVersion(gif_, true);
    return true;
  }

  bool takesSound() const override { return false; }
  void Sound(const int16_t*, int) override {}
  bool failed() const override { return failed_; }

  void Picture(int64_t frame, const FrameConverter& converter,
               const std::vector<PictureRect>& changed) override {
    if (failed_) return;
    for (const PictureRect& r : changed)
      dirty_ = Union(dirty_, r);
    if (converter.ColoursChanged() && screen.palette != canvasPalette_) recoloured_ = true;
    lastFrame_ = frame;
    if (dirty_.w == 0 && !recoloured_ && started_) return;
    const int64_t at = Centiseconds(frame);
    if (started_ && at - held_.startCs < shortestDelayCs) return;
    Take(at);
  }

  bool Finish(int64_t endFrames, std::string* error) override {
    if (!failed_ && (dirty_.w != 0 || recoloured_)) {
      Take(std::max(Centiseconds(lastFrame_), held_.startCs + shortestDelayCs));
    }
    WriteHeld(std::max(Centiseconds(endFrames), held_.startCs + shortestDelayCs));
    const int result = EGifCloseFile(gif_, &code_);
    gif_ = nullptr;
    if (result == GIF_ERROR) Failed();
    if (failed_) {
      const char* why = GifErrorString(code_);
      *error = why != nullptr ? why : "the GIF could not be written";
    }
    return !failed_;
  }

 private:
  // The picture as it would be written: a rectangle of attributes, 16 where the picture
  // shown so far already has the pixel.
  struct Image {
    PictureRect rect;
    std::vector<uint8_t> pixels;
    bool transparent = false;
    Palette palette;
    int64_t startCs = 0;
  };

  void Failed() {
    if (!failed_ && code_ == 0) code_ = gif_ != nullptr ? gif_->Error : E_GIF_ERR_WRITE_FAILED;
    failed_ = true;
  }

  // The screen's changes since the last image become the next one, shown from `atCs`; the
  // image before it is written now that its delay is known.
  void Take(int64_t atCs) {
    const bool whole = !started_ || recoloured_;
    PictureRect box = whole ? PictureRect{0, 0, screenWidth, screenHeight} : Differing(dirty_);
    dirty_ = {};
    recoloured_ = false;
    if (box.w == 0) return;  // drawn over with what was there
    if (started_) WriteHeld(atCs);
    held_.rect = box;
    held_.pixels.resize(static_cast<size_t>(box.w) * box.h);
    held_.transparent = false;
    held_.palette = screen.palette;
    held_.startCs = atCs;
    uint8_t* to = held_.pixels.data();
    for (int y = box.y; y < box.y + box.h; ++y) {
      const uint8_t* row = &screen.pixels[y * screenWidth];
      uint8_t* shown = &canvas_[y * screenWidth];
      for (int x = box.x; x < box.x + box.w; ++x) {
        const uint8_t a = row[x] & 15;
        if (!whole && shown[x] == a) {
          *to++ = transparentIndex;
          held_.transparent = true;
        } else {
          *to++ = a;
          shown[x] = a;
        }
      }
    }
    canvasPalette_ = screen.palette;
    if (!started_) StartFile();
    started_ = true;
  }

  // The smallest rectangle inside `area` whose pixels differ from the picture shown so far.
  PictureRect Differing(const PictureRect& area) const {
    int left = screenWidth, right = -1, top = -1, bottom = -1;
    for (int y = area.y; y < area.y + area.h; ++y) {
      const uint8_t* row = &screen.pixels[y * screenWidth];
      const uint8_t* shown = &canvas_[y * screenWidth];
      int l = area.x, r = area.x + area.w;
      while (l < r && (row[l] & 15) == shown[l])
        ++l;
      if (l == r) continue;
      while ((row[r - 1] & 15) == shown[r - 1])
        --r;
      left = std::min(left, l), right = std::max(right, r);
      if (top < 0) top = y;
      bottom = y + 1;
    }
    if (top < 0) return {};
    return {left, top, right - left, bottom - top};
  }

  static ColorMapObject* MapOf(const Palette& palette) {
    GifColorType colours[tableColours] = {};
    for (int i = 0; i < 16; ++i) {
      colours[i].Red = static_cast<GifByteType>(WidenLevel(palette[i].red));
      colours[i].Green = static_cast<GifByteType>(WidenLevel(palette[i].green));
      colours[i].Blue = static_cast<GifByteType>(WidenLevel(palette[i].blue));
    }
    return GifMakeMapObject(tableColours, colours);
  }

  // The screen's size, the first picture's colours as the global table, endless looping.
  void StartFile() {
    globalPalette_ = screen.palette;
    globalMap_ = MapOf(globalPalette_);
    if (globalMap_ == nullptr ||
        EGifPutScreenDesc(gif_, screenWidth * scale_, screenHeight * scale_, 8, 0, globalMap_) ==
            GIF_ERROR) {
      return Failed();
    }
    static const GifByteType loop[] = {1, 0, 0};  // sub-block 1: repeat forever
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 3, loop) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif_) == GIF_ERROR) {
      Failed();
    }
  }

  bool PutControl(int64_t delayCs, bool transparent) {
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_DO_NOT;
    control.DelayTime = static_cast<int>(delayCs);
    control.TransparentColor = transparent ? transparentIndex : NO_TRANSPARENT_COLOR;
    GifByteType bytes[4];
    const size_t size = EGifGCBToExtension(&control, bytes);
    return EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(size), bytes) !=
           GIF_ERROR;
  }

  // The held image, shown until `untilCs`. A delay longer than the format holds goes on in
  // single transparent pixels.
  void WriteHeld(int64_t untilCs) {
    if (failed_) return;
    int64_t delay = untilCs - held_.startCs;
    const PictureRect& r = held_.rect;
    const int s = scale_;
    ColorMapObject* local = held_.palette != globalPalette_ ? MapOf(held_.palette) : nullptr;
    bool ok = PutControl(std::min<int64_t>(delay, longestDelayCs), held_.transparent) &&
              EGifPutImageDesc(gif_, r.x * s, r.y * s, r.w * s, r.h * s, false, local) != GIF_ERROR;
    if (local != nullptr) GifFreeMapObject(local);
    line_.resize(static_cast<size_t>(r.w) * s);
    for (int y = 0; ok && y < r.h; ++y) {
      const uint8_t* from = &held_.pixels[static_cast<size_t>(y) * r.w];
      GifPixelType* to = line_.data();
      for (int x = 0; x < r.w; ++x)
        for (int k = 0; k < s; ++k)
          *to++ = from[x];
      for (int k = 0; ok && k < s; ++k)
        ok = EGifPutLine(gif_, line_.data(), r.w * s) != GIF_ERROR;
    }
    for (delay -= longestDelayCs; ok && delay > 0; delay -= longestDelayCs) {
      GifPixelType clear = transparentIndex;
      ok = PutControl(std::min<int64_t>(delay, longestDelayCs), true) &&
           EGifPutImageDesc(gif_, 0, 0, 1, 1, false, nullptr) != GIF_ERROR &&
           EGifPutLine(gif_, &clear, 1) != GIF_ERROR;
    }
    if (!ok) Failed();
  }

  OutputFile& out_;
  int scale_;
  GifFileType* gif_ = nullptr;
  ColorMapObject* globalMap_ = nullptr;
  Palette globalPalette_{};
  std::vector<uint8_t> canvas_ = std::vector<uint8_t>(screenWidth * screenHeight);
  Palette canvasPalette_{};
  PictureRect dirty_;
  bool recoloured_ = false;
  bool started_ = false;
  int64_t lastFrame_ = 0;
  Image held_;
  std::vector<GifPixelType> line_;
  int code_ = 0;
  bool failed_ = false;
};

}  // namespace

std::unique_ptr<ClipEncoder> OpenGifClip(OutputFile& out, int scale, std::string* error) {
  auto clip = std::make_unique<GifClip>(out, scale);
  if (!clip->Open(error)) return nullptr;
  return clip;
}
