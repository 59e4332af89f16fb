// The board library's internals: register helpers, driver commands of a
// device, location and hardware-id parsing, the channel's state bits, the
// dealing rule and the locks.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <cstring>
#include <thread>
#include <vector>

#include "channel.h"
#include "enumeration.h"
#include "guard.h"
#include "i2c_gpio.h"
#include "platform/clock.h"
#include "locks.h"
#include "params.h"
#include "platform/device_io.h"
#include "platform/kernel.h"
#include "platform/low_memory.h"
#include "register_window.h"
#include "registry.h"
#include "saa713x_device.h"
#include "sim_stage.h"
#include "sources.h"
#include "sub_device.h"
#include "worker_threads.h"

namespace corvak::test {
namespace {

// The mapping is linear with rounding: 128 of 0..255 onto 0..15 is 128 * 15 / 255 = 7.53, stored
// as 8. A return of 1 means that the output was written.
TEST(MapRange, TableOfThePart) {
  int out = 99;
  EXPECT_EQ(MapRange(0, 255, 128, -128, 127, &out), 1);
  EXPECT_EQ(out, 0);
  EXPECT_EQ(MapRange(0, 255, 255, -128, 127, &out), 1);
  EXPECT_EQ(out, 127);
  EXPECT_EQ(MapRange(0, 255, 0, -128, 127, &out), 1);
  EXPECT_EQ(out, -128);
  EXPECT_EQ(MapRange(0, 255, 128, 0, 15, &out), 1);
  EXPECT_EQ(out, 8);
  // The preset 42 shows that a refused call leaves the output alone. Values outside the source
  // range are refused, not clamped, and so is the range 7..7, whose width of zero cannot be
  // divided by.
  out = 42;
  EXPECT_EQ(MapRange(0, 255, 256, 0, 15, &out), 0);
  EXPECT_EQ(out, 42);
  EXPECT_EQ(MapRange(0, 255, -1, 0, 15, &out), 0);
  EXPECT_EQ(MapRange(7, 7, 7, 0, 15, &out), 0);
  EXPECT_EQ(out, 42);
  // A half goes up: 1 of 0..2 onto 0..1 is 0.5.
  EXPECT_EQ(MapRange(0, 2, 1, 0, 1, &out), 1);
  EXPECT_EQ(out, 1);
}

// Puts a register window over 4096 bytes of ordinary memory, so that writes through the window can
// be checked in the bytes themselves.
class WindowOnMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    memory_ = static_cast<uint8_t*>(DvrAllocLow(4096));
    window_.Assign(nullptr, 1, DvrLowAddress(memory_), 4096);
  }
  void TearDown() override { DvrFreeLow(memory_); }
  uint8_t* memory_ = nullptr;
  RegisterWindow window_;
};

// An update keeps the register's bits outside the mask and takes those inside it from the new
// value: (A2 & F0) | (35 & 0F) gives A5, then (A5 & 0F) | (1F & F0) gives 15.
TEST_F(WindowOnMemory, RegisterFieldUpdateKeepsTheBitsOutsideTheMask) {
  memory_[0x10D] = 0xA2;
  RegisterField field(&window_, 0x0D);
  RegisterField hue(&window_, 0x0D);
  window_.WriteByte(0x0D, 0xA2);
  field.Update(0x0F, 0x35);
  EXPECT_EQ(window_.ReadByte(0x0D), 0xA5);
  hue.Update(0xF0, 0x1F);
  EXPECT_EQ(window_.ReadByte(0x0D), 0x15);
}

TEST_F(WindowOnMemory, AccessesAreLittleEndianAndOfTheirWidth) {
  // The dword lies in memory as 44 33 22 11, so the word at 0x22 is 0x1122. The unaligned write at
  // 0x21 stores BB and then AA, which makes the dword 0x11AABB44.
  window_.WriteDword(0x20, 0x11223344);
  EXPECT_EQ(memory_[0x20], 0x44);
  EXPECT_EQ(window_.ReadWord(0x22), 0x1122);
  window_.WriteWord(0x21, 0xAABB);
  EXPECT_EQ(window_.ReadDword(0x20), 0x11AABB44u);
  // The end of the access counts as well as its start: 4092 + 4 just reaches the size of 4096,
  // while 4093 + 4 is one past it.
  EXPECT_TRUE(window_.Holds(4092, 4));
  EXPECT_FALSE(window_.Holds(4093, 4));
  EXPECT_FALSE(window_.Holds(-1, 1));
  // A window with nothing assigned reads as zero, drops writes and still answers true to Holds, so
  // a caller that checks the offset first does not take an empty window for a bad offset.
  RegisterWindow empty;
  EXPECT_EQ(empty.ReadDword(0x20), 0u);
  empty.WriteDword(0x20, 5);  // ignored
  EXPECT_TRUE(empty.Holds(0x20, 4));
}

