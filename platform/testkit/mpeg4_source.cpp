// The MPEG-4 frame source of the test kit: scene pictures through FFmpeg's
// mpeg4 encoder, one packet per picture.
#include "mpeg4_source.h"

#include "camera_scene.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace dvr::testkit {

// Everything FFmpeg allocates lives here, with the pointers starting as null.
struct Mpeg4Source::Impl {
  explicit Impl(int width, int height) : scene(width, height) {}
  // The source's constructor can return with some of these still null. FFmpeg's free functions
  // accept that, so a half-built source is released like a working one.
  ~Impl() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
  }
  // Packed YUY2 to the encoder's 4:2:0 planes (chroma of the even rows).
  void FillPicture(const std::vector<uint8_t>& yuy2) {
    const int w = scene.width();
    for (int row = 0; row < scene.height(); ++row) {
      // YUY2 packs two pixels into four bytes, Y U Y V, so a row of 352 pixels takes 704 bytes.
      // Pixel 3 has its luma at byte 6, and chroma pair 1 sits at bytes 5 and 7.
      const uint8_t* src = yuy2.data() + size_t(row) * w * 2;
      // Rows are stepped by linesize, not by width, because FFmpeg may pad each row for alignment.
      uint8_t* y = frame->data[0] + size_t(row) * frame->linesize[0];
      for (int col = 0; col < w; ++col) y[col] = src[2 * col];
      if (row % 2 != 0) continue;
      uint8_t* u = frame->data[1] + size_t(row / 2) * frame->linesize[1];
      uint8_t* v = frame->data[2] + size_t(row / 2) * frame->linesize[2];
      for (int col = 0; col < w / 2; ++col) {
        u[col] = src[4 * col + 1];
        v[col] = src[4 * col + 3];
      }
    }
  }

  Scene scene;
  AVCodecContext* context = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int index = 0;
};

Mpeg4Source::Mpeg4Source(int width, int height, int key_interval) : impl_(new Impl(width, height)) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (codec == nullptr) return;
  AVCodecContext* c = impl_->context = avcodec_alloc_context3(codec);
  impl_->packet = av_packet_alloc();
  impl_->frame = av_frame_alloc();
  if (!c || !impl_->packet || !impl_->frame) return;
  c->width = width;
  c->height = height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = AVRational{1, 25};
  c->gop_size = key_interval;
  // Next() expects a packet straight after each picture. B-frames would make the encoder hold
  // pictures back until later ones arrive.
  c->max_b_frames = 0;
  c->bit_rate = 400000;
  c->thread_count = 1;
  if (avcodec_open2(c, codec, nullptr) != 0) return;
  impl_->frame->format = c->pix_fmt;
  impl_->frame->width = width;
  impl_->frame->height = height;
  // The format and size must be set before the buffer is requested. This is the only place ok_
  // becomes true, so each early return above leaves it false.
  ok_ = av_frame_get_buffer(impl_->frame, 0) == 0;
}

Mpeg4Source::~Mpeg4Source() = default;

CodedFrame Mpeg4Source::Next() {
  CodedFrame out;
  // The encoder may still hold a reference to the last picture's buffer. In that case this call
  // gives the frame a new one, so that filling it does not alter the old picture.
  if (!ok_ || av_frame_make_writable(impl_->frame) != 0) return out;
  impl_->FillPicture(impl_->scene.Frame(impl_->index));
  impl_->frame->pts = impl_->index++;
  if (avcodec_send_frame(impl_->context, impl_->frame) != 0 ||
      avcodec_receive_packet(impl_->context, impl_->packet) != 0) {
    // A failure is final: later calls return at the first check, and Take() still delivers `count`
    // entries, the remaining ones empty.
    ok_ = false;
    return out;
  }
  out.data.assign(impl_->packet->data, impl_->packet->data + impl_->packet->size);
  out.key = (impl_->packet->flags & AV_PKT_FLAG_KEY) != 0;
  // The bytes were copied into `out` first, since this releases the packet's buffer.
  av_packet_unref(impl_->packet);
  return out;
}

std::vector<CodedFrame> Mpeg4Source::Take(int count) {
  std::vector<CodedFrame> frames;
  for (int i = 0; i < count; ++i) frames.push_back(Next());
  return frames;
}

}  // namespace dvr::testkit
