// The exports of Encoril: each checks its handle against the channel table
// and forwards to the channel's encoder, answering with its result code.

#include <cstring>

#include "Encoril.h"
#include "avi_file_slots.h"
#include "channel_table.h"
#include "stream_packet.h"

using encoril::ChannelEncoder;
using encoril::ChannelTable;
using encoril::OpenChannel;

namespace {

// Failure as 65535, a positive int and not -1. The exports do not share one failure code: open,
// close, capture, callback and size calls fail with null or 1, motion and key frame calls with -1,
// so merging them would change what a host sees.
constexpr int kFailWord = 0xFFFF;
constexpr int kMaxPictureSide = 4096;
// The total given when the host starts capture without naming one. On board type 7 StartCapture
// replaces it with the library's own count, if that count is above 0.
constexpr int kDefaultTotalChannels = 12;

// Frame input: 0 queued, 2 dropped (queue full), 1 refused.
int WriteFrame(ZRHANDLE handle, const void* yuy2, int length, const void* map, int map_length) {
  if (yuy2 == nullptr) return encoril::kFrameRefused;
  // The channel lock is held until return. Close deletes the encoder under the same lock, so the
  // pointer taken below stays valid while the frame is queued.
  OpenChannel ch(handle);
  // The look-up must be tested first: config() indexes the table with channel_, which is -1 after
  // a failed look-up, and || stops before reaching it. The other exports keep the same order.
  if (!ch || ch.config().started.load() == 0) return encoril::kFrameRefused;
  ChannelEncoder* encoder = ch.encoder();
  if (encoder == nullptr) return encoril::kFrameRefused;
  return encoril::QueueFrame(encoder->queue(), encoder->width(), encoder->height(), yuy2, length, map,
                                  map_length);
}

// Settings that reconfigure a running encoder do so only while started.
void ReconfigureIfRunning(OpenChannel& ch) {
  // Callers store the new value in the config before calling, because main_settings() is built
  // from the config. The channel lock they hold through ch keeps the encoder alive meanwhile.
  ChannelEncoder* encoder = ch.encoder();
  // Started alone is not enough: StartCapture sets it before encoder->Start and does not hold the
  // channel lock there, so a setter can arrive in between. Hence the encoder is asked as well.
  if (encoder != nullptr && ch.config().started.load() != 0 && encoder->running()) {
    encoder->Reconfigure(ch.config().main_settings());
  }
}

// The fixed header: 352 x 288, "WMV3", 8 kHz audio words.
const uint32_t kFixedSystemHeader[10] = {
    0x01200160u, 0x0010000Du, 0x33564D57u /* "WMV3" */, 0, 0x00010000u,
    0x00080001u, 8000u,       0x00010001u,               0, 0x00010000u,
};
// Ten 4-byte words. In the first, the low half 0x0160 is 352 and the high half 0x0120 is 288;
// 0x33564D57 lies in little-endian memory as the bytes "WMV3".
static_assert(sizeof(kFixedSystemHeader) == 40);

int SetOverlay(ZRHANDLE handle, const dvr::OsdSettings* osd) {
  OpenChannel ch(handle);
  if (!ch || osd == nullptr || ch.encoder() == nullptr) return kFailWord;
  // SetOsd reports failure as 0, the reverse of the exports, so its result is translated and not
  // passed through.
  if (ch.encoder()->overlay().SetOsd(*osd, ch.config().width, ch.config().height) == 0) return kFailWord;
  return 0;
}

}  // namespace

// The id packs three numbers: 7203 gives board 7, subtype 2 and channel 3. Its last two digits
// must be 0 to 31. An id with no capture library for its board, or a channel already open, gives
// null.
DVR_API ZRHANDLE __stdcall ZRChannelOpen(int channelId) { return ChannelTable::Instance().Open(channelId); }