// The result is 1 only when three numbers were found. With fewer, those found are still stored and
// the other outputs keep their value, here the -1 set beforehand. Null outputs are accepted.
TEST(ParseLocation, ThreeNumbersOrFewer) {
  int bus = -1, dev = -1, fn = -1;
  EXPECT_EQ(ParseLocation("PCI bus 2, device 5, function 0", &bus, &dev, &fn), 1);
  EXPECT_EQ(bus, 2);
  EXPECT_EQ(dev, 5);
  EXPECT_EQ(fn, 0);
  bus = dev = fn = -1;
  EXPECT_EQ(ParseLocation("PCI bus 7, device 12", &bus, &dev, &fn), 0);
  EXPECT_EQ(bus, 7);
  EXPECT_EQ(dev, 12);
  EXPECT_EQ(fn, -1);
  EXPECT_EQ(ParseLocation("no numbers", &bus, nullptr, nullptr), 0);
  EXPECT_EQ(ParseLocation("bus 3, device 4, function 1", nullptr, nullptr, nullptr), 1);
  // Digits inside a word do not start a number: \b needs a boundary.
  EXPECT_EQ(ParseLocation("x9 bus 1 dev 2 fn 3", &bus, &dev, &fn), 1);
  EXPECT_EQ(bus, 1);
  EXPECT_EQ(fn, 3);
  EXPECT_EQ(ParseLocationWide(u"PCI bus 4, device 1, function 0", &bus, &dev, &fn), 1);
  EXPECT_EQ(bus, 4);
  EXPECT_EQ(dev, 1);
  EXPECT_EQ(fn, 0);
}

// The device goes into the high half and the vendor into the low half: 0x7134 and 0x1131 give
// 0x71341131. A part that is not found leaves its half zero.
TEST(ParseHardwareId, VendorAndDeviceHalves) {
  EXPECT_EQ(ParseHardwareId("PCI\\VEN_1131&DEV_7134&SUBSYS_01384E42&REV_01"), 0x71341131u);
  EXPECT_EQ(ParseHardwareId("PCI\\VEN_1131&SUBSYS_01384E42"), 0x1131u);
  // Only "&DEV_" counts: the first DEV here has no "&" before it.
  EXPECT_EQ(ParseHardwareId("PCI\\DEV_7134&DEV_7130"), 0x71300000u);
  EXPECT_EQ(ParseHardwareId(""), 0u);
}

// The first argument is the number of bit positions and the second how many of them are set,
// spread over the range. 25 of 25 sets the low 25 bits, 3 of 8 sets bits 0, 2 and 5, and 12 of 29
// sets twelve bits from 0 to 26.
TEST(FrameSelectMask, FullRateOfAStandard) {
  EXPECT_EQ(FrameSelectMask(25, 25), 0x1FFFFFFu);
  EXPECT_EQ(FrameSelectMask(8, 3), 0x25u);
  EXPECT_EQ(FrameSelectMask(29, 12), 0x05294A95u);
}

