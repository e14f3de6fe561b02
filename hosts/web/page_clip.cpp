// SPDX-License-Identifier: GPL-2.0-or-later
// The pictures go over whole, as the worker's script makes each one a frame of its own; only
// the rectangles that changed are drawn into them again.
#include "hosts/web/page_clip.h"

#include <emscripten.h>

#include <vector>

#include "devices/screen.h"

// clang-format off
// The picture as 32-bit words of blue, green, red and an unused byte in memory order, `width`
// by `height`, shown from clip frame `frame` (sixtieths of a second) on.
EM_JS(void, PageClipPicture, (const uint32_t* pixels, int width, int height, double frame), {
  Module.page.clipPicture(HEAPU8.subarray(pixels, pixels + width * height * 4), width, height,
                          frame);
});
EM_JS(void, PageClipSound, (const int16_t* samples, int count), {
  Module.page.clipSound(HEAP16.slice(samples >> 1, (samples >> 1) + count));
});
EM_JS(void, PageClipEnd, (double endFrames), { Module.page.clipEnd(endFrames); });
// clang-format on

namespace {

class PageClip : public ClipEncoder {
 public:
  bool takesSound() const override { return true; }

  void Picture(int64_t frame, const FrameConverter& converter,
               const std::vector<PictureRect>& changed) override {
    if (changed.empty() && sent_) return;
    // The converter's words are the window's, alpha red green blue from the top byte down: in
    // memory the blue, green, red and alpha bytes the worker's frames take.
    for (const PictureRect& r : changed)
      DrawScaled(converter.Pixels(), r, dest_, pixels_.data(), dest_.w);
    PageClipPicture(pixels_.data(), dest_.w, dest_.h, static_cast<double>(frame));
    sent_ = true;
    last_ = frame;
  }

  void Sound(const int16_t* samples, int count) override { PageClipSound(samples, count); }

  bool Finish(int64_t endFrames, std::string*) override {
    // The last picture once more at the clip's last frame, so the file shows it to the end.
    if (last_ < endFrames - 1) {
      PageClipPicture(pixels_.data(), dest_.w, dest_.h, static_cast<double>(endFrames - 1));
    }
    PageClipEnd(static_cast<double>(endFrames));
    return true;
  }

  bool failed() const override { return false; }

 private:
  const PictureRect dest_{0, 0, screenWidth* pageClipScale, screenHeight* pageClipScale};
  std::vector<uint32_t> pixels_ = std::vector<uint32_t>(static_cast<size_t>(dest_.w) * dest_.h);
  bool sent_ = false;
  int64_t last_ = 0;
};

}  // namespace

std::unique_ptr<ClipEncoder> OpenPageClip() {
  return std::make_unique<PageClip>();
}
