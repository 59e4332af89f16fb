// The SAA713x chip as the simulator runs it, field by field: the scaler
// tasks capture through their DMA channels and page tables, the audio engine
// fills its ping-pong blocks, and each finished transfer raises an interrupt
// that the driver serves with the part's register program. The GPIO latch
// and the I2C bus behind it react to register writes as they happen.

#include "chip.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "pixel_formats.h"
#include "platform/kernel.h"

namespace dvr::cardsim {
namespace {

constexpr uint64_t kField50Ns = 20000000;  // 50 fields a second
constexpr uint64_t kField60Ns = 16683333;  // 59.94 fields a second
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kTickFrequency = 10000000;  // interrupt time in 100-ns ticks
constexpr uint32_t kAudioBytesPerSecond = 32000 * 2 * 2;  // 32 kHz, 16-bit stereo

// Report bits of an interrupt (status block offset 8). Done: 0x000F; error:
// 0x3FF0.
constexpr uint32_t kDoneTaskA = 0x0001;
constexpr uint32_t kDoneTaskB = 0x0002;
constexpr uint32_t kDoneAudio = 0x0001;
constexpr uint32_t kErrTableFault = 0x0010;  // the page table is not registered memory
constexpr uint32_t kErrPageFault = 0x0020;   // a table entry names an unregistered page
constexpr uint32_t kErrTableRange = 0x0040;  // the transfer runs past the 1024 table entries
constexpr uint32_t kErrSetup = 0x0080;       // scaler or format registers unusable
constexpr uint32_t kErrOverflow = 0x0100;    // FIFO overflow (injected)
constexpr uint32_t kErrAudio = 0x0200;       // audio transfer fault

// Registers the chip itself keeps.
constexpr uint32_t kRegStandard = 0x000;
constexpr uint32_t kRegInput = 0x102;
constexpr uint32_t kRegSignal = 0x11E;
constexpr uint32_t kRegGpioMode = 0x1B0;
constexpr uint32_t kRegGpioRescan = 0x1B3;
constexpr uint32_t kRegGpioStatus = 0x1B4;
constexpr uint32_t kRegDmaControl = 0x2A8;
constexpr uint32_t kRegDmaStatus = 0x2B0;
constexpr uint32_t kRegIrqEnable = 0x2C4;
constexpr uint32_t kRegIrqReport = 0x2CC;
constexpr uint32_t kRegAudioStatus = 0x2D0;
constexpr uint32_t kSclLine = 25;
constexpr uint32_t kSdaLine = 26;

uint64_t FieldPeriod(const Chip& c) {
  return (ReadReg8(c.Regs(), kRegStandard) & 7) == 1 ? kField60Ns : kField50Ns;
}

uint16_t U16(const uint8_t* p, uint32_t off) { return static_cast<uint16_t>(p[off] | (p[off + 1] << 8)); }

uint32_t BlockGet(const uint8_t* block, uint32_t off) {
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(block + off), __ATOMIC_RELAXED);
}
void BlockPut(uint8_t* block, uint32_t off, uint32_t v) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(block + off), v, __ATOMIC_RELAXED);
}

void SampleRegisters(Chip& c) {
  const uint8_t* regs = c.Regs();
  for (uint32_t off = 0; off < c.lastSample.size(); off += 4) {
    uint32_t now = ReadReg32(regs, off), before;
    std::memcpy(&before, c.lastSample.data() + off, 4);
    if (c.haveSample && now != before) {
      c.sampleLog.push_back(DvrCardSimRegSample{c.fieldCount, off, before, now});
      if (c.sampleLog.size() > kLogLimit) c.sampleLog.pop_front();
    }
    std::memcpy(c.lastSample.data() + off, &now, 4);
  }
  c.haveSample = true;
}