// Sources are dealt in consecutive runs: 5 / 2 = 2 go to the first thread and the last one takes
// the remaining 3, so its list begins with source 2.
TEST(Dealing, FiveSourcesOnTwoThreads) {
  std::vector<SourceBase> sources(5);
  std::vector<SourceBase*> list;
  // The list points into the vector, which must not grow afterwards or the pointers would dangle.
  for (auto& s : sources) list.push_back(&s);
  VideoSourceThread a, b;
  std::vector<VideoSourceThread*> threads = {&a, &b};
  DealSources(list, threads);
  ASSERT_EQ(a.Sources().size(), 2u);
  ASSERT_EQ(b.Sources().size(), 3u);
  EXPECT_EQ(a.Sources()[1], &sources[1]);
  EXPECT_EQ(b.Sources()[0], &sources[2]);
  // More threads than sources: all go to the first.
  VideoSourceThread c, d, e;
  std::vector<VideoSourceThread*> three = {&c, &d, &e};
  std::vector<SourceBase*> two = {&sources[0], &sources[1]};
  DealSources(two, three);
  EXPECT_EQ(c.Sources().size(), 2u);
  EXPECT_EQ(d.Sources().size(), 0u);
  a.ResetInstanceCount();
}

// Instance numbers come from a count that the objects share. The object first has already taken a
// number, so the count is reset after its construction, and a and b then get 0 and 1.
TEST(WorkerThread, StartsStopsAndCountsInstances) {
  CallbackThread first;
  first.ResetInstanceCount();
  CallbackThread a, b;
  EXPECT_EQ(a.Instance(), 0);
  EXPECT_EQ(b.Instance(), 1);
  EXPECT_EQ(a.Start(), 1);
  EXPECT_TRUE(a.Running());
  a.Wake();
  EXPECT_EQ(a.Stop(0xFFFFFFFFu), 1);
  EXPECT_FALSE(a.Running());
  EXPECT_TRUE(a.StopRequested());
  a.ResetInstanceCount();
}

// A parameter object that counts its deletion.
struct CountedParams : VideoParams {
  explicit CountedParams(int* deleted) : deleted_(deleted) {}
  ~CountedParams() override { ++*deleted_; }
  int* deleted_;
};

// The channel owns what is attached: a different object replaces and deletes the old one, and
// ReleaseAll deletes the last. Attaching the same object again must not delete it, or the channel
// would keep a pointer to freed memory.
TEST(Channel, AttachParamsFreesTheObjectItReplaces) {
  int deleted = 0;
  CaptureChannel channel(0);
  auto* first = new CountedParams(&deleted);
  EXPECT_EQ(channel.AttachParams(first), 1);
  EXPECT_EQ(channel.AttachParams(first), 1);  // the same object stays
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(channel.AttachParams(new CountedParams(&deleted)), 1);
  EXPECT_EQ(deleted, 1);
  // A null object is refused and does not detach the current one, so the video capability remains
  // until ReleaseAll clears it together with the slot.
  EXPECT_EQ(channel.AttachParams(nullptr), 0);
  EXPECT_EQ(channel.Capabilities(), kKindVideo);
  channel.ReleaseAll();
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(channel.Capabilities(), 0u);
  EXPECT_EQ(channel.Slot(0), nullptr);
}

// Setting the video bit needs a matching capability, video parameters and a source behind them.
// Each refusal must leave State at 0, or the channel would claim to be capturing when no source
// was asked to start.
TEST(Channel, ARefusedStateChangeRollsItsBitsBack) {
  CaptureChannel channel(0);
  // No capability in common: refused.
  EXPECT_EQ(channel.SetStateBits(kStateVideo, true), 0);
  EXPECT_EQ(channel.AddCapabilities(kStateVideo | 0x1), 1);
  EXPECT_EQ(channel.Capabilities(), kStateVideo);  // only the addable bits
  // Video wanted but no video parameters with a source: refused, rolled back.
  EXPECT_EQ(channel.SetStateBits(kStateVideo, true), 0);
  EXPECT_EQ(channel.State(), 0u);
  VideoCaptureSource source;
  auto* params = new VideoParams();
  params->SetSource(&source);
  channel.AttachParams(params);
  EXPECT_EQ(channel.SetStateBits(kStateVideo, true), 1);
  EXPECT_EQ(channel.State(), kStateVideo);
  // No source thread runs here, so what changes is the request stored in the source: start when
  // the bit is set, stop when it is cleared.
  EXPECT_EQ(source.RequestedState(), kStartRequested);
  EXPECT_EQ(channel.SetStateBits(kStateVideo, false), 1);
  EXPECT_EQ(channel.State(), 0u);
  EXPECT_EQ(source.RequestedState(), kStopRequested);
  channel.ReleaseAll();
}

