/*
 * Reads and writes a channel's video settings by numeric id, mostly through a table that gives the
 * block word, change mask and rule of each id. A set edits a local copy of the block, tries size
 * and format changes on a second copy against the buffer sizes, and only then passes the words to
 * Apply. A get looks up the same table and reads the word from a fresh copy. The buffer type and
 * the field flag are answered outside the table, from the registry and the source. The registry
 * also holds the default standard and the holder of the shared pair, which a set here can change.
 */
#include "video_para_ids.h"

#include "channel.h"
#include "params.h"
#include "registry.h"
#include "saa713x_device.h"
#include "shared_pair.h"
#include "sources.h"
#include "sub_device.h"

namespace corvak {
namespace {

// What a set checks before the change reaches Apply.
enum class Rule {
  kAny,
  kRefused,      // not for SAA713x parts, or read-only
  kStandard,     // d2 and the default standard
  kFormat,       // both format words
  kMainWidth,
  kMainHeight,
  kField2Width,
  kField2Height,
};

// word indexes the channel's VideoBlock; mask goes to Apply with the edited block and names the
// words that changed.
struct ParaId {
  int id;
  int word;
  uint32_t mask;
  Rule rule;
};

// Refused rows carry mask 0 because no set gets past them, but they stay listed so that a get can
// read their words. Both format ids share one mask, since setting either writes both format words.
constexpr ParaId kIds[] = {
    {0, kBrightness, 0x20, Rule::kAny},
    {1, kContrast, 0x40, Rule::kAny},
    {2, kSaturation, 0x80, Rule::kAny},
    {3, kHue, 0x100, Rule::kAny},
    {4, kAperture, 0x200, Rule::kAny},
    {0x1000, kSignal, 0, Rule::kRefused},
    {0x1002, kInterlaceForce, 0, Rule::kRefused},
    {0x2000, kStandard, 0x8, Rule::kStandard},
    {0x2001, kFormat, 0x82000, Rule::kFormat},
    {0x2002, kRate, 0x800000, Rule::kAny},
    {0x2003, kWidth, 0x100000, Rule::kMainWidth},
    {0x2004, kHeight, 0x200000, Rule::kMainHeight},
    {0x2005, kFieldSelect, 0x4000000, Rule::kAny},
    {0x2006, 31, 0, Rule::kRefused},
    {0x2007, 32, 0, Rule::kRefused},
    {0x2008, kHStart, 0x10000000, Rule::kAny},
    {0x2009, kVStart, 0x20000000, Rule::kAny},
    {0x3000, kF2Format, 0x82000, Rule::kFormat},
    {0x3001, kF2Rate, 0x20000, Rule::kAny},
    {0x3002, kF2Width, 0x4000, Rule::kField2Width},
    {0x3003, kF2Height, 0x8000, Rule::kField2Height},
};

// 417,792 bytes. At a pitch of 1440 a field-2 picture of 290 lines (417,600) passes and one of 291
// lines (419,040) is refused.
constexpr uint32_t kField2BufferBytes = 0x66000;

const ParaId* Find(int id) {
  for (const ParaId& p : kIds)
    if (p.id == id) return &p;
  return nullptr;
}

int Refuse(int code) {
  SetLastError(code);
  return 0;
}

bool NullOrMinusOne(ZR_HANDLE h) { return h == nullptr || h == reinterpret_cast<ZR_HANDLE>(intptr_t(-1)); }

// The formats an SAA713x part captures: a defined bit count, and none of the
// planar ones (their chroma channels are never re-armed) nor 32.
bool FormatAccepted(int format) { return BitsPerPixel(format) > 0 && format != 32 && format != 64 && format != 256; }

// Whether a stream's picture of the block fits its buffer.
bool Fits(int32_t width, int32_t height, int32_t bits, int32_t pitch, uint64_t buffer) {
  // The product is taken in 64 bits: a pitch and height of 65536 each would wrap to 0 in 32 bits
  // and seem to fit.
  return width > 0 && height > 0 && bits > 0 && pitch > 0 && uint64_t(pitch) * uint64_t(height) <= buffer;
}

}  // namespace

int SetVideoPara(ZR_HANDLE handle, int id, int value) {
  Registry& r = TheRegistry();
  if (id == 0x1001) {
    // The type is fixed once a video source exists: sources allocate their buffers on attaching,
    // and the size rules below depend on the type.
    if (!r.video_sources.empty()) return Refuse(ZR_ERR_REFUSED);
    if (value < 0 || value > 3) return Refuse(ZR_ERR_ARGUMENT);
    r.SetBufferType(value);
    SetLastError(ZR_OK);
    return 1;
  }
  // Without a channel only the default changes; with one, the table's standard rule sets the
  // default and the channel's word.
  if (id == 0x2000 && !handle) {
    r.default_standard = value;
    SetLastError(ZR_OK);
    return 1;
  }
  if (NullOrMinusOne(handle)) return Refuse(ZR_ERR_ARGUMENT);
  auto* channel = static_cast<CaptureChannel*>(handle);
  VideoParams* params = channel->Video();
  if (!params) return Refuse(ZR_ERR_NOTHING);
  VideoBlock block = params->GetBlock();
  // Null for a channel without a video source; the field-2 limits on height are then not applied.
  auto* source = dynamic_cast<VideoCaptureSource*>(params->Source());
  SubDevice* sub = source ? source->SubDeviceRecord() : nullptr;
  if (id == 0x1003) {
    if (source) source->SetFieldFlag(value);
    SetLastError(ZR_OK);
    return 1;
  }
  const ParaId* para = Find(id);
  if (!para || para->rule == Rule::kRefused) return Refuse(ZR_ERR_ARGUMENT);

  int buffer_type = r.buffer_type;
  bool field2_flag = sub && sub->info.field2;
  int field_height = FieldHeight(block[kStandard]);
  bool takes_pair = false;
  switch (para->rule) {
    case Rule::kFormat:
      if (!FormatAccepted(value)) return Refuse(ZR_ERR_ARGUMENT);
      block[kFormat] = block[kF2Format] = value;
      break;
    case Rule::kMainWidth:
    case Rule::kField2Width:
      if (value > 352 && buffer_type == 0) return Refuse(ZR_ERR_ARGUMENT);
      block[para->word] = value;
      break;
    case Rule::kMainHeight:
      // With a field height of 288, a height of 576 is refused for types 0 and 1, passes for type
      // 2 unless the field-2 stream is on, and needs the shared pair for type 3.
      if (value > field_height) {
        if (buffer_type == 2) {
          if (field2_flag) return Refuse(ZR_ERR_ARGUMENT);
        } else if (buffer_type == 3) {
          // The first channel to ask becomes the holder of the full-size pair.
          if (r.pair_holder || !SharedPairExists()) return Refuse(ZR_ERR_ARGUMENT);
          takes_pair = true;
        } else {
          return Refuse(ZR_ERR_ARGUMENT);
        }
      }
      block[para->word] = value;
      break;
    case Rule::kField2Height:
      if (value > field_height && field2_flag) return Refuse(ZR_ERR_ARGUMENT);
      block[para->word] = value;
      break;
    case Rule::kStandard:
      r.default_standard = value;
      block[para->word] = value;
      break;
    default:
      block[para->word] = value;
      break;
  }

  // The outcome must fit the streams' buffers: the chip is never programmed
  // to write past one.
  if (para->rule == Rule::kFormat || para->rule == Rule::kMainWidth || para->rule == Rule::kMainHeight ||
      para->rule == Rule::kField2Width || para->rule == Rule::kField2Height) {
    // Both streams are checked whichever was set, because a format change reaches both.
    VideoBlock outcome = params->GetBlock();
    ApplyVideoWords(outcome, block.data(), para->mask, 0, false);
    bool holder = takes_pair || (r.pair_holder == channel);
    // A channel about to take the pair is already measured against the pair's larger buffers;
    // otherwise its full height would be refused here.
    uint64_t main_buffer = holder ? kSharedBufferBytes : r.frame_buffer_size.load();
    if (!Fits(outcome[kWidth], outcome[kHeight], outcome[kBits], outcome[kPitch], main_buffer) ||
        !Fits(outcome[kF2Width], outcome[kF2Height], outcome[kF2Bits], outcome[kF2Pitch], kField2BufferBytes))
      return Refuse(ZR_ERR_ARGUMENT);
  }
  // Recorded only after the size check, so a refused height does not claim the pair. The buffers
  // themselves change hands later, when the source's Program calls SwapSharedBuffers.
  if (takes_pair) r.pair_holder = channel;
  if (!params->Apply(block.data(), para->mask, 0)) return Refuse(ZR_ERR_REFUSED);
  SetLastError(ZR_OK);
  return 1;
}

// Rules are not consulted, so ids that refuse a set can still be read. Unlike the set, reading the
// buffer type needs a handle.
int GetVideoPara(ZR_HANDLE handle, int id, int* value) {
  if (!value || NullOrMinusOne(handle)) return Refuse(ZR_ERR_ARGUMENT);
  if (id == 0x1001) {
    *value = TheRegistry().buffer_type;
    SetLastError(ZR_OK);
    return 1;
  }
  auto* channel = static_cast<CaptureChannel*>(handle);
  VideoParams* params = channel->Video();
  if (!params) return Refuse(ZR_ERR_NOTHING);
  if (id == 0x1003) {
    auto* source = dynamic_cast<VideoCaptureSource*>(params->Source());
    *value = source ? source->FieldFlag() : 0;
    SetLastError(ZR_OK);
    return 1;
  }
  const ParaId* para = Find(id);
  if (!para) return Refuse(ZR_ERR_ARGUMENT);
  *value = params->GetBlock()[para->word];
  SetLastError(ZR_OK);
  return 1;
}

}  // namespace corvak