// The interrupt of one stream part, served the way the register program
// asks: report bits, the register reads, the masked writes (which the chip
// uses from its next capture on), the tick time, then the event flag with
// release ordering so that everything before it is visible, then the event.
void RaiseInterrupt(CardSet& s, Chip& c, int partIndex, uint32_t report, uint64_t atNs) {
  uint8_t* regs = c.Regs();
  StreamPart& part = c.parts[partIndex];
  ++c.stats.interrupts[partIndex];
  WriteReg32(regs, kRegIrqReport, ReadReg32(regs, kRegIrqReport) | report);
  if (!part.block || !part.programInstalled) return;
  uint8_t* b = part.block;
  if (__atomic_load_n(reinterpret_cast<uint32_t*>(b + 4), __ATOMIC_ACQUIRE) != 0) ++c.stats.overruns;
  BlockPut(b, 8, BlockGet(b, 8) | (report & 0x3FFF));
  BlockPut(b, 16, BlockGet(b, 16) + 1);
  const auto& w = part.program;
  for (uint32_t k = 0; k < 15; ++k)
    if (w[12 + k] != kNone) BlockPut(b, 40 + 4 * k, ReadReg32(regs, w[12 + k]));
  for (uint32_t k = 0; k < 15; ++k) {
    uint32_t reg = w[27 + k];
    if (reg == kNone) continue;
    uint32_t mask = w[42 + k];
    WriteReg32(regs, reg, (ReadReg32(regs, reg) & ~mask) | (BlockGet(b, 100 + 4 * k) & mask));
    AddToWriteLog(c, reg, 4, 2);
  }
  uint64_t ticks = atNs / 100;
  BlockPut(b, 24, static_cast<uint32_t>(ticks));
  BlockPut(b, 28, static_cast<uint32_t>(ticks >> 32));
  BlockPut(b, 32, kTickFrequency);
  BlockPut(b, 36, 0);
  __atomic_store_n(reinterpret_cast<uint32_t*>(b + 4), 1u, __ATOMIC_RELEASE);
  if (part.event) SetEvent(part.event);
}

// A piece of a transfer within one memory page.
struct Segment {
  uint8_t* to;
  uint32_t bytes;
};

// Translates a burst into memory pieces (appended to `out`); error bits
// when any page of it is not registered.
uint32_t PlanDma(CardSet& s, bool paged, uint32_t tableBus, uint32_t offset, uint32_t bytes,
                 std::vector<Segment>* out) {
  const size_t first = out->size();
  while (bytes) {
    uint32_t inPage = offset & 0xFFF;
    uint32_t chunk = std::min<uint32_t>(bytes, kPage - inPage);
    uint32_t busAddress = offset;
    if (paged) {
      uint32_t index = offset >> 12;
      if (index >= 1024) return kErrTableRange;
      const uint8_t* entry = s.bus.Translate(tableBus + index * 4);
      if (!entry) return kErrTableFault;
      uint32_t e;
      std::memcpy(&e, entry, 4);
      busAddress = (e & ~0xFFFu) + inPage;
    }
    uint8_t* dst = s.bus.Translate(busAddress);
    if (!dst) return kErrPageFault;
    // Neighbouring pieces that meet in memory are one piece.
    if (out->size() > first && out->back().to + out->back().bytes == dst)
      out->back().bytes += chunk;
    else
      out->push_back(Segment{dst, chunk});
    offset += chunk;
    bytes -= chunk;
  }
  return 0;
}

void Latch(VideoTask& t, const uint8_t* regs, int k, int input) {
  uint32_t taskBase = k ? 0x80 : 0x40;
  for (uint32_t i = 0; i < t.taskRegs.size(); ++i) t.taskRegs[i] = ReadReg8(regs, taskBase + i);
  t.formatMode = ReadReg8(regs, k ? 0x302 : 0x300);
  uint32_t ch = 0x200 + 16 * uint32_t(k);
  for (uint32_t i = 0; i < 4; ++i) t.dma[i] = ReadReg32(regs, ch + 4 * i);
  t.planar = IsPlanarMode(t.formatMode) && k == 0;
  for (uint32_t i = 0; i < 8; ++i) t.chromaDma[i] = ReadReg32(regs, 0x240 + 4 * i);
  t.input = input;
}

