// Field2VideoSource: task A fills the main buffers, task B the field-2
// buffers (the second stream at its own size and rate); the re-arm table
// decides after every frame which task the chip runs next.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "channel.h"
#include "chip_programming.h"
#include "registry.h"
#include "saa713x_device.h"
#include "sources.h"

namespace corvak {
namespace {

// 417792 bytes, or 102 pages of 4096. The size is fixed at allocation and does not follow the
// field-2 width and height, so later users compare with the buffer's capacity.
constexpr uint32_t kField2BufferBytes = 0x66000;

// Tells whether a frame of the cycle is kept for field 2. The double modulo also brings negative
// numbers into range: with a cycle of 25, frame 25 reads bit 0 and frame -1 reads bit 24.
bool MaskBit(const VideoBlock& b, int frame) {
  int n = CycleFrames(b[kStandard]);
  return (uint32_t(b[kMask]) >> ((frame % n + n) % n)) & 1;
}

}  // namespace

// Releases only the heap objects. Giving memory and locks back to the device is the work of
// FreeBuffers, which leaves both lists empty, so nothing is freed twice.
Field2VideoSource::~Field2VideoSource() {
  for (DmaRegion& t : field2_tables_) delete[] t.pages;
  for (FrameBuffer* b : field2_buffers_) {
    delete[] b->region.pages;
    delete b;
  }
}

int Field2VideoSource::AllocateBuffers() {
  if (!VideoCaptureSource::AllocateBuffers()) return 0;
  for (int i = 0; i < 2; ++i) {
    size_t tables = field2_tables_.size();
    AddPageTable(field2_tables_);
    // A failed AddPageTable shows only in the list not growing.
    if (field2_tables_.size() == tables) return 0;
    if (!AddLockedBuffer(kField2BufferBytes, kStreamField2, field2_buffers_)) return 0;
    // Table i describes buffer i. CheckDone relies on this when it uses a table's index to pick
    // the buffer.
    FillPageTable(field2_tables_.back(), &field2_buffers_.back()->region, field2_buffers_.back()->region.size);
  }
  return 1;
}

int Field2VideoSource::FreeBuffers() {
  for (DmaRegion& t : field2_tables_) device_->FreeDmaMemory(&t);
  field2_tables_.clear();
  for (FrameBuffer* b : field2_buffers_) {
    // A region without a page list has no lock to give back.
    if (b->region.pages) device_->UnlockUserMemory(&b->region);
    delete b;
  }
  field2_buffers_.clear();
  return VideoCaptureSource::FreeBuffers();
}

void Field2VideoSource::EnableDma(bool on) {
  VideoParams* params = FirstVideo();
  int32_t control = params ? params->GetBlock()[kStreamControl] : 0;
  bool main = control & 0x1, field2 = control & 0x2;
  RegisterWindow& w = *window_;
  // Registers 0x2A8 and 0x2C4 are read, changed and written back, so a second writer in between
  // would lose its bits.
  std::lock_guard<std::mutex> guard(device_->SharedRegisterLock());
  if (on) {
    last_frame_time_ = 0;
    w.WriteByte(0x004, 0x80);
    w.WriteDword(0x2A8, w.ReadDword(0x2A8) | uint32_t(control & 0x3));
    // With both streams on, control is 3: 0x2A8 gains 0x3, this register gains 0xF, and 0x004 ends
    // as 0x11. Other bits are kept.
    w.WriteDword(0x2C4, w.ReadDword(0x2C4) | (main ? 0x3u : 0u) | (field2 ? 0xCu : 0u));
    w.WriteByte(0x004, uint8_t((field2 ? 0x10 : 0) | (main ? 1 : 0)));
  } else {
    // Both tasks' transfer enables, planar chroma included.
    w.WriteDword(0x2A8, w.ReadDword(0x2A8) & ~0x33u);
    // Clears both tasks whatever the control word says, because a stop has already removed the
    // stream's bit from it.
    w.WriteDword(0x2C4, w.ReadDword(0x2C4) & ~0x0Fu);
  }
}

// Returns 0 without parameters, 2 after programming from scratch and 1 after re-arming for the
// next frame.
int Field2VideoSource::Program() {
  VideoBlock b;
  uint32_t dirty = 0;
  const StandardRow* row = nullptr;
  VideoParams* params = ReadForProgram(&b, &dirty, &row);
  if (!params) return 0;
  const StandardRow& standard = *row;
  RegisterWindow& w = *window_;
  bool both = (b[kStreamControl] & 0x3) == 0x3;
  int n = CycleFrames(b[kStandard]);

  if (dirty & 0x877) {
    BeginFromScratch(params, b, standard);
    // If no row comes back for the format, the former one stays in use.
    if (const FormatRow* row = ProgramFormat(w, kTaskA, b[kFormat])) format_a_ = row;
    ProgramScaler(w, kTaskA, standard, b[kWidth], b[kHeight], false);
    if (both) {
      if (const FormatRow* row = ProgramFormat(w, kTaskB, b[kF2Format])) format_b_ = row;
      ProgramScaler(w, kTaskB, standard, b[kF2Width], b[kF2Height], false);
    }
    ProgramHorizontalStart(w, std::abs(b[kHStart]));
    ProgramVerticalStart(w, std::abs(b[kVStart]));
    PrepareBuffers(buffers_, int64_t(b[kHeight]) * b[kPitch]);
    PrepareBuffers(field2_buffers_, int64_t(b[kF2Height]) * b[kF2Pitch]);
    // Task B takes the opposite field: 3 minus the selection turns 1 into 2 and 2 into 1.
    SetupTaskDma(w, kTaskB, {&field2_tables_[0], b[kF2Height], b[kF2Width], b[kF2Pitch], false,
                             3 - b[kFieldSelect], format_b_});
    SetupTaskDma(w, kTaskA, {&tables_[0], b[kHeight], b[kWidth], b[kPitch], false, b[kFieldSelect], format_a_});
    status_.Put(kStatusFrameA, 1);
    status_.Put(kStatusFrameB, 1);
    // Entry 0 of each list has just gone to the chip, so the status words hold entry 1 as the
    // next.
    status_.Put(kStatusTable0, TablePage(tables_[1]));
    status_.Put(kStatusTable1, TablePage(field2_tables_[1]));
    status_.Put(kStatusDmaMode, both ? 3 : 1);
    // No frame has finished yet; the re-arm code below treats this like a finished main frame.
    last_stream_ = -1;
    current_index_ = 0;
    field2_index_ = 0;
    return 2;
  }

  auto main_table = [&](int ahead) { return TablePage(tables_[size_t(current_index_ + ahead) % tables_.size()]); };
  auto field2_table = [&](int ahead) {
    return TablePage(field2_tables_[size_t(field2_index_ + ahead) % field2_tables_.size()]);
  };
  bool slow_field2 = b[kF2Rate] < n;
  // A field-2 stream slower than the cycle is paced by the frame words,
  // a full-rate one by the DMA mode.
  auto pace = [&](uint32_t frame_word, uint32_t dma_mode) {
    if (slow_field2) {
      status_.Put(kStatusFrameA, frame_word);
      status_.Put(kStatusFrameB, frame_word);
    } else {
      status_.Put(kStatusDmaMode, dma_mode);
    }
  };
  if ((b[kStreamControl] & 0x3) == 0x1) {
    int skipped = SkippedFrames(b);
    status_.Put(kStatusDmaMode, 1);
    // The frame word is eight times the skipped frames plus 1: none gives 1, one gives 9, two give
    // 17.
    status_.Put(kStatusFrameA, uint32_t(skipped * 8 + 1));
    if (skipped > 0) AdvanceCounter(params, b, skipped);
    // Two ahead of the finished table, which leaves the one between for the frame that comes
    // first.
    status_.Put(kStatusTable0, main_table(2));
    return 1;
  }
  bool next_kept = MaskBit(b, b[kFrameCounter] + 1);
  // After a main frame its next table is queued. If the mask drops the coming field-2 frame, that
  // stream's table moves on by two and the pace is set to skip one frame.
  if (last_stream_ != 0) {
    status_.Put(kStatusTable0, main_table(1));
    if (!next_kept) {
      status_.Put(kStatusTable1, field2_table(2));
      pace(9, 2);
    }
    return 1;
  }
  if (next_kept) {
    status_.Put(kStatusTable1, field2_table(1));
    pace(1, 3);
    return 1;
  }
  // The dropped frame still counts in the cycle, so the counter moves on before the frame after it
  // is looked up in the mask.
  AdvanceCounter(params, b, 1);
  if (MaskBit(b, b[kFrameCounter] + 1)) {
    pace(1, 3);
  } else {
    status_.Put(kStatusTable1, field2_table(2));
  }
  return 1;
}

// Returns -1 when no event is pending, 0 for an event without a usable frame and 1 when a frame
// was taken.
int Field2VideoSource::CheckDone() {
  if (status_.Get(kStatusEvent) == 0) return -1;
  uint32_t bits = status_.Get(kStatusBits);
  VideoParams* params = FirstVideo();
  int result = 0;
  if (!ErrorInterrupt(bits) && (bits & kDoneBits) && params) {
    VideoBlock block = params->GetBlock();
    FrameBuffer* b;
    int64_t bytes;
    if (status_.Get(kStatusRead0) & 1) {
      // The index comes from the table page the chip reports, not from counting, so a missed
      // interrupt does not shift it.
      field2_index_ = MatchTable(field2_tables_, status_.Get(kStatusRead2) & 0xFFFFF);
      b = field2_buffers_[size_t(field2_index_)];
      last_stream_ = 0;
      bytes = int64_t(block[kF2Height]) * block[kF2Pitch];
    } else {
      // Only main frames advance the counter here, so a field-2 frame does not count twice.
      AdvanceCounter(params, block, 1);
      last_stream_ = 1;
      current_index_ = MatchTable(tables_, status_.Get(kStatusRead1) & 0xFFFFF);
      b = buffers_[size_t(current_index_)];
      bytes = int64_t(block[kHeight]) * block[kPitch];
    }
    TakeFinished(b, bytes);
    result = 1;
  }
  // Runs after the status words have been read, and on error events too, or the same event would
  // be seen again.
  ClearStatusEvent();
  return result;
}

void Field2VideoSource::FeedSubstitute(const FrameBuffer& substitute) {
  if (buffers_.empty() || field2_buffers_.empty()) return;
  for (CaptureChannel* c : channels_) {
    VideoParams* params = c->Video();
    if (!params || !(c->State() & kStateVideo)) continue;
    VideoBlock block = params->GetBlock();
    // A channel with a signal gets real frames, so the substitute is only for those without one.
    if (block[kSignal] != 0) continue;
    struct Part {
      bool on;
      FrameBuffer* buffer;
      uint32_t stream;
      int64_t bytes;
    } parts[] = {
        {(block[kStreamControl] & 0x1) != 0, buffers_.front(), kStreamMain, int64_t(block[kHeight]) * block[kPitch]},
        {(block[kStreamControl] & 0x2) != 0, field2_buffers_.front(), kStreamField2,
         int64_t(block[kF2Height]) * block[kF2Pitch]},
    };
    for (const Part& part : parts) {
      if (!part.on) continue;
      // A buffer too small ends the work for this channel.
      if (part.bytes <= 0 || part.bytes > int64_t(part.buffer->Capacity()) ||
          part.bytes > int64_t(substitute.Capacity()))
        break;
      std::memcpy(part.buffer->Data(), substitute.Data(), size_t(part.bytes));
      part.buffer->Stamp();
      part.buffer->stream = part.stream;
      part.buffer->owner = c;
      part.buffer->SetFlags(kBufferFilled);
      HandOver(part.buffer, params);
      // The filled flag is set just for the hand-over, since the same front buffer is used again
      // next time.
      part.buffer->ClearFlags(kBufferFilled);
    }
  }
}

}  // namespace corvak
