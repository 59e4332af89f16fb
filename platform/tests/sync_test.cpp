/*
 * These tests check the Windows-style kernel objects: events, threads, mutexes, semaphores and
 * critical sections. Most wait with a timeout of 0 to read an object's state without blocking, and
 * use 5000 ms as an upper limit where another thread must act first. A successful wait can change
 * the object, so the order of the waits within a test matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.h"
#include "platform/kernel.h"

namespace dvr::test {

TEST(Events, AutoAndManualReset) {
  HANDLE a = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE m = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);  // auto reset consumed it
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // manual stays set
  ResetEvent(m);
  EXPECT_EQ(WaitForSingleObject(m, 10), WAIT_TIMEOUT);
  HANDLE both[2] = {a, m};
  SetEvent(m);
  // Only the manual event is set here, and the result carries the index of the signalled handle,
  // so position 1 in the array gives WAIT_OBJECT_0 + 1.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  // Waiting for all handles fails while the auto-reset event is unset, even though the other one
  // is ready.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(m);
}

namespace {
// The delay gives the starting thread time to be blocked in its wait before the event is set; the
// return value becomes the thread's exit code.
DWORD WINAPI SetAfter(void* p) {
  Sleep(30);
  SetEvent(static_cast<HANDLE>(p));
  return 7;
}
}  // namespace

TEST(Threads, WaitForThreadAndEvent) {
  // The count is taken before any handle is made, so the last check shows that closing both
  // handles releases both objects.
  long before = DvrKernelObjectCount();
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, SetAfter, e, 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  CloseHandle(e);
  EXPECT_EQ(DvrKernelObjectCount(), before);
}

TEST(Threads, SuspendedUntilResumed) {
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, SetAfter, e, CREATE_SUSPENDED, nullptr);
  // A running SetAfter would set the event after about 30 ms, so a timeout at 100 ms shows that
  // the thread has not started.
  EXPECT_EQ(WaitForSingleObject(e, 100), WAIT_TIMEOUT);
  ResumeThread(t);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  CloseHandle(t);
  CloseHandle(e);
}

TEST(Threads, TheCurrentThreadPseudoHandleIsNeverFollowed) {
  // Any thread, made here or not, may set its own priority hint.
  std::thread plain([] { EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_ABOVE_NORMAL)); });
  plain.join();
  // The priority was raised on the other thread alone, so this thread still reports the normal
  // value.
  EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
  // The pseudo handle names no waitable object here, so waiting on it and closing it both fail.
  EXPECT_EQ(WaitForSingleObject(GetCurrentThread(), 0), WAIT_FAILED);
  EXPECT_FALSE(CloseHandle(GetCurrentThread()));
}

TEST(Mutexes, RecursiveOwnershipAndSemaphores) {
  HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  std::atomic<DWORD> other{0};
  // The attempt must come from a second thread, because the owner would simply acquire the mutex
  // again. Its wait result travels back as the exit code.
  HANDLE t = CreateThread(
      nullptr, 0, [](void* p) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(p), 0); }, m, 0, nullptr);
  WaitForSingleObject(t, 5000);
  DWORD code;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, WAIT_TIMEOUT);
  CloseHandle(t);
  // Two acquisitions need two releases; the third fails because the thread no longer owns the
  // mutex.
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  CloseHandle(m);

  // The semaphore starts at 1 with a maximum of 2. One wait takes it to 0, releasing 2 fills it,
  // and one more release would exceed the maximum and is refused.
  HANDLE s = CreateSemaphore(nullptr, 1, 2, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(s, 2, nullptr));
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  CloseHandle(s);
  (void)other;
}

TEST(CriticalSections, AreRecursive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  // Each successful enter needs its own leave, so two are required before the section may be
  // deleted.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);
}

TEST(Waits, TimeoutIsRespected) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  DWORD start = GetTickCount();
  EXPECT_EQ(WaitForSingleObject(e, 50), WAIT_TIMEOUT);
  // Unsigned subtraction stays right when the tick counter wraps, and 45 rather than 50 allows for
  // a coarse clock.
  EXPECT_GE(DWORD(GetTickCount() - start), 45u);
  CloseHandle(e);
}

}  // namespace dvr::test
