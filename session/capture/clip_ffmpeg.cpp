// SPDX-License-Identifier: GPL-2.0-or-later
// Clips through FFmpeg's libraries: H.264 and AAC in MP4, VP9 and Opus in WebM, FFV1 and FLAC
// in Matroska. A picture goes to the encoder only when it changed, stamped with its sync
// point, so the stream has a variable frame rate and a still screen costs nothing; each
// picture's duration runs to the next. Only the changed rectangles are redrawn into the frame
// the encoder is handed, with the colours worked out once per palette.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "devices/screen.h"
#include "session/capture/clip_encoders.h"
#include "session/capture/png.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace {

struct Codecs {
  const char* container;  // libavformat's name
  const char* video;      // libavcodec's encoder names
  const char* audio;
  const char* videoName;  // for messages
  const char* videoLibrary;
};

Codecs CodecsOf(ClipFormat format) {
  switch (format) {
    case ClipFormat::mp4:
      return {"mp4", "libx264", "aac", "H.264", "libx264"};
    case ClipFormat::webm:
      return {"webm", "libvpx-vp9", "libopus", "VP9", "libvpx"};
    default:
      return {"matroska", "ffv1", "flac", "FFV1", "FFV1"};
  }
}

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

int WritePacket(void* opaque, uint8_t* data, int size) {
  OutputFile* out = static_cast<OutputFile*>(opaque);
  out->Write(data, static_cast<size_t>(size));
  return out->failed() ? AVERROR(EIO) : size;
}

int64_t SeekFile(void* opaque, int64_t offset, int whence) {
  std::FILE* file = static_cast<OutputFile*>(opaque)->file();
  if (whence & AVSEEK_SIZE) return AVERROR(ENOSYS);
  whence &= ~AVSEEK_FORCE;
#ifdef _WIN32
  if (_fseeki64(file, offset, whence) != 0) return AVERROR(errno);
  return _ftelli64(file);
#else
  if (fseeko(file, offset, whence) != 0) return AVERROR(errno);
  return ftello(file);
#endif
}

// One colour of the palette in the video's limited-range BT.709 Y'CbCr.
struct Yuv {
  uint8_t y = 16, u = 128, v = 128;
};

Yuv YuvOf(const PaletteEntry& p) {
  const double r = WidenLevel(p.red) / 255.0, g = WidenLevel(p.green) / 255.0,
               b = WidenLevel(p.blue) / 255.0;
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const auto byte = [](double v) { return static_cast<uint8_t>(std::lround(v)); };
  return {byte(16 + 219 * y), byte(128 + 224 * (b - y) / 1.8556),
          byte(128 + 224 * (r - y) / 1.5748)};
}

class FfmpegClip : public ClipEncoder {
 public:
  FfmpegClip(ClipFormat format, OutputFile& out, int scale)
      : format_(format), out_(out), scale_(scale) {}

  ~FfmpegClip() override {
    avcodec_free_context(&video_);
    avcodec_free_context(&audio_);
    av_frame_free(&picture_);
    av_frame_free(&sound_);
    av_packet_free(&packet_);
    av_packet_free(&held_);
    if (format_context_ != nullptr) avformat_free_context(format_context_);
    if (io_ != nullptr) av_freep(&io_->buffer);
    avio_context_free(&io_);
  }

