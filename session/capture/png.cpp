// SPDX-License-Identifier: GPL-2.0-or-later
// Screenshots through libpng: 8-bit palette images, one byte per pixel holding the attribute.
#include "session/capture/png.h"

#include <png.h>

#include <csetjmp>

#include "devices/screen.h"
#include "session/capture/output_file.h"

namespace {

void WriteBytes(png_structp png, png_bytep data, size_t size) {
  static_cast<OutputFile*>(png_get_io_ptr(png))->Write(data, size);
}
void Flush(png_structp) {}
// libpng's own handlers print to stderr; the caller reports the failure as one line.
void Fail(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void Warn(png_structp, png_const_charp) {}

// libpng reports errors by longjmp, so nothing with a destructor may live in this frame.
bool EncodePng(OutputFile* out) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, Fail, Warn);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, out, WriteBytes, Flush);
  png_set_IHDR(png, info, screenWidth, screenHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color colours[16];
  for (int i = 0; i < 16; ++i) {
    colours[i].red = static_cast<png_byte>(WidenLevel(screen.palette[i].red));
    colours[i].green = static_cast<png_byte>(WidenLevel(screen.palette[i].green));
    colours[i].blue = static_cast<png_byte>(WidenLevel(screen.palette[i].blue));
  }
  png_set_PLTE(png, info, colours, 16);
  png_write_info(png, info);
  for (int y = 0; y < screenHeight; ++y) {
    png_write_row(png, screen.pixels.data() + y * screenWidth);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool WriteScreenPng(const std::string& path, std::string* error) {
  OutputFile out;
  if (!out.Open(path, error)) return false;
  if (!EncodePng(&out) && !out.failed()) {
    *error = path + ": cannot write: the picture could not be encoded";
    return false;
  }
  // A failed write is reported with its reason (a full disk) by the commit.
  return out.Commit(error);
}
