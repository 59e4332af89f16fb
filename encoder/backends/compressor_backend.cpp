// The Windows Media Video 9 path through the video compression manager.
#include "backends/compressor_backend.h"

#include <cstring>

#include "platform/kernel.h"
#include "platform/message_box.h"
#include "platform/vcm.h"

namespace encoril {
namespace {

const char kOpenFailedText[] =
    "Error Init compressor! 请重新运行同目录下的wmv9VCMsetup.exe,安装压缩引擎!";
const char kBeginFailedText[] = "ICCompress error begin";

const DWORD kHandlerWmv3 = DVR_FOURCC('W', 'M', 'V', '3');
const DWORD kCompressionYuy2 = DVR_FOURCC('Y', 'U', 'Y', '2');

// Room behind the 40-byte output header for format data a codec appends.
constexpr size_t kOutputFormatRoom = 4096;

// The largest codec state accepted from a compressor.
constexpr DWORD kMaxStateSize = 16u << 20;

// At 16 bits a pixel the image size is width x height x 2, so 352 x 288 gives 202752 bytes.
// Compress demands the same amount of output room.
void FillHeader(BITMAPINFOHEADER* h, int width, int height, DWORD compression) {
  std::memset(h, 0, sizeof(*h));
  h->biSize = sizeof(BITMAPINFOHEADER);
  h->biWidth = width;
  h->biHeight = height;
  h->biPlanes = 1;
  h->biBitCount = 16;
  h->biCompression = compression;
  h->biSizeImage = DWORD(width) * DWORD(height) * 2;
}

HIC Hic(void* p) { return static_cast<HIC>(p); }

}  // namespace

// The output buffer's 4096 bytes include the 40-byte header, which leaves 4056 for appended format
// data.
CompressorBackend::CompressorBackend()
    : input_format_(sizeof(BITMAPINFOHEADER)), output_format_(kOutputFormatRoom) {}

CompressorBackend::~CompressorBackend() {
  End();
  Close();
}

void CompressorBackend::FillFormats(int width, int height) {
  width_ = width;
  height_ = height;
  FillHeader(reinterpret_cast<BITMAPINFOHEADER*>(input_format_.data()), width, height,
             kCompressionYuy2);
  std::memset(output_format_.data(), 0, output_format_.size());
  FillHeader(reinterpret_cast<BITMAPINFOHEADER*>(output_format_.data()), width, height,
             kHandlerWmv3);
}

// Reads the codec's state, edits the quantiser, key interval and frame rate in a copy and hands it
// back. The compressor must already be open.
bool CompressorBackend::SetUpState(const CodecSettings& settings) {
  const DWORD size = ICGetStateSize(Hic(compressor_));
  if (size == 0 || size > kMaxStateSize) return false;
  std::vector<uint8_t> state(size);
  if (ICGetState(Hic(compressor_), state.data(), size) != ICERR_OK) return false;
  if (!EditCompressorState(state.data(), state.size(), settings.quantiser, settings.key_interval,
                           settings.frame_rate)) {
    return false;
  }
  // ICSetState returns the number of bytes it took, so here zero is the failure, unlike the
  // ICERR_OK of the calls around it.
  return ICSetState(Hic(compressor_), state.data(), size) != 0;
}

bool CompressorBackend::BeginCompression() {
  auto* out = reinterpret_cast<BITMAPINFOHEADER*>(output_format_.data());
  // Compress passes this same header to the codec, which changes its image size with each frame,
  // so it is rebuilt before every begin.
  std::memset(output_format_.data(), 0, output_format_.size());
  FillHeader(out, width_, height_, kHandlerWmv3);
  const LRESULT result =
      ICCompressBegin(Hic(compressor_), reinterpret_cast<BITMAPINFOHEADER*>(input_format_.data()),
                      out, DWORD(output_format_.size()));
  if (result != ICERR_OK) {
    MessageBox(nullptr, kBeginFailedText, "", MB_OK);
    begun_ = false;
    return false;
  }
  begun_ = true;
  return true;
}

// An already open compressor is kept and only its formats are refilled. If a later step fails the
// handle stays open, and the next Start goes on from there without opening again.
bool CompressorBackend::Start(const CodecSettings& settings) {
  if (compressor_ == nullptr) {
    FillFormats(settings.width, settings.height);
    compressor_ = ICOpen(ICTYPE_VIDEO, kHandlerWmv3, ICMODE_FASTCOMPRESS);
    if (compressor_ == nullptr) {
      MessageBox(nullptr, kOpenFailedText, "", MB_OK);
      return false;
    }
  } else {
    FillFormats(settings.width, settings.height);
  }
  if (!SetUpState(settings)) return false;
  Sleep(kCompressorSettleMs);
  frame_number_ = 0;
  return BeginCompression();
}

// The running compression is ended before the state changes. Picture size is not taken from the
// settings here: the width and height of the last Start stay in force. Compression begins again
// even when the new state was refused, so frames can still be coded, but the result is then false.
bool CompressorBackend::Reconfigure(const CodecSettings& settings) {
  if (compressor_ == nullptr) return false;
  End();
  bool ok = SetUpState(settings);
  ok = BeginCompression() && ok;
  return ok;
}

int CompressorBackend::Compress(const uint8_t* yuy2, uint8_t* out, size_t out_room,
                                bool key_request, bool* key_frame) {
  *key_frame = false;
  if (compressor_ == nullptr || !begun_ || yuy2 == nullptr || out == nullptr) return -1;
  auto* out_format = reinterpret_cast<BITMAPINFOHEADER*>(output_format_.data());
  // The compressor may write up to the image size announced at begin.
  if (out_room < size_t(width_) * size_t(height_) * 2) return -1;
  DWORD key_flags = 0;
  const LRESULT result =
      ICCompress(Hic(compressor_), key_request ? ICCOMPRESS_KEYFRAME : 0, out_format, out,
                 reinterpret_cast<BITMAPINFOHEADER*>(input_format_.data()), yuy2, nullptr,
                 &key_flags, frame_number_, 0, 0, nullptr, nullptr);
  // The number advances for a failed frame too, and restarts from 0 only in Start, not in
  // Reconfigure.
  ++frame_number_;
  if (result != ICERR_OK) return -1;
  *key_frame = (key_flags & AVIIF_KEYFRAME) != 0;
  // The codec leaves the coded frame's length in the output header's image size.
  return int(out_format->biSizeImage);
}

// Fills all the bytes asked for: a request for 5000 gets the 4056 held behind the header and 944
// zeros.
void CompressorBackend::CopyOutputFormatTail(uint8_t* out, size_t bytes) const {
  const size_t room = output_format_.size() - sizeof(BITMAPINFOHEADER);
  const size_t copied = bytes < room ? bytes : room;
  std::memcpy(out, output_format_.data() + sizeof(BITMAPINFOHEADER), copied);
  std::memset(out + copied, 0, bytes - copied);
}

// The flag makes a repeated call do nothing, which Close and the destructor rely on.
void CompressorBackend::End() {
  if (compressor_ != nullptr && begun_) ICCompressEnd(Hic(compressor_));
  begun_ = false;
}

// Compression has to end before the handle is closed. Clearing the pointer lets a later Start open
// a new compressor.
void CompressorBackend::Close() {
  End();
  if (compressor_ != nullptr) ICClose(Hic(compressor_));
  compressor_ = nullptr;
}

}  // namespace encoril