// Where every line of a field goes: pieces of memory, per line first those
// of the luma (or packed) line, then those of the chroma lines.
struct FieldPlan {
  std::vector<Segment> pieces;
  std::vector<size_t> lineStart, chromaStart;
};

uint32_t PlanField(CardSet& s, const VideoTask& t, int parity, int h, uint32_t lineBytes, uint32_t chromaBytes,
                   FieldPlan* plan) {
  const uint32_t control = t.dma[3];
  const bool paged = (control & 0x100000) != 0;
  const uint32_t tableBus = (control & 0xFFFFF) << 12;
  const uint32_t base = parity == 1 ? t.dma[0] : t.dma[1];
  const uint32_t pitch = t.dma[2];
  plan->lineStart.assign(static_cast<size_t>(h) + 1, 0);
  plan->chromaStart.assign(static_cast<size_t>(h) + 1, 0);
  for (int l = 0; l < h; ++l) {
    plan->lineStart[size_t(l)] = plan->pieces.size();
    uint32_t err = PlanDma(s, paged, tableBus, base + uint32_t(l) * pitch, lineBytes, &plan->pieces);
    plan->chromaStart[size_t(l)] = plan->pieces.size();
    if (!err && t.planar && (t.formatMode == 0x09 || (l & 1) == 0)) {
      // Chroma planes through DMA channels 4 (U) and 5 (V); 4:2:0 has one
      // chroma line for every two luma lines.
      int cl = t.formatMode == 0x09 ? l : l / 2;
      for (int plane = 0; plane < 2 && !err; ++plane) {
        const uint32_t* ch = t.chromaDma.data() + 4 * plane;
        err = PlanDma(s, (ch[3] & 0x100000) != 0, (ch[3] & 0xFFFFF) << 12,
                      (parity == 1 ? ch[0] : ch[1]) + uint32_t(cl) * ch[2], chromaBytes, &plan->pieces);
      }
    }
    if (err) return err;
  }
  plan->lineStart[size_t(h)] = plan->pieces.size();
  return 0;
}

