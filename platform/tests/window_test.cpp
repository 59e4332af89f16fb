/*
 * These tests check the window registry and message delivery without a real display being needed
 * by the assertions. A window made with a sink has its messages passed to that function, while one
 * without a sink keeps them until DvrGetMessage takes them. Each test destroys its window before
 * it ends.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/window.h"

namespace dvr::test {

namespace {
// The mutex lets the sink add messages from a thread other than the one that reads the list.
struct Log {
  std::mutex m;
  std::vector<MSG> got;
};
void WINAPI Sink(HWND h, UINT msg, WPARAM w, LPARAM l, void* user) {
  auto* log = static_cast<Log*>(user);
  std::lock_guard<std::mutex> lock(log->m);
  log->got.push_back(MSG{h, msg, w, l, 0});
}
}  // namespace

TEST(Windows, RegistryRectAndFind) {
  RECT r{10, 20, 362, 308};
  HWND h = DvrCreateWindow("TPreview", "Channel 1", &r, TRUE, nullptr, nullptr);
  ASSERT_TRUE(IsWindow(h));
  RECT out;
  ASSERT_TRUE(GetClientRect(h, &out));
  // The client area starts at zero, so its right edge is the width 362 - 10 = 352 and its bottom
  // is 308 - 20 = 288.
  EXPECT_EQ(out.right, 352);
  EXPECT_EQ(out.bottom, 288);
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_EQ(FindWindow("TPreview", nullptr), h);
  EXPECT_EQ(FindWindow(nullptr, "Channel 1"), h);
  EXPECT_EQ(FindWindow("Other", nullptr), nullptr);
  MoveWindow(h, 0, 0, 704, 576, TRUE);
  GetWindowRect(h, &out);
  EXPECT_EQ(out.right, 704);
  EXPECT_TRUE(DestroyWindow(h));
  EXPECT_FALSE(IsWindow(h));
  EXPECT_FALSE(PostMessage(h, WM_USER, 0, 0));
}

TEST(Windows, PostedMessagesArriveInOrder) {
  Log log;
  HWND h = DvrCreateWindow("THost", "", nullptr, FALSE, Sink, &log);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(PostMessage(h, 0x5400, WPARAM(i), 0xFFFF));
  // Posting does not promise that the sink has run, so the queue is flushed before the list is
  // counted.
  DvrFlushMessages(h);
  {
    std::lock_guard<std::mutex> lock(log.m);
    ASSERT_EQ(log.got.size(), 100u);
    for (int i = 0; i < 100; ++i) {
      EXPECT_EQ(log.got[i].message, 0x5400u);
      EXPECT_EQ(log.got[i].wParam, WPARAM(i));
      EXPECT_EQ(log.got[i].lParam, 0xFFFF);
    }
  }
  // The window goes before the log does, since the sink holds a pointer to that local object.
  DestroyWindow(h);
}

TEST(Windows, QueueWithoutSink) {
  HWND h = DvrCreateWindow("TQueue", "", nullptr, FALSE, nullptr, nullptr);
  MSG m;
  // With an empty queue the call gives up after 10 ms and returns FALSE.
  EXPECT_FALSE(DvrGetMessage(h, &m, 10));
  PostMessage(h, 0x5440, 0, 0);
  ASSERT_TRUE(DvrGetMessage(h, &m, 1000));
  EXPECT_EQ(m.message, 0x5440u);
  DestroyWindow(h);
}

}  // namespace dvr::test