  bool Open(std::string* error) {
    const Codecs codecs = CodecsOf(format_);
    const int ioBytes = 1 << 16;
    uint8_t* ioBuffer = static_cast<uint8_t*>(av_malloc(ioBytes));
    io_ = avio_alloc_context(ioBuffer, ioBytes, 1, &out_, nullptr, WritePacket,
                             out_.isStream() ? nullptr : SeekFile);
    if (io_ == nullptr) return Fail(error, "out of memory");
    io_->seekable = out_.isStream() ? 0 : AVIO_SEEKABLE_NORMAL;
    if (const int code =
            avformat_alloc_output_context2(&format_context_, nullptr, codecs.container, nullptr);
        code < 0) {
      return Fail(error, AvText(code));
    }
    format_context_->pb = io_;
    format_context_->flags |= AVFMT_FLAG_CUSTOM_IO;
    if (!OpenVideo(codecs, error) || !OpenAudio(codecs, error)) return false;
    AVDictionary* options = nullptr;
    // A stream cannot be gone back over to place the index: MP4 then writes fragments.
    if (format_ == ClipFormat::mp4 && out_.isStream()) {
      av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    }
    const int code = avformat_write_header(format_context_, &options);
    av_dict_free(&options);
    if (code < 0) return Fail(error, AvText(code));
    packet_ = av_packet_alloc();
    held_ = av_packet_alloc();
    return packet_ != nullptr && held_ != nullptr;
  }

  bool takesSound() const override { return true; }

  void Picture(int64_t frame, const FrameConverter& converter,
               const std::vector<PictureRect>& changed) override {
    if (failed_ || (changed.empty() && sentPicture_)) return;
    if (!Check(av_frame_make_writable(picture_))) return;
    if (yuv_) {
      if (converter.ColoursChanged()) {
        for (int i = 0; i < 16; ++i)
          colours_[i] = YuvOf(screen.palette[i]);
      }
      for (const PictureRect& r : changed)
        DrawYuv(r);
    } else {
      const PictureRect dest{0, 0, screenWidth * scale_, screenHeight * scale_};
      for (const PictureRect& r : changed) {
        DrawScaled(converter.Pixels(), r, dest, reinterpret_cast<uint32_t*>(picture_->data[0]),
                   picture_->linesize[0] / 4);
      }
    }
    picture_->pts = frame;
    sentPicture_ = true;
    lastPicture_ = frame;
    Encode(video_, picture_, videoStream_);
  }

  void Sound(const int16_t* samples, int count) override {
    while (count > 0 && !failed_) {
      if (soundFill_ == 0 && !Check(av_frame_make_writable(sound_))) return;
      const int n = std::min(count, audio_->frame_size - soundFill_);
      if (audio_->sample_fmt == AV_SAMPLE_FMT_S16) {
        std::memcpy(reinterpret_cast<int16_t*>(sound_->data[0]) + soundFill_, samples,
                    sizeof(int16_t) * n);
      } else {
        float* to = reinterpret_cast<float*>(sound_->data[0]) + soundFill_;
        for (int i = 0; i < n; ++i)
          to[i] = samples[i] / 32768.0f;
      }
      soundFill_ += n, samples += n, count -= n;
      if (soundFill_ == audio_->frame_size) SendSound();
    }
  }

  bool Finish(int64_t endFrames, std::string* error) override {
    if (soundFill_ > 0 && !failed_) {
      if (audio_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) {
        sound_->nb_samples = soundFill_;
      } else {
        const int bytes = av_get_bytes_per_sample(audio_->sample_fmt);
        std::memset(sound_->data[0] + soundFill_ * bytes, 0,
                    static_cast<size_t>(audio_->frame_size - soundFill_) * bytes);
      }
      SendSound();
    }
    // The last picture once more at the clip's last frame: a container that keeps no duration
    // for its last picture (Matroska) still shows it to the end.
    if (!failed_ && lastPicture_ < endFrames - 1) {
      picture_->pts = endFrames - 1;
      Encode(video_, picture_, videoStream_);
    }
    Encode(video_, nullptr, videoStream_);
    Encode(audio_, nullptr, audioStream_);
    if (!failed_ && held_->data != nullptr) {
      held_->duration = std::max<int64_t>(endFrames - held_->pts, 1);
      Write(held_, video_, videoStream_);
    }
    if (!failed_) Check(av_write_trailer(format_context_));
    avio_flush(io_);
    if (failed_) *error = why_;
    return !failed_;
  }