// Capture that is still running is stopped first. A second close of the same handle answers 1,
// since the record is no longer in use.
DVR_API int __stdcall ZRChannelClose(ZRHANDLE handle) { return ChannelTable::Instance().Close(handle); }

DVR_API int __stdcall ZRStartVideoCapture(ZRHANDLE handle) {
  return ZRStartVideoCaptureEx(handle, 0, kDefaultTotalChannels);
}

DVR_API int __stdcall ZRStartVideoCaptureEx(ZRHANDLE handle, int codec, int totalChannels) {
  return ChannelTable::Instance().StartCapture(handle, codec, totalChannels);
}

// Answers 1 when capture is not running. It takes the control lock, not the channel lock, so a
// host callback that is calling another export can finish while the threads are joined.
DVR_API int __stdcall ZRStopVideoCapture(ZRHANDLE handle) { return ChannelTable::Instance().StopCapture(handle); }

DVR_API int __stdcall ZRWriteYUVFrame(ZRHANDLE handle, const void* yuy2, int length) {
  return WriteFrame(handle, yuy2, length, nullptr, 0);
}

DVR_API int __stdcall ZRWriteYUVFrameEx(ZRHANDLE handle, const void* yuy2, int length, const void* blockMap,
                                        int mapLength) {
  return WriteFrame(handle, yuy2, length, blockMap, mapLength);
}

DVR_API int __stdcall ZRWriteYUVFrameResize(ZRHANDLE, const void*, int, int, int, int, int, int) { return 0; }

DVR_API int __stdcall ZRRegisterStreamReadCallback(ZRHANDLE handle, StreamReadCallback callback) {
  ChannelTable& table = ChannelTable::Instance();
  OpenChannel ch(handle);
  // Callbacks and window messages exclude each other across the whole table: a notify window on
  // any reader refuses a callback on every channel. A callback already set is not replaced, and
  // since ZRChannelClose leaves it in the config, it carries over to the next open.
  if (!ch || table.AnyNotify() || ch.config().callback.load() != nullptr) return 1;
  ch.config().callback.store(callback);
  return 0;
}

DVR_API int __stdcall ZRRegisterMessageNotifyHandle(HWND window, UINT message) {
  ChannelTable& table = ChannelTable::Instance();
  // The other half of the exclusion: one channel with a callback is enough to refuse. An earlier
  // window is no obstacle, so this call may be repeated.
  if (table.AnyCallback()) return 1;
  table.SetNotifyAll(window, message);
  return 0;
}

// Copies the payload of the packet at the head of the channel's ring without
// removing it (the reader thread consumes the same ring). The whole look is
// one step under the ring lock (StreamRing::PeekPacket).
DVR_API int __stdcall ZRReadStreamData(ZRHANDLE handle, void* buffer, int* length, int* type) {
  if (length == nullptr) return 1;
  // The length is both input and output. The capacity must be read before it is zeroed; from then
  // on every failure leaves 0 there.
  const int capacity = *length;
  *length = 0;
  OpenChannel ch(handle);
  if (!ch || buffer == nullptr || type == nullptr || ch.encoder() == nullptr ||
      ch.config().callback.load() == nullptr) {
    return 1;
  }
  int kind = 0;
  const int channel = ch.channel();
  int copy = -1;
  // The lambda judges the head packet and returns the bytes to copy, or -1 to refuse. It notes
  // size and type in locals, which reach the caller only after a successful peek, so a refusal
  // leaves *type untouched.
  const bool peeked = ch.encoder()->ring().PeekPacket(buffer, [&](uint32_t tag, int32_t payload) {
    if (dvr::StreamTagChannel(tag) != channel || payload < 0) return -1;
    switch (dvr::StreamTagType(tag)) {
      case dvr::kPacketMainKey:
      case dvr::kPacketMainOther:
        // Packets are not cut to fit: a payload of 1000 bytes with room for 999 is refused.
        if (capacity < payload) return -1;
        kind = dvr::StreamTagType(tag);
        return copy = payload;
      case dvr::kPacketMotion:
        // A motion report must have exactly the expected size, and it is reported to the host as
        // type 8, not by its tag's type.
        if (payload != int(dvr::kMotionReportSize) || capacity < payload) return -1;
        kind = 8;
        return copy = payload;
      case 5:
      case 6:
        // These two types need room for 512 bytes although 504 are copied. A 600-byte payload with
        // capacity 512 yields its first 504 bytes; capacity 511 is refused.
        if (capacity <= 511 || payload < 504) return -1;
        kind = dvr::StreamTagType(tag);
        return copy = 504;
      default:
        return -1;
    }
  });
  if (!peeked) return 1;
  *length = copy;
  *type = kind;
  return 0;
}

