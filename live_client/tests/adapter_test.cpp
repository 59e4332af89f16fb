// The wrapper's mapping onto the core, against a stand-in core that records
// every call: device types, the fixed settings before a start, the state
// map, the start blocks and the pending snapshot.
#include "live_view_adapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_box.h"
#include "start_blocks.h"

namespace vantor::test {
namespace {

// ---- The recording core ---------------------------------------------------------

struct CoreLog {
  std::vector<std::string> calls;
  // The handle a start returns; it reappears in the follow-up calls as 7.
  LONG start_result = 7;
  LONG state = 3;
  // Declared as BOOL but can hold values other than 0 and 1, which lets a test see whether the
  // adapter alters a result.
  BOOL result = 1;  // of the calls whose result passes through
  BOOL save_result = 1;
  CoreStartBlock start_block{};
  CoreUserBlock user_block{};
  std::vector<std::string> saved_paths;
  ZrCapPicCallback callback = nullptr;
};
// The table holds plain function pointers, so its lambdas cannot capture anything. They reach the
// current test's log through this global, which must be set before a core call is made.
CoreLog* g_log = nullptr;

// Writes a call as text without spaces, so Format("set_wait", {2000, 20}) gives
// "set_wait(2000,20)" and whole call sequences can be compared as lists of strings.
std::string Format(const char* name, std::initializer_list<long long> values) {
  std::string s = name;
  s += "(";
  bool first = true;
  for (long long v : values) {
    if (!first) s += ",";
    s += std::to_string(v);
    first = false;
  }
  return s + ")";
}
// Records a pointer as a number, so the tests check that the same pointer was handed on, not
// merely an equal text.
long long P(const void* p) { return static_cast<long long>(reinterpret_cast<intptr_t>(p)); }

// Filled by position, so the lambdas must stand in the field order of CoreCalls. Calls whose
// result the adapter ignores simply return 1; the others return a value the test can set in the
// log.
const CoreCalls kRecordingCore = {
    [](UINT m, HWND w) -> BOOL {
      g_log->calls.push_back(Format("startup", {m, P(w)}));
      return g_log->result;
    },
    []() -> BOOL {
      g_log->calls.push_back("cleanup()");
      return g_log->result;
    },
    [](WORD a, WORD b) -> BOOL {
      g_log->calls.push_back(Format("set_net_port", {a, b}));
      return 1;
    },
    [](DWORD a, DWORD b) -> BOOL {
      g_log->calls.push_back(Format("set_wait", {a, b}));
      return 1;
    },
    [](DWORD a, DWORD b) -> BOOL {
      g_log->calls.push_back(Format("set_show_mode", {a, b}));
      return 1;
    },
    [](const char* address, BYTE channel, BYTE type, LONG check, HWND window, const char* user,
       const char* password) -> LONG {
      g_log->calls.push_back(Format("start", {P(address), channel, type, check, P(window), P(user), P(password)}));
      return g_log->start_result;
    },
    [](HWND window, const CoreStartBlock* start, const CoreUserBlock* user) -> LONG {
      g_log->calls.push_back(Format("start_ex", {P(window)}));
      // The blocks are copied, not pointed to, because StartEx builds them as locals that are gone
      // when the test looks at them.
      g_log->start_block = *start;
      g_log->user_block = *user;
      return g_log->start_result;
    },
    [](LONG h, DWORD n) -> BOOL {
      g_log->calls.push_back(Format("set_buffer_num", {h, n}));
      return 1;
    },
    [](LONG h, DWORD n) -> BOOL {
      g_log->calls.push_back(Format("set_play_delay", {h, n}));
      return 1;
    },
    [](LONG h, ZrCapPicCallback cb) -> BOOL {
      g_log->calls.push_back(Format("set_cap_pic_callback", {h}));
      g_log->callback = cb;
      return 1;
    },
    [](char* picture, LONG size, LONG width, LONG height, LONG type, const char* path) -> BOOL {
      g_log->calls.push_back(Format("save_pic_file", {P(picture), size, width, height, type}));
      // Stored as a std::string, since the path belongs to a local of OnPictureCaptured and ends
      // with that call.
      g_log->saved_paths.push_back(path);
      return g_log->save_result;
    },
    [](LONG h) -> BOOL {
      g_log->calls.push_back(Format("stop", {h}));
      return g_log->result;
    },
    [](LONG h) -> LONG {
      g_log->calls.push_back(Format("get_state", {h}));
      return g_log->state;
    },
    [](LONG h) -> BOOL {
      g_log->calls.push_back(Format("audio_start", {h}));
      return g_log->result;
    },
    []() -> BOOL {
      g_log->calls.push_back("audio_stop()");
      return g_log->result;
    },
    [](DWORD v) -> BOOL {
      g_log->calls.push_back(Format("audio_volume", {v}));
      return g_log->result;
    },
    [](LONG h, const char* path) -> BOOL {
      // The path is appended after the bracket because Format takes only numbers: handle 4 with
      // "rec.mp4" is recorded as "start_capture_file(4)rec.mp4".
      g_log->calls.push_back(Format("start_capture_file", {h}) + path);
      return g_log->result;
    },
    [](LONG h) -> BOOL {
      g_log->calls.push_back(Format("stop_capture", {h}));
      return g_log->result;
    },
};

// The callback type has no room for a context pointer, so the free handler finds the adapter under
// test through this global, as the real exports do through their static one.
LiveViewAdapter* g_adapter = nullptr;
void __stdcall Handler(LONG handle, char* picture, LONG size, LONG width, LONG height, LONG stamp, LONG type,
                       LONG received) {
  g_adapter->OnPictureCaptured(handle, picture, size, width, height, stamp, type, received);
}

// Each test gets a fresh log and a fresh adapter, so no pending snapshot or recorded call carries
// over from one test to the next.
class AdapterTest : public testing::Test {
 protected:
  void SetUp() override {
    g_log = &log_;
    g_adapter = &adapter_;
  }
  void TearDown() override {
    g_log = nullptr;
    g_adapter = nullptr;
  }
  // Returns the calls recorded since the last time and empties the log, so one test can check
  // several steps separately.
  std::vector<std::string> TakeCalls() {
    std::vector<std::string> c;
    c.swap(log_.calls);
    return c;
  }