TEST(Channel, VideoParametersStartWithThePartsBlock) {
  // Constructing a parameter object writes the registry's default standard back to 2, so the 1
  // stored here is gone afterwards, and block[2] holds 2 as well.
  TheRegistry().default_standard = 1;
  VideoParams params;
  EXPECT_EQ(TheRegistry().default_standard, 2);  // set back by every new object
  VideoBlock block = params.GetBlock();
  EXPECT_EQ(block[1], 0x1F0FF7);
  EXPECT_EQ(block[2], 2);  // the default standard once read
  EXPECT_EQ(block[4], 128);
  EXPECT_EQ(block[5], 38);
  EXPECT_EQ(block[24], 25);
  EXPECT_EQ(block[25], 0x1FFFFFF);
  EXPECT_EQ(block[29], 50);
  EXPECT_EQ(block[33], -1);
  block[9] = 1;
  EXPECT_EQ(params.Apply(block.data(), 0x400, 0), 1);
  EXPECT_EQ(params.GetBlock()[9], 1);
  EXPECT_EQ(params.Apply(nullptr, 0x400, 0), 0);
  AudioParams audio;
  AudioBlock a = audio.GetBlock();
  EXPECT_EQ(a[4], 32000);
  EXPECT_EQ(audio.Kind(), kKindAudio);
}

// The lock counts its owner's entries: two Lock calls need two Leave calls, and HeldByCaller is
// still true after the first. A third Leave is refused because nothing is held any more.
TEST(MutexLock, RecursiveForItsOwnerAndRefusedToOthers) {
  MutexLock lock;
  EXPECT_EQ(lock.Lock(0), 1);
  EXPECT_EQ(lock.Lock(0), 1);  // the same thread re-enters
  // The starting values differ from the expected results, so a thread that stored nothing would
  // fail the checks after join.
  std::atomic<int> other{-1};
  std::atomic<bool> other_leave{true};
  std::thread t([&] {
    other = lock.Lock(0);
    other_leave = lock.Leave();
  });
  t.join();
  EXPECT_EQ(other, 0);
  EXPECT_FALSE(other_leave);
  EXPECT_TRUE(lock.Leave());
  EXPECT_TRUE(lock.HeldByCaller());
  EXPECT_TRUE(lock.Leave());
  EXPECT_FALSE(lock.Leave());
  // This succeeds only if the two Leave calls released the lock completely; an entry left over
  // would make Lock give up and return 0.
  std::thread u([&] { other = lock.Lock(10); lock.Leave(); });
  u.join();
  EXPECT_EQ(other, 1);
}

// A device opened directly on the simulated driver.
class DeviceOnSim : public ::testing::Test {
 protected:
  // The chips become interfaces 0, 1 and 2: an SAA7134 on bus 2, an SAA7130 on bus 3, and an
  // SAA7134 on bus 5 as function 1. The tests rely on this order through the index they give to
  // OpenNth.
  void SetUp() override {
    FreshCardSet();
    board_chip_ = DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
    DvrCardSimAddChip(DvrCardSimAddBoard(2), 0x7130, 3, 0, 0);
    DvrCardSimAddChip(DvrCardSimAddBoard(4), 0x7134, 5, 0, 1);
  }
  void TearDown() override {
    Registry& r = TheRegistry();
    // Sub-devices are listed in the process-wide registry and outlive the device objects, so they
    // are deleted here. Clearing the lists keeps dangling pointers, and sub-device numbers that
    // start too high, out of the next test.
    for (auto* s : r.video_sub_devices) delete s;
    for (auto* s : r.audio_sub_devices) delete s;
    r.video_sub_devices.clear();
    r.audio_sub_devices.clear();
    DvrCardSimReset();
  }
  // Opens the index-th interface as a device.
  bool OpenNth(DWORD index, Saa713xDevice* device, HANDLE* handle_out = nullptr) {
    HANDLE h = nullptr;
    DeviceInfo info{};
    int slot = 0;
    if (OpenDeviceInterface(index, &h, &info, &slot) != InterfaceResult::kOpened) return false;
    if (handle_out) *handle_out = h;
    // The devices of one test share this record, so it holds the slot of the one opened last.
    board_.key = slot;
    board_.location = nullptr;
    return device->Open(h, &board_, info) == 1;
  }
  BoardInfo board_{};
  int board_chip_ = -1;
};

