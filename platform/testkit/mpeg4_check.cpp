// The MPEG-4 stream check of the test kit: FFmpeg's decoder over coded frames.
#include "mpeg4_check.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace dvr::testkit {

// Owns the FFmpeg objects. The free functions accept null pointers, so a constructor that stopped
// halfway still cleans up.
struct Mpeg4Decoder::Impl {
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
  void Drain(std::vector<DecodedPicture>* out) {
    // Ends both when the decoder wants more input and when it has been fully drained.
    while (avcodec_receive_frame(context, frame) == 0) {
      DecodedPicture p;
      p.width = frame->width;
      p.height = frame->height;
      p.luma.resize(size_t(p.width) * p.height);
      for (int row = 0; row < p.height; ++row) {
        // A decoder's rows may be padded beyond the width, so each is copied separately into a
        // tightly packed plane.
        const uint8_t* src = frame->data[0] + size_t(row) * frame->linesize[0];
        std::copy(src, src + p.width, p.luma.begin() + size_t(row) * p.width);
      }
      out->push_back(std::move(p));
      av_frame_unref(frame);
    }
  }
};

Mpeg4Decoder::Mpeg4Decoder() : impl_(new Impl) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) return;
  impl_->context = avcodec_alloc_context3(codec);
  impl_->packet = av_packet_alloc();
  impl_->frame = av_frame_alloc();
  if (!impl_->context || !impl_->packet || !impl_->frame) return;
  impl_->context->thread_count = 1;
  // An early return above leaves ok_ false, which turns Decode and Flush into no-ops.
  ok_ = avcodec_open2(impl_->context, codec, nullptr) == 0;
}

// Defined here because unique_ptr needs the complete Impl to delete it.
Mpeg4Decoder::~Mpeg4Decoder() = default;

bool Mpeg4Decoder::Decode(const uint8_t* data, size_t length, std::vector<DecodedPicture>* out) {
  if (!ok_) return false;
  // FFmpeg may read past the end of the data, so zeroed padding follows it.
  std::vector<uint8_t> padded(length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::copy(data, data + length, padded.begin());
  impl_->packet->data = padded.data();
  impl_->packet->size = int(length);
  const int sent = avcodec_send_packet(impl_->context, impl_->packet);
  // The packet only borrowed the local buffer, so the pointer is cleared before that buffer goes
  // away.
  impl_->packet->data = nullptr;
  impl_->packet->size = 0;
  if (sent < 0) return false;
  impl_->Drain(out);
  return true;
}

void Mpeg4Decoder::Flush(std::vector<DecodedPicture>* out) {
  if (!ok_) return;
  // A null packet starts draining; the decoder accepts no further frames after it, so flush last.
  avcodec_send_packet(impl_->context, nullptr);
  impl_->Drain(out);
}

double LumaPsnr(const uint8_t* yuy2, const DecodedPicture& decoded) {
  double sse = 0;
  const size_t n = size_t(decoded.width) * decoded.height;
  for (size_t i = 0; i < n; ++i) {
    // Luma is every second byte of YUY2, and the source must have the decoded size with no row
    // padding.
    const double d = double(yuy2[2 * i]) - double(decoded.luma[i]);
    sse += d * d;
  }
  if (sse == 0 || n == 0) return 99.0;
  // If every pixel is off by 1, the squared error equals n and the result is about 48.13 dB.
  return 10.0 * std::log10(255.0 * 255.0 * double(n) / sse);
}

}  // namespace dvr::testkit
