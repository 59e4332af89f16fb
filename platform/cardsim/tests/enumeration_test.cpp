// Enumeration of the simulated functions through the set-up calls, and the
// device handles opened on their interface paths.

#include <gtest/gtest.h>

#include <regex>

#include "card_driver.h"

namespace dvr::cardsim::test {
namespace {

using namespace dvr::testkit::card_driver;

// Checks how simulated chips appear through the Windows device set-up calls, and how handles are
// opened and closed on the paths found there. The fixture puts four chips on two boards, and most
// tests read them back with Enumerate(), while one walks the raw set-up calls step by step. Chips
// are listed in the order they were added, so an index into the list is also the chip number that
// the fault and statistics calls take. A separate test without the fixture repeats the cycle with
// many more chips.
class Enumeration : public ::testing::Test {
 protected:
  void SetUp() override {
    DvrCardSimReset();
    DvrCardSimSetTiming(DVR_SIM_TIMING_MANUAL);
    int slot1 = DvrCardSimAddBoard(1);
    int slot3 = DvrCardSimAddBoard(3);
    // Chip numbers run on across boards: the first chip of the second board is 1, not 0. Later
    // tests rely on these numbers.
    ASSERT_EQ(0, DvrCardSimAddChip(slot1, 0x7130, 2, 5, 0));
    ASSERT_EQ(1, DvrCardSimAddChip(slot3, 0x7134, 3, 0, 0));
    ASSERT_EQ(2, DvrCardSimAddChip(slot3, 0x7134, 3, 1, 0));
    ASSERT_EQ(3, DvrCardSimAddChip(slot3, 0x7133, 3, 2, 0));
  }
  void TearDown() override { DvrCardSimReset(); }
};

TEST_F(Enumeration, ListsEveryFunctionWithItsPropertiesAsTheSystemFormatsThem) {
  auto all = Enumerate();
  ASSERT_EQ(4u, all.size());
  struct Want {
    const char* device;
    int slot;
    const char* location;
  } want[] = {{"7130", 1, "PCI bus 2, device 5, function 0"},
              {"7134", 3, "PCI bus 3, device 0, function 0"},
              {"7134", 3, "PCI bus 3, device 1, function 0"},
              {"7133", 3, "PCI bus 3, device 2, function 0"}};
  // The pattern must match the whole id, and its one group captures the four device digits
  // compared with the table below.
  std::regex id(R"(PCI\\VEN_1131&DEV_([0-9A-F]{4})&SUBSYS_[0-9A-F]{8}&REV_[0-9A-F]{2})");
  for (size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(i);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(all[i].hardwareId, m, id)) << all[i].hardwareId;
    EXPECT_EQ(want[i].device, m[1].str());
    EXPECT_EQ(want[i].slot, all[i].slot);
    EXPECT_EQ(want[i].location, all[i].location);
    EXPECT_NE(std::string::npos, all[i].path.find("{c23734cc-c982-4f7a-960a-dc1fb14aa57f}"));
  }
  DvrCardSimCounts counts;
  DvrCardSimGetCounts(&counts);
  // Enumerate() has to destroy the device set it creates, or this count would stay above zero.
  EXPECT_EQ(0, counts.deviceSets);
}

TEST_F(Enumeration, DetailNeedsTheSizeQueryAndPropertiesReportTheirSize) {
  GUID cls = DVR_CARD_INTERFACE_CLASS;
  HDEVINFO set = SetupDiGetClassDevs(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  ASSERT_NE(INVALID_HANDLE_VALUE, set);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &cls, 0, &data));
  DWORD need = 0;
  // Asking without a buffer is expected to fail, yet it still delivers the size needed for the
  // second call.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetail(set, &data, nullptr, 0, &need, nullptr));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER_CODE, DvrSetupLastError());
  EXPECT_GT(need, 8u);
  std::vector<uint8_t> buf(need);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA*>(buf.data());
  // cbSize takes the size of the fixed structure, not of the allocated buffer, which is larger
  // because the path follows in it.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA);
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetail(set, &data, detail, need - 1, nullptr, nullptr));
  EXPECT_TRUE(SetupDiGetDeviceInterfaceDetail(set, &data, detail, need, nullptr, nullptr));
  // The size covers a 4-byte cbSize, the path and its terminating zero, so a path of 60 characters
  // needs 65 bytes.
  EXPECT_EQ(need - 5, std::strlen(detail->DevicePath));

  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(SetupDiEnumDeviceInfo(set, 0, &info));
  BYTE small[8];
  DWORD type = 0, size = 0;
  // Eight bytes cannot hold the id list, but the failing call still reports the type and the full
  // size.
  EXPECT_FALSE(SetupDiGetDeviceRegistryProperty(set, &info, SPDRP_HARDWAREID, &type, small, sizeof small, &size));
  EXPECT_EQ(ERROR_INSUFFICIENT_BUFFER_CODE, DvrSetupLastError());
  EXPECT_EQ(REG_MULTI_SZ, type);
  EXPECT_LE(size, 200u) << "the whole id list fits the library's 200-byte buffer";
  EXPECT_FALSE(SetupDiGetDeviceRegistryProperty(set, &info, 0x1234, &type, small, sizeof small, &size));
  // The fixture has four chips, so index 4 is the first one past the end.
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &cls, 4, &data));
  EXPECT_EQ(ERROR_NO_MORE_ITEMS_CODE, DvrSetupLastError());
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set, 4, &info));
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
}