TEST_F(DeviceOnSim, OpenTwiceKeepsTheFirstHandle) {
  Saa713xDevice device;
  HANDLE first = nullptr;
  ASSERT_TRUE(OpenNth(0, &device, &first));
  HANDLE second = nullptr;
  DeviceInfo info{};
  int slot = 0;
  ASSERT_EQ(OpenDeviceInterface(0, &second, &info, &slot), InterfaceResult::kOpened);
  // A refused Open leaves the new handle with the caller, so the test closes it itself. An
  // accepted handle belongs to the device, whose Close closes it.
  EXPECT_EQ(device.Open(second, &board_, info), 0);
  EXPECT_EQ(device.Driver(), first);
  DvrCloseDevice(second);
  EXPECT_EQ(device.Open(nullptr, &board_, info), 0);
  device.Close();
  EXPECT_FALSE(device.IsOpen());
  device.Close();  // nothing happens
  EXPECT_EQ(Counts().deviceHandles, 0);
}

TEST_F(DeviceOnSim, SubDevicesOfEachChipKind) {
  // The order of opening matters because sub-device numbers follow it: a takes audio number 0, b
  // has no audio sub-device, and c gets 1. Video sub-devices are numbered separately, so those of
  // a and b do not shift c's number.
  Saa713xDevice a, b, c;
  ASSERT_TRUE(OpenNth(0, &a));
  ASSERT_TRUE(OpenNth(1, &b));
  ASSERT_TRUE(OpenNth(2, &c));
  EXPECT_EQ(a.Supports(0), 1);
  EXPECT_EQ(a.Supports(1), 1);
  EXPECT_EQ(a.Supports(2), 1);
  EXPECT_EQ(a.Supports(3), 0);
  EXPECT_EQ(b.Supports(1), 0);  // the SAA7130 has no audio part
  EXPECT_EQ(a.VideoSubDevices().size(), 1u);
  EXPECT_EQ(a.AudioSubDevices().size(), 1u);
  EXPECT_EQ(b.VideoSubDevices().size(), 1u);
  EXPECT_EQ(b.AudioSubDevices().size(), 0u);
  // A function other than 0 gets audio sub-devices only.
  EXPECT_EQ(c.Info().function, 1);
  EXPECT_EQ(c.VideoSubDevices().size(), 0u);
  EXPECT_EQ(c.AudioSubDevices().size(), 1u);
  EXPECT_EQ(c.Info().subDeviceCount, 1);
  EXPECT_EQ(c.Info().firstSubDevice, 1);  // after a's audio sub-device
  EXPECT_EQ(a.VideoSubDevices()[0]->capabilities, kSaa713xSubDeviceCaps);
  a.Close();
  b.Close();
  c.Close();
}

TEST_F(DeviceOnSim, DmaMemoryAllocatedAndFreed) {
  Saa713xDevice device;
  ASSERT_TRUE(OpenNth(0, &device));
  DmaRegion region;
  EXPECT_EQ(device.AllocDmaMemory(0, &region), 0);
  EXPECT_EQ(device.AllocDmaMemory(4096, nullptr), 0);
  ASSERT_EQ(device.AllocDmaMemory(3 * 4096, &region), 1);
  EXPECT_EQ(region.page_count, 3u);
  EXPECT_NE(region.pages, nullptr);
  EXPECT_EQ(region.size, 3u * 4096);
  EXPECT_EQ(Counts().dmaRegions, 1);
  // Freeing clears the base and the page list too, so the record cannot be taken for a live
  // allocation.
  ASSERT_EQ(device.FreeDmaMemory(&region), 1);
  EXPECT_EQ(region.base, 0u);
  EXPECT_EQ(region.pages, nullptr);
  EXPECT_EQ(Counts().dmaRegions, 0);
  device.Close();
}

