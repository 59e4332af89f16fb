// Kernel objects: threads, events, mutexes, semaphores, waits with time-outs,
// recursive critical sections and Sleep. They live in the process-wide
// DvrKernel library, so a handle made by one library can be waited on or
// signalled by any other, as the Windows interface promises.
#pragma once

#include <pthread.h>

#include "platform/kernel_api.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259u

#define CREATE_SUSPENDED 0x00000004u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(void* param);

DVR_KERNEL_API HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
DVR_KERNEL_API BOOL SetEvent(HANDLE event);
DVR_KERNEL_API BOOL ResetEvent(HANDLE event);

DVR_KERNEL_API HANDLE CreateMutex(void* attributes, BOOL initialOwner, const char* name);
DVR_KERNEL_API BOOL ReleaseMutex(HANDLE mutex);

DVR_KERNEL_API HANDLE CreateSemaphore(void* attributes, LONG initialCount, LONG maximumCount, const char* name);
DVR_KERNEL_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

DVR_KERNEL_API HANDLE CreateThread(void* attributes, size_t stackSize, LPTHREAD_START_ROUTINE start, void* param,
                                   DWORD creationFlags, DWORD* threadId);
DVR_KERNEL_API DWORD ResumeThread(HANDLE thread);
// Priority is a hint: it never asks for real-time scheduling.
DVR_KERNEL_API BOOL SetThreadPriority(HANDLE thread, int priority);
DVR_KERNEL_API int GetThreadPriority(HANDLE thread);
DVR_KERNEL_API BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DVR_KERNEL_API DWORD GetCurrentThreadId(void);
DVR_KERNEL_API HANDLE GetCurrentThread(void);

DVR_KERNEL_API DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
DVR_KERNEL_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* objects, BOOL waitAll, DWORD milliseconds);
DVR_KERNEL_API BOOL CloseHandle(HANDLE object);

DVR_KERNEL_API void Sleep(DWORD milliseconds);

// Number of kernel objects alive in the process (for leak checks in tests).
DVR_KERNEL_API long DvrKernelObjectCount(void);

// Recursive critical section, embedded in the owner's memory.
typedef struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
} CRITICAL_SECTION;

DVR_KERNEL_API void InitializeCriticalSection(CRITICAL_SECTION* cs);
DVR_KERNEL_API void DeleteCriticalSection(CRITICAL_SECTION* cs);
DVR_KERNEL_API void EnterCriticalSection(CRITICAL_SECTION* cs);
DVR_KERNEL_API BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
DVR_KERNEL_API void LeaveCriticalSection(CRITICAL_SECTION* cs);

#ifdef __cplusplus
}

// Scope guard for a critical section.
class DvrLock {
 public:
  explicit DvrLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~DvrLock() { LeaveCriticalSection(cs_); }
  DvrLock(const DvrLock&) = delete;
  DvrLock& operator=(const DvrLock&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};
#endif
