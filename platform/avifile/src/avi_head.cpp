// Composes the head: the records in the order and widths readers expect.
#include "avi_head.h"

#include <algorithm>
#include <cstdlib>

#include "avi_layout.h"

namespace dvr {
namespace {

const AviStream* FirstVideo(const std::vector<AviStream>& streams) {
  for (const AviStream& s : streams) {
    if (s.info.fccType == streamtypeVIDEO) return &s;
  }
  return nullptr;
}

uint32_t SuggestedBuffer(const AviStream& s) {
  return std::max(s.info.dwSuggestedBufferSize, s.largest_chunk);
}

// Frame time, frame count and picture size come from the first video stream alone; with audio
// only, all four stay 0.
void MainHeader(const std::vector<AviStream>& streams, bool has_index, LeBytes* out) {
  const AviStream* video = FirstVideo(streams);
  uint32_t micro_per_frame = 0, width = 0, height = 0, frames = 0;
  if (video != nullptr) {
    // Rounds to the nearest microsecond: scale 1001 and rate 30000 give 33367. The product is
    // 64-bit because a scale of 4295 already overflows 32 bits. The rate must not be 0, which
    // stream creation ensures.
    micro_per_frame = uint32_t((uint64_t(video->info.dwScale) * 1000000 + video->info.dwRate / 2) /
                               video->info.dwRate);
    frames = video->length;
    // A head is also composed before the format is set; width and height are then 0.
    if (video->format.size() >= sizeof(BITMAPINFOHEADER)) {
      BITMAPINFOHEADER bitmap;
      std::memcpy(&bitmap, video->format.data(), sizeof(bitmap));
      width = uint32_t(std::abs(bitmap.biWidth));
      // A bitmap height may be negative to mark top-down rows, but avih takes the plain size.
      height = uint32_t(std::abs(bitmap.biHeight));
    }
  }
  uint32_t suggested = 0;
  for (const AviStream& s : streams) suggested = std::max(suggested, SuggestedBuffer(s));

  out->U32(FourCC("avih"));
  out->U32(kMainHeaderBytes);
  out->U32(micro_per_frame);
  out->U32(0);  // max bytes per second
  out->U32(0);  // padding granularity
  out->U32(has_index ? kAvifHasIndex : 0);
  out->U32(frames);
  out->U32(0);  // initial frames
  out->U32(uint32_t(streams.size()));
  out->U32(suggested);
  out->U32(width);
  out->U32(height);
  out->Zeros(16);  // reserved
}

void StreamList(const AviStream& s, LeBytes* out) {
  const size_t list_at = out->size();
  out->U32(FourCC("LIST"));
  out->U32(0);  // patched below
  out->U32(FourCC("strl"));

  const AVISTREAMINFO& info = s.info;
  out->U32(FourCC("strh"));
  out->U32(kStreamHeaderBytes);
  out->U32(info.fccType);
  out->U32(info.fccHandler);
  out->U32(info.dwFlags);
  out->U16(info.wPriority);
  out->U16(info.wLanguage);
  out->U32(info.dwInitialFrames);
  out->U32(info.dwScale);
  out->U32(info.dwRate);
  out->U32(info.dwStart);
  out->U32(s.length);
  out->U32(SuggestedBuffer(s));
  out->U32(info.dwQuality);
  out->U32(info.dwSampleSize);
  for (LONG edge : {info.rcFrame.left, info.rcFrame.top, info.rcFrame.right, info.rcFrame.bottom}) {
    // The record holds 16-bit edges, so 40000 becomes 32767 instead of wrapping to a negative
    // number.
    out->U16(uint16_t(std::clamp<LONG>(edge, INT16_MIN, INT16_MAX)));
  }

  if (!s.format.empty()) {
    out->U32(FourCC("strf"));
    out->U32(uint32_t(s.format.size()));
    out->Bytes(s.format.data(), s.format.size());
    // RIFF chunks start on even offsets. The pad byte is left out of the strf size but counted in
    // the enclosing strl size.
    if (s.format.size() & 1) out->Zeros(1);
  }
  // A list's size leaves out its own tag and size field: with a 40-byte format the strl takes 124
  // bytes and records 116.
  out->PatchU32(list_at + 4, uint32_t(out->size() - list_at - 8));
}

}  // namespace

// On false, *head keeps its old contents, since it is assigned only once everything fits.
bool ComposeAviHead(const std::vector<AviStream>& streams, const AviFinalSizes* final_sizes,
                    std::vector<uint8_t>* head) {
  LeBytes out;
  out.U32(FourCC("RIFF"));
  out.U32(final_sizes ? uint32_t(final_sizes->file_end - 8) : 0);
  out.U32(FourCC("AVI "));

  const size_t hdrl_at = out.size();
  out.U32(FourCC("LIST"));
  out.U32(0);  // patched below
  out.U32(FourCC("hdrl"));
  MainHeader(streams, final_sizes && final_sizes->has_index, &out);
  for (const AviStream& s : streams) StreamList(s, &out);
  out.PatchU32(hdrl_at + 4, uint32_t(out.size() - hdrl_at - 8));

  // JUNK needs its own 8-byte header in the room that is left.
  if (out.size() + 8 > kMoviListOffset) return false;
  out.U32(FourCC("JUNK"));
  // The tag is already appended here, so only the size field's 4 bytes are taken off. With 212
  // bytes before JUNK, this gives 2036 - 216 - 4 = 1816, the same count the next line fills.
  out.U32(uint32_t(kMoviListOffset - out.size() - 4));
  out.Zeros(kMoviListOffset - out.size());

  out.U32(FourCC("LIST"));
  // The size counts from the 'movi' code, so a list without chunks records 4.
  out.U32(final_sizes ? uint32_t(final_sizes->movi_end - kMoviCodeOffset) : 0);
  out.U32(FourCC("movi"));
  *head = std::move(out.bytes());
  return true;
}

}  // namespace dvr