DVR_API int __stdcall ZRSetVidCapSize(ZRHANDLE handle, int width, int height) {
  OpenChannel ch(handle);
  // YUY2 stores pixels in pairs, so an odd width would split one. Odd heights are refused too: 352
  // x 288 passes, 352 x 287 does not.
  if (!ch || width <= 0 || height <= 0 || (width & 1) || (height & 1)) return 1;
  if (width > kMaxPictureSide || height > kMaxPictureSide) return 1;
  // Kept in the config, which outlives the encoder: Open and StartCapture hand this size to the
  // encoder again.
  ch.config().width = width;
  ch.config().height = height;
  // A running encoder keeps its size until the next start.
  if (ChannelEncoder* encoder = ch.encoder()) encoder->SetSize(width, height, encoder->total_channels());
  return 0;
}

DVR_API int __stdcall ZRSetEncodePictureType(ZRHANDLE handle, int type) {
  OpenChannel ch(handle);
  if (!ch || ch.config().opened == 0) return kFailWord;
  // Only the low byte counts: 0x101 is accepted as 1, while 2 is refused.
  const int low = type & 0xFF;
  return (low == 0 || low == 1) ? 0 : kFailWord;
}

DVR_API int __stdcall ZRSetIBPMode(ZRHANDLE handle, int keyInterval, int, int, int frameRate) {
  OpenChannel ch(handle);
  if (!ch || frameRate < 1 || frameRate > 30) return 1;
  // A changed frame rate alone is just stored; the encoder receives it with the next full set of
  // settings, from a reconfigure or the next start.
  ch.config().frame_rate = frameRate;
  if (keyInterval != ch.config().key_interval) {
    // 0 is kept as given; where it divides it counts as 4 x frame rate.
    ch.config().key_interval = keyInterval;
    ReconfigureIfRunning(ch);
  }
  return 0;
}

DVR_API int __stdcall ZRSetBitrateControlMode(ZRHANDLE handle, int mode) {
  OpenChannel ch(handle);
  if (!ch || ch.config().opened == 0 || mode < 0 || mode > 2) return kFailWord;
  // Stored without a reconfigure, so it also waits for the next full set of settings.
  ch.config().bitrate_mode = mode;
  return 0;
}

DVR_API int __stdcall ZRSetDefaultQuant(ZRHANDLE handle, int quantiser, int, int) {
  OpenChannel ch(handle);
  if (!ch || ch.config().opened == 0 || quantiser < 1 || quantiser > 31) return kFailWord;
  // An unchanged value leaves a running encoder undisturbed.
  if (quantiser != ch.config().quantiser) {
    ch.config().quantiser = quantiser;
    ReconfigureIfRunning(ch);
  }
  return 0;
}

DVR_API int __stdcall ZRSetupBitrateControl(ZRHANDLE handle, int kbps) {
  OpenChannel ch(handle);
  if (!ch || ch.config().opened == 0) return kFailWord;
  if (kbps != ch.config().bitrate_kbps) {
    ch.config().bitrate_kbps = kbps;
    ReconfigureIfRunning(ch);
  }
  return 0;
}