TEST_F(DeviceOnSim, LockingCallerMemoryHasItsLimit) {
  Saa713xDevice device;
  ASSERT_TRUE(OpenNth(0, &device));
  // The command count tells a refusal by the library from one by the driver: a size one page over
  // the limit leaves it unchanged, while exactly the limit raises it by one, although both calls
  // return 0.
  uint32_t before = Counts().commands;
  DmaRegion too_big;
  too_big.base = 0x10000;
  too_big.size = kMaxLockBytes + 4096;
  EXPECT_EQ(device.LockUserMemory(&too_big), 0);
  EXPECT_EQ(Counts().commands, before);  // refused without a call
  EXPECT_EQ(device.LockUserMemory(nullptr), 0);
  void* memory = DvrAllocLow(kMaxLockBytes);
  ASSERT_NE(memory, nullptr);
  DmaRegion region;
  region.base = DvrLowAddress(memory);
  region.size = kMaxLockBytes;
  // Exactly the limit is sent (this driver then refuses more than 1021 pages).
  EXPECT_EQ(device.LockUserMemory(&region), 0);
  EXPECT_EQ(Counts().commands, before + 1);
  region = DmaRegion{};
  region.base = DvrLowAddress(memory) + 100;
  // 100 + 5 * 4096 = 20580 bytes reach past the fifth page's end at 20480, so a sixth page is
  // needed. The first page holds 4096 - 100 = 3996 of the bytes and the last one 100.
  region.size = 5 * 4096;
  ASSERT_EQ(device.LockUserMemory(&region), 1);
  EXPECT_EQ(region.page_count, 6u);  // the offset in the first page adds one
  EXPECT_EQ(region.pages[0].bytes, 4096u - 100);
  EXPECT_EQ(Counts().lockedRegions, 1);
  EXPECT_EQ(device.UnlockUserMemory(&region), 1);
  EXPECT_EQ(region.page_count, 0u);
  EXPECT_EQ(region.pages, nullptr);
  EXPECT_EQ(Counts().lockedRegions, 0);
  DvrFreeLow(memory);
  device.Close();
}

TEST_F(DeviceOnSim, StreamBlockAndEventCommands) {
  Saa713xDevice device;
  ASSERT_TRUE(OpenNth(0, &device));
  int second = 0;
  uint32_t block = device.MapStreamBlock(0, &second, 0);
  EXPECT_NE(block, 0u);
  EXPECT_EQ(second, 4096);
  EXPECT_EQ(Counts().streamBlocks, 1);
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(device.SetStreamEvent(0, event), 1);
  EXPECT_EQ(Counts().streamEvents, 1);
  // A null event removes the registration. This comes before CloseHandle, so that no closed handle
  // stays registered with the driver.
  EXPECT_EQ(device.SetStreamEvent(0, nullptr), 1);
  EXPECT_EQ(Counts().streamEvents, 0);
  device.ReleaseStreamBlock(0);
  EXPECT_EQ(Counts().streamBlocks, 0);
  CloseHandle(event);
  device.Close();
  // Without a handle no command is sent.
  uint32_t before = Counts().commands;
  EXPECT_EQ(device.MapStreamBlock(0, nullptr, 0), 0u);
  EXPECT_EQ(device.WriteRegisterMasked(1, 0, 0, 0), 0);
  BYTE buffer[4];
  EXPECT_EQ(device.ReadConfig(0, 4, buffer), 0);
  EXPECT_EQ(Counts().commands, before);
}

TEST_F(DeviceOnSim, BoardConfigurationNeedsALocation) {
  Saa713xDevice device;
  ASSERT_TRUE(OpenNth(0, &device));
  BYTE bytes[2] = {};
  EXPECT_EQ(device.ReadBoardConfig(12, 2, bytes), 0);  // no location record yet
  BoardLocation location{};
  std::u16string text;
  ASSERT_EQ(device.QueryBoardLocation(&location, &text), 1);
  EXPECT_EQ(location.words[0], 2u);
  EXPECT_EQ(location.words[1], 1u);
  EXPECT_EQ(text, u"PCI bus 2, device 0, function 0");
  board_.location = &location;
  EXPECT_EQ(device.ReadBoardConfig(12, 2, bytes), 1);
  EXPECT_EQ(bytes[0], 8);
  EXPECT_EQ(bytes[1], 0x20);
  // The location record is local to this test while board_ belongs to the fixture, so the pointer
  // is dropped before the record goes out of scope.
  board_.location = nullptr;
  device.Close();
}

}  // namespace
}  // namespace corvak::test