  CoreLog log_;
  LiveViewAdapter adapter_{kRecordingCore, Handler};
};

using CallList = std::vector<std::string>;

TEST_F(AdapterTest, StartMakesTheFixedSettingsThenStartsAndFollowsUp) {
  const char address[] = "127.0.0.1", user[] = "guard", password[] = "pw";
  ClientStartInfo info{};
  info.channel = 3;
  info.connectType = 1;
  info.port = 5050;
  info.serverAddress = address;
  info.user = user;
  info.password = password;
  info.userCheck = 1;
  info.showWindow = reinterpret_cast<HWND>(0x1234);
  // The device type has a high half that must be ignored: 0x00010002 & 0xFFFF is 2, so the start
  // is served.
  EXPECT_EQ(adapter_.Start(&info, 0x00010002), 7);
  EXPECT_EQ(TakeCalls(), (CallList{"set_net_port(5050,6050)", "set_wait(2000,20)", "set_show_mode(0,0)",
                            Format("start", {P(address), 3, 1, 1, 0x1234, P(user), P(password)}),
                            "set_buffer_num(7,0)", "set_play_delay(7,0)", "set_cap_pic_callback(7)"}));
  EXPECT_EQ(log_.callback, &Handler);

  // A failed start has no follow-up calls.
  log_.start_result = -1;
  EXPECT_EQ(adapter_.Start(&info, 2), -1);
  // The three settings and the start itself; the three follow-up calls are absent because there is
  // no handle to apply them to.
  EXPECT_EQ(TakeCalls().size(), 4u);
}

TEST_F(AdapterTest, OtherDeviceTypesHandleMinusOneAndNullRecordsCallNothing) {
  ClientStartInfo info{};
  ClientStartInfoEx ex{};
  ClientUserInfo user{};
  EXPECT_EQ(adapter_.Start(&info, 1), -1);
  // The reverse of the masked case: the 2 is in the high half and the low 16 bits are 1, so the
  // start is refused.
  EXPECT_EQ(adapter_.Start(&info, 0x00020001), -1);
  EXPECT_EQ(adapter_.Start(nullptr, 2), -1);
  EXPECT_EQ(adapter_.StartEx(&ex, &user, 3), -1);
  EXPECT_EQ(adapter_.StartEx(nullptr, &user, 2), -1);
  EXPECT_EQ(adapter_.StartEx(&ex, nullptr, 2), -1);
  struct Case {
    const char* call;
    int got;
    int expected;
  };
  // The adapter is called while this array is being initialised, so every call has been made
  // before the first result is compared.
  const Case cases[] = {
      {"Stop(-1)", adapter_.Stop(-1, 2), 0},
      {"Stop(type 1)", adapter_.Stop(4, 1), 0},
      {"GetState(-1)", adapter_.GetState(-1, 2), -1},
      {"GetState(type 1)", adapter_.GetState(4, 1), -1},
      {"CapPicFile(-1)", adapter_.CapPicFile(-1, "x", 2), 0},
      {"CapPicFile(type 1)", adapter_.CapPicFile(4, "x", 1), 0},
      {"AudioStart(-1)", adapter_.AudioStart(-1, 2), 0},
      {"AudioStart(type 1)", adapter_.AudioStart(4, 1), 0},
      {"AudioStop(type 1)", adapter_.AudioStop(1), 0},
      {"AudioVolumeSet(type 1)", adapter_.AudioVolumeSet(9, 1), 0},
      {"StartCaptureFile(-1)", adapter_.StartCaptureFile(-1, "f", 2), 0},
      {"StartCaptureFile(type 1)", adapter_.StartCaptureFile(4, "f", 1), 0},
      {"StopCapture(-1)", adapter_.StopCapture(-1, 2), 0},
      {"StopCapture(type 1)", adapter_.StopCapture(4, 1), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.call;
  // Return values alone would not show whether a refused call still reached the core; the empty
  // log does.
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(AdapterTest, ServedCallsPassTheCoresResultThrough) {
  // The 5 shows that these calls hand back the core's value unchanged instead of reducing it to 1.
  for (BOOL result : {0, 1, 5}) {
    SCOPED_TRACE(result);
    log_.result = result;
    EXPECT_EQ(adapter_.Stop(4, 2), result);
    EXPECT_EQ(adapter_.AudioStart(4, 2), result);
    EXPECT_EQ(adapter_.AudioStop(2), result);
    EXPECT_EQ(adapter_.AudioVolumeSet(0x8000, 2), result);
    EXPECT_EQ(adapter_.StartCaptureFile(4, "rec.mp4", 2), result);
    EXPECT_EQ(adapter_.StopCapture(4, 2), result);
    EXPECT_EQ(TakeCalls(), (CallList{"stop(4)", "audio_start(4)", "audio_stop()", "audio_volume(32768)",
                              "start_capture_file(4)rec.mp4", "stop_capture(4)"}));
  }
  // Init and cleanup answer 1 or 0 for the core's non-zero or zero.
  log_.result = 5;
  // Unlike the calls above, Init turns the core's 5 into 1.
  EXPECT_EQ(adapter_.Init(0x400, nullptr), 1);
  EXPECT_EQ(adapter_.Cleanup(), 1);
  log_.result = 0;
  EXPECT_EQ(adapter_.Init(0x400, nullptr), 0);
  EXPECT_EQ(adapter_.Cleanup(), 0);
  EXPECT_EQ(TakeCalls(), (CallList{"startup(1024,0)", "cleanup()", "startup(1024,0)", "cleanup()"}));
}

TEST_F(AdapterTest, CoreStatesMapToViewerStates) {
  // Covers each table entry as well as the gap at 4 and the values just outside the table, 0 and
  // 9, which must give -1.
  const std::pair<LONG, int> cases[] = {{-1, -1}, {0, -1}, {1, 1}, {2, 1}, {3, 2}, {4, -1},
                                        {5, 3},   {6, 5},  {7, 4}, {8, 6}, {9, -1}};
  for (const auto& [core, viewer] : cases) {
    log_.state = core;
    EXPECT_EQ(adapter_.GetState(11, 2), viewer) << "core state " << core;
  }
}

TEST_F(AdapterTest, StartExFillsTheBlocksWithBoundedTexts) {
  // Longer than the address field, so the copy has to cut it.
  const std::string long_text(200, 'a');
  char unterminated[16];
  // All 16 characters are filled with no terminating NUL, to show that the reader stops at the
  // field's size.
  std::memset(unterminated, 'u', sizeof(unterminated));
  ClientStartInfoEx info{};
  info.channel = 2;
  info.connectType = 0;
  info.reserved0 = 0x55;
  info.clientId = 9;
  info.serverAddress = long_text.c_str();
  info.password = nullptr;
  info.localAddress = "127.0.0.1";
  info.answerTimeoutMs = 1500;
  info.showWindow = reinterpret_cast<HWND>(0x42);
  ClientUserInfo user{};
  std::memcpy(user.user, unterminated, sizeof(user.user));
  user.port = 7070;
  user.requestOverUdp = 1;
  user.holdsHeader = 1;

  EXPECT_EQ(adapter_.StartEx(&info, &user, 2), 7);
  // The window 0x42 is recorded in decimal, hence 66.
  EXPECT_EQ(TakeCalls(), (CallList{"start_ex(66)", "set_buffer_num(7,0)", "set_play_delay(7,0)",
                            "set_cap_pic_callback(7)"}))
      << "no settings are made before an extended start";
  const CoreStartBlock& b = log_.start_block;
  EXPECT_EQ(b.channel, 2);
  EXPECT_EQ(b.connectType, 0);
  EXPECT_EQ(b.clientId, 9);
  // 127 of the 200 characters survive, since one place in the field is kept for the NUL.
  EXPECT_EQ(std::string(b.serverAddress), long_text.substr(0, 127));
  EXPECT_EQ(b.password[0], 0) << "a null text is empty";
  EXPECT_STREQ(b.localAddress, "127.0.0.1");
  EXPECT_EQ(b.zero, 0);
  EXPECT_EQ(b.answerTimeoutMs, 1500);
  // Of the 16 characters at most 15 are copied; the zero-filled block supplies the NUL that ends
  // this string.
  EXPECT_EQ(std::string(log_.user_block.user), std::string(15, 'u'));
  EXPECT_EQ(log_.user_block.port, 7070);
  EXPECT_EQ(log_.user_block.requestOverUdp, 1);
  EXPECT_EQ(log_.user_block.holdsHeader, 1);
}

// There is one slot for requests, so the one for handle 5 replaces the one for handle 3 before any
// picture arrives.
TEST_F(AdapterTest, OnlyTheLastSnapshotRequestIsSavedOnce) {
  char picture[6] = {};
  EXPECT_EQ(adapter_.CapPicFile(3, "/snap/three.bmp", 2), 1);
  EXPECT_EQ(adapter_.CapPicFile(5, "/snap/five.bmp", 2), 1);
  // The picture must neither be saved nor use up the waiting request, which the next picture for
  // handle 5 still finds.
  Handler(3, picture, 6, 2, 2, 100, 1, 9);  // the replaced request's stream
  EXPECT_TRUE(TakeCalls().empty());
  Handler(5, picture, 6, 2, 2, 140, 1, 10);
  EXPECT_EQ(TakeCalls(), (CallList{Format("save_pic_file", {P(picture), 6, 2, 2, 1})}));
  EXPECT_EQ(log_.saved_paths, (std::vector<std::string>{"/snap/five.bmp"}));
  Handler(5, picture, 6, 2, 2, 180, 1, 11);  // taken already
  EXPECT_TRUE(TakeCalls().empty());
}

// Collects the texts of message boxes. The hook is a static function, so it gets its collector
// back through the user pointer.
struct Boxes {
  std::vector<std::string> texts;
  static void Hook(const char* text, const char*, UINT type, void* user) {
    static_cast<Boxes*>(user)->texts.push_back(text);
    EXPECT_EQ(type, MB_OK);
  }
};

TEST_F(AdapterTest, FailedSaveShowsTheBoxAndDropsTheRequest) {
  Boxes boxes;
  DvrMessageBoxQuiet(TRUE);
  DvrSetMessageBoxHook(&Boxes::Hook, &boxes);
  char picture[6] = {};
  log_.save_result = 0;
  adapter_.CapPicFile(5, nullptr, 2);  // a null path is an empty one
  // The first picture takes the request and its save fails; the second finds nothing waiting. One
  // box and one saved path therefore prove that there is no retry.
  Handler(5, picture, 6, 2, 2, 0, 1, 1);
  Handler(5, picture, 6, 2, 2, 0, 1, 1);
  // The hook holds a pointer to a local of this test, so it must be removed before the test
  // returns.
  DvrSetMessageBoxHook(nullptr, nullptr);
  DvrMessageBoxQuiet(FALSE);
  EXPECT_EQ(boxes.texts, (std::vector<std::string>{"CapPicFile faile!"}));
  EXPECT_EQ(log_.saved_paths, (std::vector<std::string>{""}));
}

// Requests and pictures on different threads: every save gets a whole path
// of one request.
TEST_F(AdapterTest, RequestsRacingPicturesSaveWholePaths) {
  std::atomic<bool> run{true};
  std::thread requester([&] {
    // The two paths differ in length and text, so a mixture of them would match neither in the
    // final check.
    for (int i = 0; run; ++i) adapter_.CapPicFile(5, i % 2 ? "/snap/odd-path.bmp" : "/snap/even.bmp", 2);
  });
  char picture[6] = {};
  // Until enough pictures met a request; a loaded machine may start the
  // requester late, so the count, not the time, ends the loop.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Pictures are delivered on this thread, and CapPicFile makes no core calls, so only this thread
  // touches the log and it needs no lock. A picture that finds no request adds no path and the
  // loop simply tries again.
  while (log_.saved_paths.size() < 200 && std::chrono::steady_clock::now() < give_up)
    Handler(5, picture, 6, 2, 2, 0, 1, 1);
  // The requester must be stopped and joined before the test ends, because it uses the adapter and
  // the flag by reference.
  run = false;
  requester.join();
  EXPECT_GE(log_.saved_paths.size(), 200u);
  for (const std::string& path : log_.saved_paths)
    EXPECT_TRUE(path == "/snap/odd-path.bmp" || path == "/snap/even.bmp") << path;
}

}  // namespace
}  // namespace vantor::test
