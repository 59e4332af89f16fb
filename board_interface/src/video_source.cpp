// VideoCaptureSource: task A of the chip filling two main frame buffers in
// turn, re-armed after every frame so that the chip itself skips the frames
// the channel's frame-selection mask drops.

#include <algorithm>
#include <cstdlib>

#include "channel.h"
#include "chip_programming.h"
#include "platform/clock.h"
#include "registry.h"
#include "saa713x_device.h"
#include "shared_pair.h"
#include "sources.h"
#include "sub_device.h"

namespace corvak {

VideoCaptureSource::~VideoCaptureSource() {
  // Covers tables still listed at destruction; after FreeBuffers the list is empty and nothing is
  // deleted here.
  for (DmaRegion& t : tables_) delete[] t.pages;
}

int VideoCaptureSource::InitChip() {
  status_.Zero();
  RegisterWindow& w = *window_;
  int mask = sub_device_->info.inputMask;
  // Picks the lowest allowed input: mask 0b0100 gives 2. With none of bits 0 to 2 set the search
  // ends at 3.
  input_ = 0;
  while (input_ < 3 && !(mask & (1 << input_))) ++input_;
  w.WriteByte(0x102, uint8_t((w.ReadByte(0x102) & 0xF0) | input_));
  ProgramStandard(w, 2);
  format_a_ = ProgramFormat(w, kTaskA, 1024);
  format_b_ = ProgramFormat(w, kTaskB, 1024);
  w.WriteByte(0x10A, 128);
  w.WriteByte(0x10B, 68);
  w.WriteByte(0x10C, 64);
  int hue = 0;
  MapRange(0, 255, 0, -128, 127, &hue);
  w.WriteByte(0x10D, uint8_t(int8_t(hue)));
  uint32_t words[60];
  // IrqKind is virtual, so a derived source installs its own interrupt program through this same
  // code; ReleaseChip builds its words with the same kind to remove it.
  RegisterProgramWords(IrqKind(), true, sub_device_index_, uint32_t(uintptr_t(w.Address())), words);
  return device_->InstallIrqProgram(words);
}

int VideoCaptureSource::ReleaseChip() {
  if (state_ != kIdle) Stop();
  uint32_t words[60];
  RegisterProgramWords(IrqKind(), false, sub_device_index_, uint32_t(uintptr_t(window_->Address())), words);
  device_->RemoveIrqProgram(words);
  return 1;
}

// Failure shows only as an unchanged list size, which the caller has to compare.
void VideoCaptureSource::AddPageTable(std::vector<DmaRegion>& list) {
  DmaRegion table;
  if (device_->AllocDmaMemory(kPageBytes, &table)) list.push_back(table);
}

// Table i describes buffer i. CheckDone and SwapSharedBuffers rely on this pairing, so both lists
// must grow in step. On failure, what was already allocated stays in the lists for FreeBuffers.
int VideoCaptureSource::AllocateBuffers() {
  for (int i = 0; i < 2; ++i) {
    size_t tables = tables_.size();
    AddPageTable(tables_);
    if (tables_.size() == tables) return 0;
    if (!AddLockedBuffer(TheRegistry().frame_buffer_size, kStreamMain, buffers_)) return 0;
    FillPageTable(tables_.back(), &buffers_.back()->region, buffers_.back()->region.size);
  }
  return 1;
}

int VideoCaptureSource::FreeBuffers() {
  for (DmaRegion& t : tables_) device_->FreeDmaMemory(&t);
  tables_.clear();
  return SourceBase::FreeBuffers();
}

void VideoCaptureSource::EnableDma(bool on) {
  VideoParams* params = FirstVideo();
  VideoBlock b = params ? params->GetBlock() : VideoBlock{};
  RegisterWindow& w = *window_;
  // The registers below are changed by read-modify-write and shared within the device; without the
  // lock another source's bits could be lost.
  std::lock_guard<std::mutex> guard(device_->SharedRegisterLock());
  if (on) {
    // Forgets the last frame time and field phase, so that neither carries over from the previous
    // run.
    last_frame_time_ = 0;
    phase_ = -1;
    bool whole = b[kHeight] > ChipFieldLines(b[kStandard]) || b[kFieldSelect] == 1;
    w.WriteDword(0x2C4, w.ReadDword(0x2C4) | (whole ? 1u : 2u));
    w.WriteDword(0x2A8, w.ReadDword(0x2A8) | 1u);
    w.WriteByte(0x004, 0);
    w.WriteByte(0x004, 0x80);
    w.WriteByte(0x004, 1);
  } else {
    // Clears both selection bits, as the height or field choice may have changed since DMA was
    // turned on.
    w.WriteDword(0x2C4, w.ReadDword(0x2C4) & ~0x03u);
    w.WriteDword(0x2A8, w.ReadDword(0x2A8) & ~0x31u);
  }
}

// The base stop comes first, so the buffers are exchanged only after the source has been stopped.
int VideoCaptureSource::Stop() {
  SourceBase::Stop();
  // The borrowed pair goes back; the holder takes it again when next
  // programmed, so that programming starts from scratch.
  CaptureChannel* holder = TheRegistry().pair_holder;
  for (CaptureChannel* c : channels_) {
    if (c != holder) continue;
    SwapSharedBuffers(holder, false, 0, 2, true);
    // Bit 0x2 is among the 0x877 that Program tests, which forces the full path where the pair is
    // taken again.
    if (VideoParams* p = c->Video()) p->MarkDirty(0x2);
  }
  return 1;
}

// Debounces the signal: a loss is believed at the sixth differing reading in a row, a return at
// the second, and one agreeing reading resets the count. The assist thread visits a source about
// every 200 ms, so a loss takes roughly a second to show.
int VideoCaptureSource::SignalCheck() {
  VideoParams* params = FirstVideo();
  if (!params) return 0;
  int present = SignalPresent(window_->ReadByte(0x11E), window_->ReadByte(0x10F)) ? 1 : 0;
  VideoBlock b = params->GetBlock();
  uint32_t mask = 0x1000;
  if (b[kSignal] == present) {
    b[kDebounce] = 0;
  } else if (++b[kDebounce] > (b[kSignal] == 1 ? 5 : 1)) {
    b[kSignal] = present;
    b[kDebounce] = 0;
    mask = 0x1010;
  }
  params->Apply(b.data(), mask, 0);
  return b[kSignal];
}

int VideoCaptureSource::MatchTable(const std::vector<DmaRegion>& tables, uint32_t page) {
  for (size_t i = 0; i < tables.size(); ++i)
    if (TablePage(tables[i]) == page) return int(i);
  return 0;
}

void VideoCaptureSource::AdvanceCounter(VideoParams* params, VideoBlock& block, int by) {
  int n = CycleFrames(block[kStandard]);
  // The second modulo brings negative sums back into 0 to n - 1. In a cycle of 25, counter 24
  // advanced by 1 becomes 0.
  block[kFrameCounter] = ((block[kFrameCounter] + by) % n + n) % n;
  params->Apply(block.data(), 0x800, 0);
}

// Searches from the frame after the counter and tests the counter's own position last. With a
// cycle of 25, counter 3 and mask bits 0 and 8 set, frame 8 is found at j = 5 and 4 frames are
// skipped. A mask without a usable bit gives the whole cycle.
int VideoCaptureSource::SkippedFrames(const VideoBlock& block) {
  int n = CycleFrames(block[kStandard]);
  int counter = (block[kFrameCounter] % n + n) % n;
  uint32_t mask = uint32_t(block[kMask]);
  for (int j = 1; j <= n; ++j)
    if ((mask >> ((counter + j) % n)) & 1) return j - 1;
  return n;
}

void VideoCaptureSource::PrepareBuffers(const std::vector<FrameBuffer*>& list, int64_t bytes) {
  for (FrameBuffer* b : list) {
    b->owner = FirstChannel();
    // Clamped so that the length never claims more than the buffer holds.
    b->length = uint32_t(std::clamp<int64_t>(bytes, 0, b->Capacity()));
  }
}

void VideoCaptureSource::ProgramControls(VideoParams* params, VideoBlock& b, uint32_t dirty,
                                         const StandardRow& standard) {
  RegisterWindow& w = *window_;
  if (dirty & 0x1F0780) ProgramPictureControls(w, b);
  uint32_t store = 0;
  if (dirty & 0x200) {
    // A negative start means "use the standard's", with the value kept as its magnitude. If the
    // standard starts at 12, a stored -1 becomes -12 and 12 is programmed, while a positive 20 is
    // used as it is. The sign survives, so a later change of standard can replace the value.
    if (b[kHStart] < 0 && b[kHStart] != -int(standard.h_start)) {
      b[kHStart] = -int(standard.h_start);
      store |= 0x10000000;
    }
    ProgramHorizontalStart(w, std::abs(b[kHStart]));
  }
  if (dirty & 0x400) {
    if (b[kVStart] < 0 && b[kVStart] != -int(standard.v_start)) {
      b[kVStart] = -int(standard.v_start);
      store |= 0x20000000;
    }
    ProgramVerticalStart(w, std::abs(b[kVStart]));
  }
  if (store) params->Apply(b.data(), store, 0);
}

VideoParams* VideoCaptureSource::ReadForProgram(VideoBlock* b, uint32_t* dirty, const StandardRow** standard) {
  VideoParams* params = FirstVideo();
  if (!params) return nullptr;
  *b = params->GetBlock();
  // Leaves before the dirty bits are consumed, so changes made without a signal are still pending
  // when it returns.
  if (!(*b)[kSignal]) {
    EnableDma(false);
    return nullptr;
  }
  bool auto_detect = false;
  *standard = &StandardOfCode((*b)[kStandard], &auto_detect);
  *dirty = uint32_t((*b)[kDirty]);
  ProgramControls(params, *b, *dirty, **standard);
  // Takes only the bits read above; the caller goes on deciding by its own copy in dirty.
  if (*dirty) params->ConsumeDirty(*dirty);
  return params;
}

void VideoCaptureSource::BeginFromScratch(VideoParams* params, VideoBlock& b, const StandardRow& standard) {
  EnableDma(false);
  int n = CycleFrames(b[kStandard]);
  // A negative id still counts from a frame of the cycle.
  b[kFrameCounter] = (FirstChannel()->Id() % n + n) % n;
  if (b[kHStart] < 0) b[kHStart] = -int(standard.h_start);
  if (b[kVStart] < 0) b[kVStart] = -int(standard.v_start);
  // Stores both starts and the frame counter in one call.
  params->Apply(b.data(), 0x30000800, 0);
  ProgramStandard(*window_, b[kStandard]);
}

int VideoCaptureSource::Program() {
  VideoBlock b;
  uint32_t dirty = 0;
  const StandardRow* row = nullptr;
  VideoParams* params = ReadForProgram(&b, &dirty, &row);
  if (!params) return 0;
  const StandardRow& standard = *row;
  RegisterWindow& w = *window_;
  bool interlaced = Interlaced(b[kStandard], b[kHeight], b[kInterlaceForce]);
  int fields = interlaced ? 2 : 1;

  // These bits need DMA stopped and the task set up anew; with none of them set, only the status
  // words for the next interrupt are written.
  if (dirty & 0x877) {
    BeginFromScratch(params, b, standard);
    // When no row comes back for the format, the previous one stays in use for the DMA setup
    // below.
    if (const FormatRow* row = ProgramFormat(w, kTaskA, b[kFormat])) format_a_ = row;
    ProgramScaler(w, kTaskA, standard, b[kWidth], b[kHeight], interlaced);
    ProgramHorizontalStart(w, std::abs(b[kHStart]));
    ProgramVerticalStart(w, std::abs(b[kVStart]));
    // Must come before the next two steps: lengths are clamped to the buffers now in place, and
    // the DMA setup uses their page tables. A picture that is no longer interlaced gives the pair
    // back here.
    SwapSharedBuffers(FirstChannel(), interlaced, 0, 2);
    PrepareBuffers(buffers_, int64_t(b[kHeight]) * b[kPitch]);
    SetupTaskDma(w, kTaskA, {&tables_[0], b[kHeight], b[kWidth], b[kPitch], interlaced, b[kFieldSelect], format_a_});
    status_.Put(kStatusFrameA, uint32_t(fields));
    status_.Put(kStatusFrameB, uint32_t(fields));
    // The chip begins with table 0, so the next one is table 1, or 0 again if there is only one.
    uint32_t next = TablePage(tables_[1 % tables_.size()]);
    status_.Put(kStatusTable0, next);
    status_.Put(kStatusTable1, next);
    status_.Put(kStatusTable2, next);
    current_index_ = 0;
    return 2;
  }

  int skipped = SkippedFrames(b);
  // The skip count sits above the low three bits: 4 skipped frames of an interlaced picture give 4
  // * 8 + 2 = 34.
  status_.Put(kStatusFrameA, uint32_t(skipped * 8 + fields));
  // Moves past the dropped frames only; CheckDone adds the kept one. From counter 3 with 4 skipped
  // this gives 7, then 8 when frame 8 arrives.
  if (skipped > 0) AdvanceCounter(params, b, skipped);
  // With two buffers the next is the one just finished: the chip is
  // already filling the other.
  uint32_t next = TablePage(tables_[size_t(current_index_ + 2) % tables_.size()]);
  status_.Put(kStatusTable0, next);
  status_.Put(kStatusTable1, next);
  status_.Put(kStatusTable2, next);
  return 1;
}

int VideoCaptureSource::CheckDone() {
  if (status_.Get(kStatusEvent) == 0) return -1;
  uint32_t bits = status_.Get(kStatusBits);
  VideoParams* params = FirstVideo();
  int result = 0;
  if (!ErrorInterrupt(bits) && (bits & kDoneBits) && params && !buffers_.empty()) {
    // The page read back by the interrupt program tells which buffer was filled, so the index does
    // not depend on counting interrupts.
    int index = MatchTable(tables_, status_.Get(kStatusRead0) & 0xFFFFF);
    FrameBuffer* b = buffers_[size_t(index)];
    current_index_ = index;
    VideoBlock block = params->GetBlock();
    TakeFinished(b, int64_t(block[kHeight]) * block[kPitch]);
    AdvanceCounter(params, block, 1);
    result = 1;
    bool single = !Interlaced(block[kStandard], block[kHeight], block[kInterlaceForce]);
    // The field schedule applies to single-field pictures only. A dropped frame has already
    // advanced the counter and still counts as a driver event, but Deliver finds nothing to hand
    // over.
    if (field_flag_ && single && FieldSchedule() <= 0) {
      b->ClearFlags(kBufferFilled);
      finished_ = nullptr;
      result = 0;
    }
  }
  // Cleared last, after the status words have been read, because the driver rewrites them at each
  // interrupt.
  ClearStatusEvent();
  return result;
}

bool VideoCaptureSource::ErrorInterrupt(uint32_t bits) {
  if (!(bits & kErrorBits)) return false;
  // Also with a done bit: no frame, and the next pass programs again.
  EnableDma(false);
  state_ = kStartRequested;
  return true;
}

void VideoCaptureSource::TakeFinished(FrameBuffer* b, int64_t bytes) {
  finished_ = b;
  b->SetFlags(kBufferFilled);
  b->Stamp();
  b->owner = FirstChannel();
  b->length = uint32_t(std::clamp<int64_t>(bytes, 0, b->Capacity()));
}

int VideoCaptureSource::Deliver() {
  FrameBuffer* b = finished_;
  if (!b) return 1;
  uint32_t now = timeGetTime();
  last_frame_time_ = now ? now : 1;  // 0 means unset
  b->Stamp();
  // Handed over while still marked filled; clearing the mark and finished_ afterwards keeps the
  // next pass from delivering the frame twice.
  HandOver(b, b->owner ? b->owner->Video() : nullptr);
  b->ClearFlags(kBufferFilled);
  finished_ = nullptr;
  return 1;
}

// Exchanges buffers with the pair; the same swap lends and returns, and held records which way
// round they are. Does nothing unless the type is 3 and the given channel is the recorded holder.
// DMA must be off, as the page tables are rewritten: Program and Stop both call this after
// stopping.
void VideoCaptureSource::SwapSharedBuffers(CaptureChannel* holder, bool on, int first, int end, bool keep_holder) {
  Registry& r = TheRegistry();
  SharedPair* pair = SharedPairOf(device_);
  if (r.buffer_type != 3 || !pair || !holder || r.pair_holder != holder) return;
  std::lock_guard<std::mutex> guard(pair->lock);
  if (on == pair->held) {
    // Reached when Stop has already returned the buffers but kept the holder, and the next
    // programming no longer needs them: only the claim is dropped.
    if (!on && !keep_holder) r.pair_holder = nullptr;
    return;
  }
  pair->held = on;
  if (!on && !keep_holder) r.pair_holder = nullptr;
  for (int i = first; i < end && i < int(buffers_.size()) && i - first < 2; ++i) {
    std::swap(buffers_[size_t(i)], pair->buffers[i - first]);
    buffers_[size_t(i)]->stream = kStreamMain;
    // The table still describes the buffer that just left, so without this the chip would write
    // into the wrong memory.
    FillPageTable(tables_[size_t(i)], &buffers_[size_t(i)]->region, buffers_[size_t(i)]->region.size);
  }
}

}  // namespace corvak