// Writes one field of task k's capture into its buffer.
void CaptureField(CardSet& s, Chip& c, int k, int parity, uint64_t atNs) {
  VideoTask& t = c.tasks[k];
  const uint8_t* tr = t.taskRegs.data();
  int w = U16(tr, 0x1C), h = U16(tr, 0x1E);
  int h0 = U16(tr, 0x14), h1 = U16(tr, 0x16), v0 = U16(tr, 0x18), v1 = U16(tr, 0x1A);
  uint32_t lineBytes = LineBytes(t.formatMode, w);
  if (w < 2 || w > 1024 || h < 1 || h > 625 || !lineBytes || h1 <= h0 || v1 <= v0) {
    t.errorBits |= kErrSetup;
    return;
  }
  if (t.errorBits) return;  // the first field already failed
  bool ntsc = FieldPeriod(c) == kField60Ns;
  int fieldLines = ntsc ? 240 : 288;
  int windowLines = v1 - v0 + 1;
  bool byteSwap = (t.dma[3] & 0x1000000) != 0, wordSwap = (t.dma[3] & 0x2000000) != 0;

  // The whole field's transfer is translated before anything is written, so
  // a bad page table raises the error bits instead of writing anywhere.
  FieldPlan plan;
  if (uint32_t err = PlanField(s, t, parity, h, lineBytes, uint32_t(w) / 2, &plan)) {
    t.errorBits |= err;
    return;
  }
  const uint32_t chromaBytes = uint32_t(w) / 2;

  std::vector<uint8_t> y(static_cast<size_t>(w)), u(static_cast<size_t>(w) / 2 + 1), v(static_cast<size_t>(w) / 2 + 1),
      line(lineBytes + 16);
  FieldPainter painter(c.picture[size_t(t.input)], c.id * 4 + t.input, atNs, w, h0, h1);
  // Most of a camera picture is still: lines start from the background as
  // packed once, and only what moved is packed again.
  const uint8_t* still = painter.PackedBackground(t.formatMode, byteSwap, wordSwap);
  const int group = PixelGroup(t.formatMode);
  std::vector<FieldPainter::Range> changed;
  for (int l = 0; l < h; ++l) {
    int fl = static_cast<int>(int64_t(l) * windowLines / h);
    if (fl >= fieldLines) fl = fieldLines - 1;
    int sceneLine = (2 * fl + (parity == 1 ? 1 : 0)) * kSceneHeight / (2 * fieldLines);
    changed.clear();
    bool partly = painter.Line(sceneLine, y.data(), u.data(), v.data(), &changed);
    if (l == 0) {
      uint8_t stamp[16];
      MakeStamp(StampFields{t.sequence, c.fieldCount, uint8_t(t.input), uint8_t(parity), uint8_t(k), uint8_t(c.id)},
                stamp);
      std::memcpy(y.data(), stamp, std::min<size_t>(16, size_t(w)));
      changed.push_back(FieldPainter::Range{0, std::min(16, w)});
    }
    if (still && partly) {
      std::memcpy(line.data(), still + size_t(lineBytes) * size_t(sceneLine), lineBytes);
      for (const auto& r : changed) {
        int a = r.begin / group * group;
        int e = std::min(w, (r.end + group - 1) / group * group);
        if (a < e)
          PackLine(t.formatMode, byteSwap, wordSwap, y.data() + a, u.data() + a / 2, v.data() + a / 2, e - a,
                   line.data() + LineBytes(t.formatMode, a));
      }
    } else {
      PackLine(t.formatMode, byteSwap, wordSwap, y.data(), u.data(), v.data(), w, line.data());
    }
    // Luma (or packed) line, then the two chroma lines of planar formats.
    const uint8_t* from = line.data();
    for (size_t i = plan.lineStart[size_t(l)]; i < plan.chromaStart[size_t(l)]; ++i) {
      std::memcpy(plan.pieces[i].to, from, plan.pieces[i].bytes);
      from += plan.pieces[i].bytes;
    }
    const uint8_t* planes[2] = {u.data(), v.data()};
    uint32_t done = 0;
    for (size_t i = plan.chromaStart[size_t(l)]; i < plan.lineStart[size_t(l) + 1]; ++i) {
      int plane = done >= chromaBytes ? 1 : 0;
      std::memcpy(plan.pieces[i].to, planes[plane] + (done - plane * chromaBytes), plan.pieces[i].bytes);
      done += plan.pieces[i].bytes;
    }
  }
}

void CompleteCapture(CardSet& s, Chip& c, int k, uint64_t atNs) {
  VideoTask& t = c.tasks[k];
  uint8_t* regs = c.Regs();
  if (c.dmaErrorsToInject) {
    --c.dmaErrorsToInject;
    t.errorBits |= kErrOverflow;
  }
  uint32_t report = t.errorBits ? t.errorBits : (k ? kDoneTaskB : kDoneTaskA);
  if (t.errorBits) {
    ++c.stats.dmaErrors;
    c.stats.lastErrorBits = t.errorBits;
  } else {
    ++c.stats.captures[k];
  }
  // DMA status: bit 0 tells a finished field-2 (task B) buffer from a main one.
  uint32_t status = ReadReg32(regs, kRegDmaStatus);
  WriteReg32(regs, kRegDmaStatus, k ? (status | 1) : (status & ~1u));
  if (ReadReg32(regs, kRegIrqEnable) & (k ? 0xCu : 0x3u)) RaiseInterrupt(s, c, 0, report, atNs);
  // The frame word, as the interrupt left it, says how many frames to skip.
  uint32_t skip = ReadReg8(regs, (k ? 0x80 : 0x40) + 1) >> 3;
  t.skipFields = int(2 * skip);
  t.state = skip ? VideoTask::kSkipping : VideoTask::kArmed;
}