  bool failed() const override { return failed_; }

 private:
  bool Fail(std::string* error, const std::string& why) {
    *error = why;
    return false;
  }

  // A failed call makes the clip fail; the first reason is kept. (A write error is the output
  // file's own, which names its cause.)
  bool Check(int code) {
    if (code >= 0) return true;
    if (!failed_) why_ = "the video could not be encoded (" + AvText(code) + ")";
    failed_ = true;
    return false;
  }

  bool OpenCodec(AVCodecContext* context, AVDictionary** options, std::string* error) {
    if (format_context_->oformat->flags & AVFMT_GLOBALHEADER) {
      context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    const int code = avcodec_open2(context, context->codec, options);
    av_dict_free(options);
    if (code < 0) return Fail(error, std::string(context->codec->name) + ": " + AvText(code));
    return true;
  }

  bool OpenVideo(const Codecs& codecs, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(codecs.video);
    if (codec == nullptr) return Fail(error, std::string("no encoder ") + codecs.video);
    video_ = avcodec_alloc_context3(codec);
    videoStream_ = avformat_new_stream(format_context_, nullptr);
    picture_ = av_frame_alloc();
    if (video_ == nullptr || videoStream_ == nullptr || picture_ == nullptr) {
      return Fail(error, "out of memory");
    }
    yuv_ = format_ != ClipFormat::mkv;
    video_->width = screenWidth * scale_;
    video_->height = screenHeight * scale_;
    video_->time_base = AVRational{1, static_cast<int>(framesPerSecond)};
    video_->framerate = AVRational{static_cast<int>(framesPerSecond), 1};
    video_->max_b_frames = 0;  // pictures leave in their order, so each one's end is the next
    AVDictionary* options = nullptr;
    if (yuv_) {
      video_->pix_fmt = AV_PIX_FMT_YUV420P;
      video_->color_range = AVCOL_RANGE_MPEG;
      video_->colorspace = AVCOL_SPC_BT709;
      video_->color_primaries = AVCOL_PRI_BT709;
      video_->color_trc = AVCOL_TRC_BT709;
      video_->gop_size = 10 * framesPerSecond;
    } else {
      video_->pix_fmt = AV_PIX_FMT_0RGB32;
      video_->gop_size = 1;
      av_dict_set(&options, "level", "3", 0);
      av_dict_set(&options, "slicecrc", "1", 0);
      av_dict_set(&options, "slices", "16", 0);
      // The range coder packs the nebula's noise into half what the default does, as fast.
      av_dict_set(&options, "coder", "range_def", 0);
    }
    if (format_ == ClipFormat::mp4) {
      av_dict_set(&options, "preset", "veryfast", 0);
      av_dict_set(&options, "crf", "18", 0);
    } else if (format_ == ClipFormat::webm) {
      av_dict_set(&options, "deadline", "realtime", 0);
      av_dict_set(&options, "cpu-used", "8", 0);
      av_dict_set(&options, "row-mt", "1", 0);
      av_dict_set(&options, "tile-columns", "2", 0);
      av_dict_set(&options, "lag-in-frames", "0", 0);
      av_dict_set(&options, "crf", "24", 0);
      video_->bit_rate = 0;
    }
    // Four encoding threads go as fast as more while the machine also emulates and encodes the
    // sound (on 15 cores: 333 s of play in 11 s either way), and each further one holds
    // frames of its own: 166 MB in all instead of 438 MB with one per core.
    video_->thread_count = yuv_ ? 4 : 0;
    if (!OpenCodec(video_, &options, error)) return false;
    if (avcodec_parameters_from_context(videoStream_->codecpar, video_) < 0) {
      return Fail(error, "out of memory");
    }
    videoStream_->time_base = video_->time_base;
    picture_->format = video_->pix_fmt;
    picture_->width = video_->width;
    picture_->height = video_->height;
    if (const int code = av_frame_get_buffer(picture_, 0); code < 0) {
      return Fail(error, AvText(code));
    }
    return true;
  }

  bool OpenAudio(const Codecs& codecs, std::string* error) {
    const AVCodec* codec = avcodec_find_encoder_by_name(codecs.audio);
    if (codec == nullptr) return Fail(error, std::string("no encoder ") + codecs.audio);
    audio_ = avcodec_alloc_context3(codec);
    audioStream_ = avformat_new_stream(format_context_, nullptr);
    sound_ = av_frame_alloc();
    if (audio_ == nullptr || audioStream_ == nullptr || sound_ == nullptr) {
      return Fail(error, "out of memory");
    }
    // The first of these the encoder takes: the track's own 16 bits where it can.
    audio_->sample_fmt = AV_SAMPLE_FMT_NONE;
    for (const AVSampleFormat wanted : {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT}) {
      for (const AVSampleFormat* f = codec->sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE;
           ++f) {
        if (*f == wanted && audio_->sample_fmt == AV_SAMPLE_FMT_NONE) audio_->sample_fmt = wanted;
      }
    }
    if (audio_->sample_fmt == AV_SAMPLE_FMT_NONE) {
      return Fail(error, std::string(codec->name) + " takes none of the sample formats");
    }
    audio_->sample_rate = captureSampleRateHz;
    av_channel_layout_default(&audio_->ch_layout, 1);
    audio_->time_base = AVRational{1, captureSampleRateHz};
    if (format_ == ClipFormat::mp4) audio_->bit_rate = 160000;
    if (format_ == ClipFormat::webm) audio_->bit_rate = 128000;
    AVDictionary* options = nullptr;
    if (!OpenCodec(audio_, &options, error)) return false;
    if (audio_->frame_size <= 0) audio_->frame_size = 4096;  // an encoder that takes any length
    if (avcodec_parameters_from_context(audioStream_->codecpar, audio_) < 0) {
      return Fail(error, "out of memory");
    }
    audioStream_->time_base = audio_->time_base;
    sound_->format = audio_->sample_fmt;
    sound_->nb_samples = audio_->frame_size;
    sound_->sample_rate = audio_->sample_rate;
    av_channel_layout_copy(&sound_->ch_layout, &audio_->ch_layout);
    if (const int code = av_frame_get_buffer(sound_, 0); code < 0) {
      return Fail(error, AvText(code));
    }
    return true;
  }

  // The rectangle `r` of the picture into the Y'CbCr planes at the clip's scale. Each chroma
  // sample is the mean of the four picture pixels it covers: at an even scale the four are one
  // pixel, so its colour is exact.
  void DrawYuv(const PictureRect& r) {
    const int s = scale_;
    uint8_t* lumaPlane = picture_->data[0];
    const int lumaPitch = picture_->linesize[0];
    for (int y = r.y; y < r.y + r.h; ++y) {
      const uint8_t* row = &screen.pixels[y * screenWidth];
      uint8_t* first = lumaPlane + static_cast<ptrdiff_t>(y) * s * lumaPitch + r.x * s;
      uint8_t* o = first;
      for (int x = r.x; x < r.x + r.w; ++x) {
        const uint8_t luma = colours_[row[x] & 15].y;
        for (int k = 0; k < s; ++k)
          *o++ = luma;
      }
      for (int k = 1; k < s; ++k)
        std::memcpy(first + static_cast<ptrdiff_t>(k) * lumaPitch, first,
                    static_cast<size_t>(r.w) * s);
    }
    const int left = r.x * s / 2, right = ((r.x + r.w) * s + 1) / 2;
    const int top = r.y * s / 2, bottom = ((r.y + r.h) * s + 1) / 2;
    for (int cy = top; cy < bottom; ++cy) {
      const uint8_t* upper = &screen.pixels[(2 * cy / s) * screenWidth];
      const uint8_t* lower = &screen.pixels[((2 * cy + 1) / s) * screenWidth];
      uint8_t* u = picture_->data[1] + static_cast<ptrdiff_t>(cy) * picture_->linesize[1];
      uint8_t* v = picture_->data[2] + static_cast<ptrdiff_t>(cy) * picture_->linesize[2];
      for (int cx = left; cx < right; ++cx) {
        const int x0 = 2 * cx / s, x1 = (2 * cx + 1) / s;
        const Yuv& a = colours_[upper[x0] & 15];
        const Yuv& b = colours_[upper[x1] & 15];
        const Yuv& c = colours_[lower[x0] & 15];
        const Yuv& d = colours_[lower[x1] & 15];
        u[cx] = static_cast<uint8_t>((a.u + b.u + c.u + d.u + 2) / 4);
        v[cx] = static_cast<uint8_t>((a.v + b.v + c.v + d.v + 2) / 4);
      }
    }
  }

  void SendSound() {
    sound_->pts = soundSamples_;
    soundSamples_ += sound_->nb_samples;
    soundFill_ = 0;
    Encode(audio_, sound_, audioStream_);
  }

  // Hands the encoder a frame (null: the end) and writes what it gives back. A picture's
  // packet waits for the next one, whose start is its end.
  void Encode(AVCodecContext* context, AVFrame* frame, AVStream* stream) {
    if (failed_ || !Check(avcodec_send_frame(context, frame))) return;
    for (;;) {
      const int code = avcodec_receive_packet(context, packet_);
      if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return;
      if (!Check(code)) return;
      if (context != video_) {
        Write(packet_, context, stream);
        continue;
      }
      if (held_->data != nullptr) {
        held_->duration = packet_->pts - held_->pts;
        Write(held_, context, stream);
      }
      av_packet_move_ref(held_, packet_);
    }
  }

  void Write(AVPacket* packet, AVCodecContext* context, AVStream* stream) {
    packet->stream_index = stream->index;
    av_packet_rescale_ts(packet, context->time_base, stream->time_base);
    Check(av_interleaved_write_frame(format_context_, packet));
    av_packet_unref(packet);
  }

  ClipFormat format_;
  OutputFile& out_;
  int scale_;
  bool yuv_ = true;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_context_ = nullptr;
  AVCodecContext* video_ = nullptr;
  AVCodecContext* audio_ = nullptr;
  AVStream* videoStream_ = nullptr;
  AVStream* audioStream_ = nullptr;
  AVFrame* picture_ = nullptr;
  AVFrame* sound_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVPacket* held_ = nullptr;
  std::array<Yuv, 16> colours_{};
  bool sentPicture_ = false;
  int64_t lastPicture_ = 0;
  int soundFill_ = 0;
  int64_t soundSamples_ = 0;
  bool failed_ = false;
  std::string why_;
};

}  // namespace

std::string FfmpegClipLacks(ClipFormat format) {
  const Codecs codecs = CodecsOf(format);
  if (avcodec_find_encoder_by_name(codecs.video) == nullptr) {
    return std::string("this build has no ") + codecs.videoName + " encoder (its FFmpeg lacks " +
           codecs.videoLibrary + ")";
  }
  for (const char* lacking : {codecs.audio, codecs.container}) {
    const bool there = lacking == codecs.audio
                           ? avcodec_find_encoder_by_name(lacking) != nullptr
                           : av_guess_format(lacking, nullptr, nullptr) != nullptr;
    if (!there) return std::string("this build's FFmpeg has no ") + lacking;
  }
  return "";
}

std::unique_ptr<ClipEncoder> OpenFfmpegClip(ClipFormat format, OutputFile& out, int scale,
                                            std::string* error) {
  av_log_set_level(AV_LOG_ERROR);
  auto clip = std::make_unique<FfmpegClip>(format, out, scale);
  if (!clip->Open(error)) return nullptr;
  return clip;
}