DVR_API int __stdcall ZRSetHybridBitRate(ZRHANDLE, int, int) { return 0; }
DVR_API int __stdcall ZRSetStreamType(ZRHANDLE, int) { return 0; }
DVR_API int __stdcall ZRGetStreamType(ZRHANDLE, int*) { return 0; }

DVR_API int __stdcall ZRGetSystemHeader(ZRHANDLE handle, void* buffer, int* length) {
  if (buffer == nullptr || length == nullptr) return kFailWord;
  OpenChannel ch(handle);
  if (!ch || ch.config().opened == 0) return kFailWord;
  // The same 40 bytes go out for every open channel, whatever size or rate it is set to.
  std::memcpy(buffer, kFixedSystemHeader, sizeof(kFixedSystemHeader));
  *length = int(sizeof(kFixedSystemHeader));
  return 0;
}

DVR_API int __stdcall ZRStartMotionDetection(ZRHANDLE handle) {
  OpenChannel ch(handle);
  if (!ch || ch.encoder() == nullptr) return -1;
  // Motion state belongs to the encoder, not the config. Close switches it off and deletes the
  // encoder, so a host must set it up again after reopening.
  ch.encoder()->motion().Enable(true);
  return 0;
}

DVR_API int __stdcall ZRStopMotionDetection(ZRHANDLE handle) {
  OpenChannel ch(handle);
  if (!ch || ch.encoder() == nullptr) return -1;
  ch.encoder()->motion().Enable(false);
  return 0;
}

DVR_API int __stdcall ZRAdjustMotionDetectionPrecision(ZRHANDLE handle, int level, int drawMarkers) {
  OpenChannel ch(handle);
  if (!ch || ch.encoder() == nullptr || level < 0 || level > 49) return -1;
  // Only the low byte of drawMarkers is tested, so 0x100 means off.
  return ch.encoder()->motion().SetPrecision(level, (drawMarkers & 0xFF) != 0) ? 0 : -1;
}

DVR_API int __stdcall ZRSetupMotionDetection(ZRHANDLE handle, const RECT* regions, int count) {
  OpenChannel ch(handle);
  if (!ch || ch.encoder() == nullptr || regions == nullptr || count < 1 || count > 100) return -1;
  // Regions are passed with the configured picture size, so set the size before the regions.
  return ch.encoder()->motion().SetRegions(regions, count, ch.config().width, ch.config().height) ? 0 : -1;
}

DVR_API int __stdcall ZRMotionAnalyzer(ZRHANDLE handle, void* a, void* b) {
  if (a == nullptr || b == nullptr) return -1;
  OpenChannel ch(handle);
  return ch ? 0 : -1;
}

DVR_API int __stdcall ZRCaptureIFrame(ZRHANDLE handle) {
  OpenChannel ch(handle);
  if (!ch || ch.encoder() == nullptr) return -1;
  // Asks for a main stream key frame only; the sub stream has its own call. The reader's binding
  // in StartCapture requests both.
  ch.encoder()->RequestKeyFrame();
  return 0;
}

DVR_API int __stdcall ZRCaptureSubIFrame(ZRHANDLE handle) {
  OpenChannel ch(handle);
  if (!ch || ch.encoder() == nullptr) return -1;
  ch.encoder()->RequestSubKeyFrame();
  return 0;
}

DVR_API int __stdcall ZRLowDownCPUResource(ZRHANDLE handle, int on) {
  OpenChannel ch(handle);
  if (!ch) return kFailWord;
  if (ch.encoder() != nullptr) ch.encoder()->SetLowCpu(on != 0);
  return 0;
}

DVR_API int __stdcall ZRSetOsdLogoDisplayMode(ZRHANDLE handle, const dvr::OsdSettings* osd) {
  return SetOverlay(handle, osd);
}

DVR_API int __stdcall ZRSetPreviewOsdLogoDisplayMode(ZRHANDLE handle, const dvr::OsdSettings* osd) {
  return SetOverlay(handle, osd);
}

