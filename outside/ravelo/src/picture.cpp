// Decoded frame to shown picture, and the snapshot file.

#include "picture.h"

#include <cstdio>
#include <memory>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace ravelo {
namespace {

struct QualityFilter {
  int quality;
  int sws_flags;
};
constexpr QualityFilter kQualityFilters[] = {
    {0, SWS_FAST_BILINEAR},
    {4, SWS_BILINEAR},
    {6, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT},
};

int FilterFor(int quality) {
  for (const QualityFilter& q : kQualityFilters) {
    if (q.quality == quality) return q.sws_flags;
  }
  return SWS_BICUBIC;
}

void PutU16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
// Little-endian on whatever host: 0x00000436 is written as 36 04 00 00.
void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, v & 0xFFFF);
  PutU16(p + 2, v >> 16);
}

}  // namespace

PictureMaker::PictureMaker() : adjusted_(av_frame_alloc()) {}

PictureMaker::~PictureMaker() {
  sws_freeContext(sws_);
  av_frame_free(&adjusted_);
}

bool PictureMaker::Make(const AVFrame* frame, const Colour& colour, int quality, Picture* out) {
  if (!adjusted_ || frame->width <= 0 || frame->height <= 0) return false;
  const AVFrame* source = frame;
  if (!colour.neutral()) {
    av_frame_unref(adjusted_);
    // The decoder may still predict later pictures from this frame, so the colours are changed in
    // a private copy; if the copy or ApplyColour fails, the picture is shown unadjusted.
    if (av_frame_ref(adjusted_, frame) == 0 && av_frame_make_writable(adjusted_) == 0 &&
        ApplyColour(colour, adjusted_)) {
      source = adjusted_;
    }
  }
  // Reuses the scaler while size, pixel format and filter stay the same, and otherwise frees it
  // and builds another. Source and target sizes are equal, so this converts pixels without
  // resizing.
  sws_ = sws_getCachedContext(sws_, source->width, source->height, AVPixelFormat(source->format), source->width,
                              source->height, AV_PIX_FMT_BGR0, FilterFor(quality), nullptr, nullptr, nullptr);
  if (!sws_) return false;
  out->width = source->width;
  out->height = source->height;
  out->pixels.resize(size_t(out->width) * size_t(out->height));
  // Bytes B, G, R, 0 in memory read as 0x00RRGGBB words on a little-endian machine.
  uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(out->pixels.data()), nullptr, nullptr, nullptr};
  int strides[4] = {out->width * 4, 0, 0, 0};
  sws_scale(sws_, source->data, source->linesize, 0, source->height, planes, strides);
  av_frame_unref(adjusted_);
  return true;
}

bool WriteBmp24(const std::string& path, const Picture& picture) {
  if (picture.width <= 0 || picture.height <= 0) return false;
  // BMP rows are padded to a multiple of four bytes: 5 pixels take 15 bytes, and (15 + 3) & ~3
  // gives 16.
  const uint32_t row_bytes = (uint32_t(picture.width) * 3 + 3) & ~3u;
  const uint32_t image_bytes = row_bytes * uint32_t(picture.height);
  uint8_t head[54] = {'B', 'M'};
  PutU32(head + 2, 54 + image_bytes);
  PutU32(head + 10, 54);
  PutU32(head + 14, 40);
  PutU32(head + 18, uint32_t(picture.width));
  PutU32(head + 22, uint32_t(picture.height));  // bottom-up
  PutU16(head + 26, 1);
  PutU16(head + 28, 24);
  PutU32(head + 34, image_bytes);
  PutU32(head + 38, 2835);  // 72 dpi
  PutU32(head + 42, 2835);
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return false;
  bool ok = std::fwrite(head, 1, sizeof head, file.get()) == sizeof head;
  std::vector<uint8_t> row(row_bytes, 0);
  // A positive height in the header means the bottom row comes first. The padding at the end of
  // the row buffer keeps its initial zeros.
  for (int y = picture.height - 1; ok && y >= 0; --y) {
    const uint32_t* src = picture.pixels.data() + size_t(y) * size_t(picture.width);
    for (int x = 0; x < picture.width; ++x) {
      row[size_t(x) * 3 + 0] = uint8_t(src[x]);
      row[size_t(x) * 3 + 1] = uint8_t(src[x] >> 8);
      row[size_t(x) * 3 + 2] = uint8_t(src[x] >> 16);
    }
    ok = std::fwrite(row.data(), 1, row.size(), file.get()) == row.size();
  }
  // Buffered bytes may reach the disk only now, so the result of fclose counts too; release()
  // keeps the unique_ptr from closing the file a second time.
  return std::fclose(file.release()) == 0 && ok;
}

}  // namespace ravelo