namespace corvak::test {
namespace {

// A master whose line operations are recorded instead of driven; the data
// line reads back what the test scripts.
class RecordingMaster : public I2cMaster {
 public:
  struct Event {
    char line;  // 'C' clock, 'D' data
    int level;
  };
  // Both lines share one list, so the order of clock and data changes can be checked as well as
  // their levels.
  std::vector<Event> events;
  std::vector<int> sda_reads;  // levels GetSda returns, in order (1 once they run out)
  size_t next_read = 0;
  int scl = 0;

  bool SetScl(int level) override {
    if (!Ready()) return false;
    scl = level;
    events.push_back({'C', level});
    return true;
  }
  bool SetSda(int level) override {
    if (!Ready()) return false;
    events.push_back({'D', level});
    return true;
  }
  int GetScl() override { return scl; }
  // Each call uses up one scripted level, so a script needs one entry for each time the master
  // samples the line, acknowledge bits included. After the last entry the line reads 1, like an
  // idle I2C data line.
  int GetSda() override { return next_read < sda_reads.size() ? sda_reads[next_read++] : 1; }
};

TEST(I2cMaster, EveryTransactionFailsBeforeSetSpeed) {
  RecordingMaster master;
  const uint8_t bytes[2] = {0xA0, 0};
  uint8_t got = 0;
  EXPECT_FALSE(master.Write(2, bytes));
  EXPECT_EQ(master.ErrorState(), kI2cNotReady);
  EXPECT_FALSE(master.Read(1, bytes, 1, &got));
  EXPECT_EQ(master.ErrorState(), kI2cNotReady);
  EXPECT_FALSE(master.WriteNoStop(1, bytes));
  EXPECT_EQ(master.BusState(), 0u);
  EXPECT_TRUE(master.events.empty());
}

TEST(I2cMaster, ASingleByteReadIsFollowedDirectlyByTheNak) {
  RecordingMaster master;
  ASSERT_TRUE(master.SetSpeed(400000));
  EXPECT_EQ(master.BusState(), 2u);
  // The address byte is acknowledged (0), then the byte 0x5A is read.
  master.sda_reads = {0, 0, 1, 0, 1, 1, 0, 1, 0};
  const uint8_t address = 0xA1;
  uint8_t got = 0;
  ASSERT_TRUE(master.Read(1, &address, 1, &got));
  EXPECT_EQ(got, 0x5A);
  // After the last of the read's eight clock pulses: SCL 0, SDA 1, SCL 1,
  // SCL 0, SDA 0 (the NAK), then the stop SCL 0, SDA 0, SCL 1, SDA 1.
  const std::vector<std::pair<char, int>> tail = {{'C', 0}, {'D', 1}, {'C', 1}, {'C', 0}, {'D', 0},
                                                  {'C', 0}, {'D', 0}, {'C', 1}, {'D', 1}};
  // Without this check a short record would make the unsigned subtraction below wrap round to a
  // huge index.
  ASSERT_GE(master.events.size(), tail.size());
  size_t base = master.events.size() - tail.size();
  for (size_t i = 0; i < tail.size(); ++i) {
    EXPECT_EQ(master.events[base + i].line, tail[i].first) << i;
    EXPECT_EQ(master.events[base + i].level, tail[i].second) << i;
  }
  // And no acknowledge (SDA 0 with the clock) was sent before it.
  const auto& before = master.events[base - 1];
  EXPECT_EQ(before.line, 'C');
  EXPECT_EQ(before.level, 1);
}

TEST(I2cMaster, TwoBytesReadAreAcknowledgedBetween) {
  RecordingMaster master;
  ASSERT_TRUE(master.SetSpeed(400000));
  // The 17 levels are one acknowledge for the address, then 1111 0000 for 0xF0 and 0000 1111 for
  // 0x0F. The master must not sample the line during its own acknowledge between the bytes, or the
  // second byte would shift by one bit.
  master.sda_reads = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
  const uint8_t address = 0xA1;
  uint8_t got[2] = {};
  ASSERT_TRUE(master.Read(1, &address, 2, got));
  EXPECT_EQ(got[0], 0xF0);
  EXPECT_EQ(got[1], 0x0F);
}

// With a clock that stands still, a calibration that waited only for time to pass would not
// return. It must still give a half period above zero, and a longer one for a lower speed.
TEST(I2cMaster, CalibrationEndsWithAFrozenClock) {
  DvrClockUseFake(TRUE);
  RecordingMaster master;
  EXPECT_TRUE(master.SetSpeed(400000));
  EXPECT_GT(master.HalfPeriod(), 0u);
  uint32_t fast = master.HalfPeriod();
  EXPECT_TRUE(master.SetSpeed(100000));
  EXPECT_GT(master.HalfPeriod(), fast);
  EXPECT_TRUE(master.SetSpeed(1));  // the raw count of the calibration
  EXPECT_GT(master.HalfPeriod(), 100000u);
  // The choice of clock is global, so the real one is restored for later tests.
  DvrClockUseFake(FALSE);
}

TEST_F(DeviceOnSim, TheMasterDrivesTheDevicesPortAndBothGoTogether) {
  Saa713xDevice device;
  ASSERT_TRUE(OpenNth(0, &device));
  // Asking for the master also creates the port it drives, and repeated calls return the same
  // objects. Releasing frees both; a second release finds nothing and still returns 1.
  I2cMaster* master = device.GetI2c();
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->BusState(), 2u);
  GpioPort* port = device.GetGpio();
  EXPECT_EQ(device.GetGpio(), port);
  EXPECT_EQ(device.GetI2c(), master);
  EXPECT_NE(device.Window(0).ReadDword(kGpioMode) & (1u << 25), 0u);
  EXPECT_EQ(device.ReleaseI2cGpio(), 1);
  EXPECT_EQ(device.ReleaseI2cGpio(), 1);  // both freed once
  EXPECT_NE(device.GetGpio(), nullptr);   // made again on request
  device.Close();                         // frees them with the device
}

TEST_F(DeviceOnSim, RegisterReadAndProbeOnTheEeprom) {
  BYTE contents[256];
  // The contents count down from 255, so byte 0x10 holds 239 and byte 0x12 holds 237. A read that
  // merely echoed the register number would fail.
  for (int i = 0; i < 256; ++i) contents[i] = BYTE(255 - i);
  DvrCardSimSetEeprom(board_chip_, TRUE, contents, sizeof contents);
  Saa713xDevice device;
  ASSERT_TRUE(OpenNth(0, &device));
  I2cMaster* master = device.GetI2c();
  uint8_t got[3] = {};
  ASSERT_TRUE(master->WriteRegisterRead(0xA0, 0x10, 3, got));
  EXPECT_EQ(got[0], 255 - 0x10);
  EXPECT_EQ(got[2], 255 - 0x12);
  EXPECT_TRUE(master->Probe(0xA0));
  EXPECT_EQ(master->ErrorState(), kI2cOk);
  EXPECT_EQ(master->ResetBus(), 0);  // the SAA713x master does not reset its bus
  EXPECT_EQ(&master->GetLock(), master->GetLock().NativeHandle());
  device.Close();
}

}  // namespace
}  // namespace corvak::test

namespace corvak::test {
namespace {

// One of the thrown values is a plain int, so the guard has to catch everything and not just
// std::exception. The error is set to ZR_OK before each throw so that an earlier code cannot
// satisfy the check.
TEST(Guard, AnExceptionBecomesTheFailureResultWithMinusThree) {
  SetLastError(ZR_OK);
  EXPECT_EQ(Guard(0, []() -> int { throw std::runtime_error("inside"); }), 0);
  EXPECT_EQ(LastError(), ZR_ERR_EXCEPTION);
  SetLastError(ZR_OK);
  EXPECT_EQ(Guard<void*>(nullptr, []() -> void* { throw std::bad_alloc(); }), nullptr);
  EXPECT_EQ(LastError(), ZR_ERR_EXCEPTION);
  SetLastError(ZR_OK);
  GuardVoid([] { throw 7; });
  EXPECT_EQ(LastError(), ZR_ERR_EXCEPTION);
  SetLastError(ZR_ERR_ARGUMENT);
  EXPECT_EQ(Guard(0, [] { return 5; }), 5);
  EXPECT_EQ(LastError(), ZR_ERR_ARGUMENT);  // untouched without an exception
}

}  // namespace
}  // namespace corvak::test