DVR_API int __stdcall ZRSetupSubChannel(ZRHANDLE handle, int on) {
  OpenChannel ch(handle);
  if (!ch || ch.config().opened == 0 || ch.encoder() == nullptr) return kFailWord;
  // With capture stopped the call succeeds but nothing is passed on or stored, so the sub stream
  // has to be set up after the start.
  if (ch.config().started.load() == 0) return 0;
  ch.encoder()->SwitchSubStream(on);
  return 0;
}

DVR_API int __stdcall ZRSetupSubChannelEx(ZRHANDLE handle, int on, int divisor, int frameRate, int quantiser,
                                          int kbps, int keyInterval) {
  OpenChannel ch(handle);
  if (!ch || ch.config().opened == 0 || ch.encoder() == nullptr) return kFailWord;
  if (ch.config().started.load() == 0) return 0;
  // Switching off ignores the remaining parameters; any other value passes them all on.
  if (on == 0) {
    ch.encoder()->SwitchSubStream(0);
  } else {
    ch.encoder()->SetUpSubStream(encoril::SubStreamRequest{divisor, frameRate, quantiser, kbps, keyInterval});
  }
  return 0;
}

DVR_API ZRAVIHANDLE __stdcall ZRCreateAVIFile(ZRHANDLE handle, const char* path) {
  encoril::AviVideoShape shape;
  {
    // The inner block releases the channel lock once the shape is copied, so creating the file
    // does not hold up frame input on the channel.
    OpenChannel ch(handle);
    if (!ch || path == nullptr) return nullptr;
    shape.width = ch.config().width;
    shape.height = ch.config().height;
    shape.frame_rate = ch.config().frame_rate;
    if (ChannelEncoder* encoder = ch.encoder()) encoder->CopyCompressorFormatTail(shape.format_tail, 3);
  }
  // Files made here take no audio: their wave format stays empty.
  return encoril::AviFileSlots::Instance().Create(shape, path, WAVEFORMATEX{});
}

DVR_API int __stdcall ZRWriteFrameToAVIFile(ZRAVIHANDLE aviHandle, const void* data, int length, int type) {
  // The file is found by its own handle, without a channel look-up, so ZRChannelClose does not
  // close it; the host must call ZRCloseAVIFile.
  return encoril::AviFileSlots::Instance().Write(aviHandle, data, length, type);
}

DVR_API int __stdcall ZRCloseAVIFile(ZRAVIHANDLE aviHandle) {
  return encoril::AviFileSlots::Instance().Close(aviHandle);
}

DVR_API int __stdcall ZRGetFramesStatistics(ZRHANDLE, void*) { return 0; }
DVR_API int __stdcall ZRGetSubChannelStreamType(ZRHANDLE, void*) { return 0; }
DVR_API int __stdcall ZRRegisterLogRecordCallback(ZRHANDLE, void*) { return 0; }
DVR_API int __stdcall ZRSetEncoderPictureFormat(ZRHANDLE, int) { return 0; }
DVR_API int __stdcall ZRSetOsd(ZRHANDLE, void*) { return 0; }
DVR_API int __stdcall ZRSetupNotifyThreshold(ZRHANDLE, int) { return 0; }
DVR_API int __stdcall ZRGetLastErrorNum(ZRHANDLE, int*, int*) { return 0; }
DVR_API int __stdcall ZRStopLogo(ZRHANDLE) { return 0; }
DVR_API int __stdcall ZRSetLogo(ZRHANDLE, int, int, int, int, void*) { return 0; }
DVR_API int __stdcall ZRSetOsdDisplayMode(ZRHANDLE, int, int, int, int, void*) { return 0; }
DVR_API int __stdcall ZRSetLogoDisplayMode(ZRHANDLE, int, int, int) { return 0; }
DVR_API int __stdcall ZRAdjustMotionDetectPrecision(ZRHANDLE, int, int, int) { return 0; }