void RunTaskField(CardSet& s, Chip& c, int k, int parity, uint64_t atNs, bool signal, int input) {
  VideoTask& t = c.tasks[k];
  const uint8_t* regs = c.Regs();
  if (!(ReadReg32(regs, kRegDmaControl) & (1u << k))) {
    t.state = VideoTask::kIdle;
    return;
  }
  switch (t.state) {
    case VideoTask::kIdle:
    case VideoTask::kArmed: {
      uint32_t taskBase = k ? 0x80 : 0x40;
      int fields = (ReadReg8(regs, taskBase + 1) & 7) >= 2 ? 2 : 1;
      int start = fields == 2 ? 1 : ((ReadReg8(regs, taskBase) & 3) == 1 ? 2 : 1);
      t.state = VideoTask::kArmed;
      if (parity != start) return;
      if (!signal) {
        ++c.stats.noSignalFields;
        return;
      }
      Latch(t, regs, k, input);
      t.fieldsWanted = fields;
      t.fieldsDone = 0;
      t.errorBits = 0;
      ++t.sequence;
      t.state = VideoTask::kCapturing;
      break;
    }
    case VideoTask::kSkipping:
      if (--t.skipFields <= 0) t.state = VideoTask::kArmed;
      return;
    case VideoTask::kCapturing:
      break;
  }
  if (!signal) {
    // The frame is abandoned; nothing more is written until the signal returns.
    ++c.stats.noSignalFields;
    t.state = VideoTask::kArmed;
    return;
  }
  CaptureField(s, c, k, parity, atNs);
  if (++t.fieldsDone >= t.fieldsWanted) CompleteCapture(s, c, k, atNs);
}

uint64_t AudioBlockNs(uint32_t length) { return uint64_t(length) * 1000000000ull / kAudioBytesPerSecond; }

uint32_t AudioLength(const uint8_t* regs) { return ReadReg32(regs, 0x268) & 0xFFFFFF; }

void CheckAudioStart(Chip& c, uint64_t now) {
  const uint8_t* regs = c.Regs();
  uint32_t length = AudioLength(regs);
  bool on = c.HasAudio() && (ReadReg32(regs, kRegDmaControl) & 0x40) && length >= 4 && length <= (1u << 20);
  if (!on) {
    c.audio.running = false;
    return;
  }
  if (!c.audio.running) {
    c.audio.running = true;
    c.audio.buffer = 0;
    c.audio.nextDueNs = now + AudioBlockNs(length);
  }
}

void RunAudioBlock(CardSet& s, Chip& c) {
  uint8_t* regs = c.Regs();
  uint64_t at = c.audio.nextDueNs;
  uint32_t length = AudioLength(regs);
  if (!(ReadReg32(regs, kRegDmaControl) & 0x40) || length < 4 || length > (1u << 20)) {
    c.audio.running = false;
    return;
  }
  // A tone per chip, 16-bit stereo at 32 kHz.
  std::vector<uint8_t> pcm(length);
  double hz = 440.0 * (1 + c.id % 4);
  for (uint32_t i = 0; i + 3 < length; i += 4) {
    double t = double(c.audio.phase++) / 32000.0;
    int16_t v = static_cast<int16_t>(8000.0 * std::sin(2 * M_PI * hz * t));
    std::memcpy(&pcm[i], &v, 2);
    std::memcpy(&pcm[i + 2], &v, 2);
  }
  uint32_t control = ReadReg32(regs, 0x26C);
  uint32_t start = ReadReg32(regs, c.audio.buffer ? 0x264 : 0x260);
  bool paged = (control & 0x100000) != 0;
  uint32_t table = (control & 0xFFFFF) << 12;
  std::vector<Segment> plan;
  uint32_t err = PlanDma(s, paged, table, start, length, &plan);
  if (!err) {
    const uint8_t* from = pcm.data();
    for (const Segment& piece : plan) {
      std::memcpy(piece.to, from, piece.bytes);
      from += piece.bytes;
    }
  }
  uint32_t report = err ? kErrAudio : kDoneAudio;
  if (err) {
    ++c.stats.dmaErrors;
    c.stats.lastErrorBits = report;
  } else {
    ++c.stats.audioBlocks;
  }
  uint32_t status = ReadReg32(regs, kRegAudioStatus) & ~(1u << 28);
  WriteReg32(regs, kRegAudioStatus, status | (uint32_t(c.audio.buffer) << 28));
  if (ReadReg32(regs, kRegIrqEnable) & 0x3000000u) RaiseInterrupt(s, c, 1, report, at);
  c.audio.buffer ^= 1;
  c.audio.nextDueNs = at + AudioBlockNs(length);
}