TEST_F(Enumeration, OtherClassIsEmptyAndAFailingSetIsReported) {
  GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  HDEVINFO set = SetupDiGetClassDevs(&other, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  // An unknown class still gives a valid set, which is merely empty and must be destroyed like any
  // other. A null result would be the wrong thing to test for.
  ASSERT_NE(INVALID_HANDLE_VALUE, set);
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &other, 0, &data));
  SetupDiDestroyDeviceInfoList(set);

  // The fault stays in force over several calls: the direct call meets it, and so does Enumerate()
  // after it, which then returns an empty list.
  DvrCardSimSetFault(-1, DVR_SIM_FAULT_NO_DEVICE_SET, 1);
  GUID cls = DVR_CARD_INTERFACE_CLASS;
  EXPECT_EQ(INVALID_HANDLE_VALUE, SetupDiGetClassDevs(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  EXPECT_TRUE(Enumerate().empty());
}

TEST_F(Enumeration, BoardWithoutSlotNumberHasNoUserInterfaceNumber) {
  // A slot of -1 stands for a board without a number. Its chip is the fifth, so it is found at
  // index 4.
  int board = DvrCardSimAddBoard(-1);
  DvrCardSimAddChip(board, 0x7134, 7, 4, 0);
  auto all = Enumerate();
  ASSERT_EQ(5u, all.size());
  EXPECT_EQ(-1, all[4].slot);
  EXPECT_EQ("PCI bus 7, device 4, function 0", all[4].location);
}

TEST_F(Enumeration, MalformedHardwareIdIsGivenAsConfigured) {
  // The newline ends the first id, and only that part comes back, although it lacks the device and
  // revision fields that a regular id has.
  DvrCardSimSetHardwareId(0, "PCI\\VEN_1131\nPCI\\SOMETHING");
  auto all = Enumerate();
  EXPECT_EQ("PCI\\VEN_1131", all[0].hardwareId);
}

TEST_F(Enumeration, DeviceHandlesHaveTheirOwnFormAndCloseOnce) {
  auto all = Enumerate();
  HANDLE h = OpenPath(all[1].path);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_TRUE(DvrIsDeviceHandle(h));
  // Handles are counted one by one, so closing the first leaves the second usable and closing the
  // same one twice fails.
  HANDLE second = OpenPath(all[1].path);  // a second handle on the same path is allowed
  ASSERT_NE(INVALID_HANDLE_VALUE, second);
  EXPECT_NE(h, second);
  DvrCardSimCounts counts;
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(2, counts.deviceHandles);
  EXPECT_TRUE(DvrCloseDevice(h));
  EXPECT_FALSE(DvrCloseDevice(h));
  EXPECT_TRUE(DvrCloseDevice(second));
  EXPECT_FALSE(DvrCloseDevice(nullptr));
  EXPECT_FALSE(DvrIsDeviceHandle(&counts));
  DvrCardSimGetCounts(&counts);
  EXPECT_EQ(0, counts.deviceHandles);

  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenPath("\\\\?\\pci#nothing"));
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFile(all[0].path.c_str(), 0, 0, nullptr, 1 /* CREATE_NEW */, 0, nullptr));
  // The fault is tied to chip 2: its path no longer opens, while the path of chip 0 still does.
  DvrCardSimSetFault(2, DVR_SIM_FAULT_CREATE_FILE, 1);
  EXPECT_EQ(INVALID_HANDLE_VALUE, OpenPath(all[2].path));
  EXPECT_NE(INVALID_HANDLE_VALUE, h = OpenPath(all[0].path));
  DvrCloseDevice(h);
}

// A 0x7133 chip answers commands like the others but never captures. The same step of 100 gives
// each 0x7134 chip five fields in the test below.
TEST_F(Enumeration, OtherChipsOpenButRunNoFields) {
  auto all = Enumerate();
  Device other;
  ASSERT_TRUE(other.Open(all[3].path));
  DvrCardSimStep(100);
  DvrCardSimChipStats st;
  ASSERT_TRUE(DvrCardSimGetChipStats(3, &st));
  EXPECT_EQ(0u, st.fields);
  Packet p(262);
  p.Put(16, 4);
  ASSERT_TRUE(Send(other.handle, p));
  EXPECT_EQ(0x71331131u, p.Get(20));
  other.Close();
}

TEST(EnumerationScale, ThirtySixChipsEnumerateOpenAndRun) {
  // Enough chips for 33 and more sub-devices: nine four-chip boards.
  DvrCardSimReset();
  DvrCardSimSetTiming(DVR_SIM_TIMING_MANUAL);
  for (int b = 0; b < 9; ++b) {
    int board = DvrCardSimAddBoard(b + 1);
    for (int c = 0; c < 4; ++c) ASSERT_GE(DvrCardSimAddChip(board, 0x7134, 2 + b, c, 0), 0);
  }
  auto all = Enumerate();
  ASSERT_EQ(36u, all.size());
  // All devices are constructed at full number before the first is opened, so the vector never has
  // to move an open one.
  std::vector<Device> devices(all.size());
  for (size_t i = 0; i < all.size(); ++i) ASSERT_TRUE(devices[i].Open(all[i].path)) << i;
  DvrCardSimStep(100);
  for (int i = 0; i < 36; ++i) {
    DvrCardSimChipStats st;
    ASSERT_TRUE(DvrCardSimGetChipStats(i, &st));
    EXPECT_EQ(5u, st.fields) << i;
  }
  for (auto& d : devices) d.Close();
  DvrCardSimCounts counts;
  DvrCardSimGetCounts(&counts);
  // Both counts are read before the final reset, so it is the Close() calls that must have brought
  // them to zero.
  EXPECT_EQ(0, counts.deviceHandles);
  EXPECT_EQ(0, counts.openFunctions);
  DvrCardSimReset();
}

}  // namespace
}  // namespace dvr::cardsim::test
