// "corvak.ini" beside the library: each test loads its own copy of
// libCorvak.so from a fresh folder holding the settings file it needs, so
// tests never share a settings file.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Corvak.h"
#include "testkit.h"
#include "sim_stage.h"

namespace corvak::test {
namespace {

class LibraryCopy {
 public:
  explicit LibraryCopy(const std::string& settings) {
    std::string path = dir_.path() + "/libCorvak.so";
    std::filesystem::copy_file(dvr::testkit::BinFolder() + "/libCorvak.so", path);
    if (!settings.empty()) dvr::testkit::WriteFile(dir_.path() + "/corvak.ini", settings);
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_NE(handle_, nullptr) << dlerror();
  }
  ~LibraryCopy() {
    if (handle_) dlclose(handle_);
  }
  template <typename F>
  F* Get(const char* name) {
    return reinterpret_cast<F*>(dlsym(handle_, name));
  }
  int Init() { return Get<int()>("ZrInitSDK")(); }
  void Uninit() { Get<void()>("ZrUninitSDK")(); }
  int ChannelCount() { return Get<int()>("ZrGetChannelCount")(); }
  int LastError() { return Get<int()>("ZrGetLastError")(); }

 private:
  dvr::testkit::TempDir dir_;
  void* handle_ = nullptr;
};

class Settings : public ::testing::Test {
 protected:
  void SetUp() override {
    FreshCardSet();
    DvrCardSimAddChip(DvrCardSimAddBoard(1), 0x7134, 2, 0, 0);
    DvrCardSimAddChip(DvrCardSimAddBoard(2), 0x7130, 3, 0, 0);
  }
  void TearDown() override { DvrCardSimReset(); }
};

TEST_F(Settings, ThreadCountsComeFromTheFile) {
  struct Case {
    const char* file;
    int threads;  // added by the first ZrGetChannelCount
    int count;
    int error;
  };
  // Two video sources and one audio source are built in every case.
  const Case cases[] = {
      {"", 4, 2, ZR_OK},
      {"[SDK]\ncallback_thread_num=1000\n", 3 + 64, 2, ZR_OK},  // at most 64
      {"[sdk]\nCallback_Thread_Num=-3\n", 4, 2, ZR_OK},         // at least 1
      // No more source or assist threads than sources; negative is "many".
      {"[SDK]\nvsource_thread_num=5\nasource_thread_num=-1\nassist_thread_num=3\n", 6, 2, ZR_OK},
      {"[SDK]\nvsource_thread_num=2\nassist_thread_num=1\n", 5, 2, ZR_OK},
      // No video-source thread would ever poll the sources: refused, no division by zero.
      {"[SDK]\nvsource_thread_num=0\n", 0, 0, ZR_ERR_THREAD_START},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LibraryCopy lib(c.file);
    ASSERT_EQ(lib.Init(), 1);
    int before = ThreadCount();
    EXPECT_EQ(lib.ChannelCount(), c.count);
    EXPECT_EQ(lib.LastError(), c.error);
    EXPECT_EQ(ThreadCount() - before, c.threads);
    lib.Uninit();
    EXPECT_EQ(ThreadCount(), before);
    EXPECT_EQ(Counts().deviceHandles, 0);
  }
}

TEST_F(Settings, NoAssistThreadGivesMinusEightThenTheCount) {
  LibraryCopy lib("[SDK]\nassist_thread_num=0\n");
  ASSERT_EQ(lib.Init(), 1);
  EXPECT_EQ(lib.ChannelCount(), 0);
  EXPECT_EQ(lib.LastError(), ZR_ERR_THREAD_START);
  EXPECT_EQ(lib.ChannelCount(), 2);
  EXPECT_EQ(lib.LastError(), ZR_OK);
  lib.Uninit();
}

TEST_F(Settings, BufferTypeIsReadAtInit) {
  LibraryCopy lib("[SDK]\nbuffer_type=0\n");
  ASSERT_EQ(lib.Init(), 1);
  ASSERT_EQ(lib.ChannelCount(), 2);
  ZR_HANDLE channel = lib.Get<ZR_HANDLE(int)>("ZrChannelOpen")(0);
  int value = -1;
  EXPECT_EQ(lib.Get<int(ZR_HANDLE, int, int*)>("ZrGetVideoPara")(channel, 0x1001, &value), 1);
  EXPECT_EQ(value, 0);
  lib.Uninit();
}

}  // namespace
}  // namespace corvak::test