void RunField(CardSet& s, Chip& c) {
  uint8_t* regs = c.Regs();
  uint64_t at = c.nextFieldNs;
  int parity = c.parity;
  ++c.fieldCount;
  ++c.stats.fields;
  SampleRegisters(c);
  int input = ReadReg8(regs, kRegInput) & 0x0F;
  bool signal = input < static_cast<int>(kInputs) && c.signal[size_t(input)];
  // Signal status: 0x04 locked to a signal, 0x40 none.
  WriteReg8(regs, kRegSignal, signal ? 0x04 : 0x40);
  for (int k = 0; k < 2; ++k) RunTaskField(s, c, k, parity, at, signal, input);
  CheckAudioStart(c, at);
  c.parity = 3 - parity;
  c.nextFieldNs = at + FieldPeriod(c);
}

}  // namespace

void StartChipClock(CardSet& s, Chip& c, uint64_t now) {
  c.nextFieldNs = now + (c.Regs() ? FieldPeriod(c) : kField50Ns) + uint64_t(c.fieldPhaseUs) * 1000;
  c.parity = 1;
  c.fieldCount = 0;
  c.tasks = {};
  c.audio = AudioEngine{};
  c.haveSample = false;
}

uint64_t NextChipEvent(const Chip& c) {
  if (!c.openedBy || !c.Regs() || !c.IsCaptureChip()) return UINT64_MAX;
  uint64_t t = c.nextFieldNs;
  if (c.audio.running && c.audio.nextDueNs < t) t = c.audio.nextDueNs;
  return t;
}

void RunChipEvent(CardSet& s, Chip& c) {
  if (c.audio.running && c.audio.nextDueNs <= c.nextFieldNs)
    RunAudioBlock(s, c);
  else
    RunField(s, c);
}

void OnGpioWrite(Chip& c, uint32_t offset, uint32_t width) {
  uint8_t* regs = c.Regs();
  uint32_t mode = ReadReg32(regs, kRegGpioMode), levels = ReadReg32(regs, kRegGpioStatus);
  // Open-drain lines: a master output of 1, or an input, releases the line.
  bool masterScl = !((mode >> kSclLine) & 1) || ((levels >> kSclLine) & 1);
  bool masterSda = !((mode >> kSdaLine) & 1) || ((levels >> kSdaLine) & 1);
  // A data change is seen before a clock change made by the same write.
  bool sda = masterSda && c.eeprom.sdaOut();
  if (sda != c.busSda) {
    c.eeprom.Update(c.busScl, sda);
    c.busSda = masterSda && c.eeprom.sdaOut();
  }
  if (masterScl != c.busScl) {
    c.busScl = masterScl;
    c.eeprom.Update(c.busScl, c.busSda);
    // The EEPROM may have changed its data output on that clock edge.
    c.busSda = masterSda && c.eeprom.sdaOut();
    c.eeprom.Update(c.busScl, c.busSda);
  }
  uint8_t rescan = ReadReg8(regs, kRegGpioRescan) & 0x80;
  if (rescan && !c.lastRescan) {
    // Rising rescan bit: the input lines' levels are latched into the status
    // register; the output lines keep what was written.
    uint32_t inputs = c.gpioInputs & ~((1u << kSclLine) | (1u << kSdaLine));
    inputs |= (c.busScl ? 1u : 0u) << kSclLine;
    inputs |= (c.busSda ? 1u : 0u) << kSdaLine;
    WriteReg32(regs, kRegGpioStatus, (levels & mode) | (inputs & ~mode));
  }
  c.lastRescan = rescan;
}

}  // namespace dvr::cardsim
