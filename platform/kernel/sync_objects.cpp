// Events, mutexes, semaphores and threads as waitable kernel objects.
//
// All object state is guarded by one process-wide mutex; each waiting thread
// waits on its own condition variable, registered with every object it waits
// for, so a signal wakes only the threads that wait for that object.

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel.h"

namespace {

// Implements waitable events, mutexes, semaphores and threads as one object type whose kind
// decides what ready means and what a successful wait takes from it. A waiting thread tests its
// objects under the process-wide lock, registers its own condition variable with each and sleeps;
// state changes that can make an object ready notify those registered, and each woken thread tests
// again. A handle is the object's address, and the object is freed once its handle is closed, no
// thread body runs on it and no waiter is registered. Sleep and the critical sections stand apart
// and use the system's primitives directly.
enum class Kind { kEvent, kMutex, kSemaphore, kThread };

struct Waiter {
  std::condition_variable cv;
};

struct KObject {
  explicit KObject(Kind k) : kind(k) {}
  Kind kind;
  bool signaled = false;
  bool manualReset = false;           // events
  long count = 0, maximum = 0;        // semaphores
  DWORD owner = 0;                    // mutexes: owning thread id, 0 = free
  long recursion = 0;
  DWORD exitCode = STILL_ACTIVE;      // threads
  int priority = THREAD_PRIORITY_NORMAL;
  bool suspended = false;
  // Together with running and waiters, this decides the object's lifetime; see MaybeDelete.
  bool handleOpen = true;             // CloseHandle not yet called
  bool running = false;               // threads: the body has not returned
  DWORD threadId = 0;                 // threads: set once the body starts
  LPTHREAD_START_ROUTINE start = nullptr;
  void* param = nullptr;
  // Pointers to Waiters on the stacks of waiting threads, so each must be removed under the lock
  // before its function returns.
  std::vector<Waiter*> waiters;
};

std::mutex& Guard() {
  static std::mutex* m = new std::mutex;  // never destroyed: threads may outlive statics
  return *m;
}
std::atomic<long> g_objects{0};

// The kernel's thread id, fetched once per thread and then cached, since mutex checks ask for it
// often.
DWORD ThreadId() {
  thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

// The value GetCurrentThread hands out: it names the calling thread and is
// never an object of the table.
const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// Filters out null and the two reserved handle values only; any other value must be the handle of
// a live object.
KObject* Obj(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE || h == kCurrentThreadPseudoHandle) return nullptr;
  return static_cast<KObject*>(h);
}

// Wakes every registered waiter, not just one. Each tests its own condition again under the lock,
// so those that find nothing left go back to sleep.
void WakeAll(KObject* o) {
  for (Waiter* w : o->waiters) w->cv.notify_all();
}

// Called with Guard() held.
bool Ready(KObject* o) {
  switch (o->kind) {
    case Kind::kEvent:
    case Kind::kThread:
      return o->signaled;
    case Kind::kSemaphore:
      return o->count > 0;
    case Kind::kMutex:
      // A mutex is also ready for the thread that already owns it, which makes repeated waits by
      // the owner recursive.
      return o->owner == 0 || o->owner == ThreadId();
  }
  return false;
}

// Called with Guard() held, after Ready(o).
void Consume(KObject* o) {
  switch (o->kind) {
    case Kind::kEvent:
      if (!o->manualReset) o->signaled = false;
      break;
    case Kind::kSemaphore:
      --o->count;
      break;
    case Kind::kMutex:
      o->owner = ThreadId();
      // Each successful wait adds one level, so a thread that waited twice must call ReleaseMutex
      // twice before others can take the mutex.
      ++o->recursion;
      break;
    case Kind::kThread:
      break;
  }
}

void MaybeDelete(KObject* o) {
  // Called with Guard() held. A thread object lives until its body returned
  // and its handle was closed.
  if (o->handleOpen || o->running || !o->waiters.empty()) return;
  delete o;
  --g_objects;
}

// The creating functions fill in the fields without the lock, because no other thread knows the
// object until its handle is returned or its thread is started.
KObject* NewObject(Kind k) {
  ++g_objects;
  return new KObject(k);
}

void* ThreadMain(void* arg) {
  KObject* o = static_cast<KObject*>(arg);
  {
    std::unique_lock<std::mutex> lock(Guard());
    // Wait out CREATE_SUSPENDED.
    o->threadId = ThreadId();
    // The id is published before the suspended wait, so CreateThread can return it even for a
    // thread created suspended.
    WakeAll(o);
    Waiter self;
    // Registering here lets ResumeThread reach this thread through WakeAll. If the thread is not
    // suspended, the wait returns at once.
    o->waiters.push_back(&self);
    self.cv.wait(lock, [&] { return !o->suspended; });
    o->waiters.erase(std::find(o->waiters.begin(), o->waiters.end(), &self));
  }
  DWORD code = o->start(o->param);
  std::lock_guard<std::mutex> lock(Guard());
  // The exit code is set under the same lock as the signal, so a thread whose wait succeeds reads
  // the final code.
  o->exitCode = code;
  o->signaled = true;
  o->running = false;
  WakeAll(o);
  // Frees the object if its handle was closed while the body ran. With waiters still registered it
  // stays, and the last of them frees it.
  MaybeDelete(o);
  return nullptr;
}

}  // namespace

HANDLE CreateEvent(void*, BOOL manualReset, BOOL initialState, const char*) {
  KObject* o = NewObject(Kind::kEvent);
  o->manualReset = manualReset != 0;
  o->signaled = initialState != 0;
  return o;
}

BOOL SetEvent(HANDLE h) {
  KObject* o = Obj(h);
  if (!o || o->kind != Kind::kEvent) return FALSE;
  std::lock_guard<std::mutex> lock(Guard());
  // A manual-reset event stays signaled until ResetEvent. An auto-reset event lets one wait
  // through: the first waiter to get the lock clears it. With nobody waiting, the signal is kept
  // for the next wait.
  o->signaled = true;
  WakeAll(o);
  return TRUE;
}

BOOL ResetEvent(HANDLE h) {
  KObject* o = Obj(h);
  if (!o || o->kind != Kind::kEvent) return FALSE;
  std::lock_guard<std::mutex> lock(Guard());
  o->signaled = false;
  return TRUE;
}

HANDLE CreateMutex(void*, BOOL initialOwner, const char*) {
  KObject* o = NewObject(Kind::kMutex);
  if (initialOwner) {
    o->owner = ThreadId();
    o->recursion = 1;
  }
  return o;
}

BOOL ReleaseMutex(HANDLE h) {
  KObject* o = Obj(h);
  if (!o || o->kind != Kind::kMutex) return FALSE;
  std::lock_guard<std::mutex> lock(Guard());
  // Only the owner may release. A free mutex has owner 0, which matches no thread, so releasing it
  // also fails.
  if (o->owner != ThreadId()) return FALSE;
  if (--o->recursion == 0) {
    o->owner = 0;
    WakeAll(o);
  }
  return TRUE;
}

HANDLE CreateSemaphore(void*, LONG initialCount, LONG maximumCount, const char*) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) return nullptr;
  KObject* o = NewObject(Kind::kSemaphore);
  o->count = initialCount;
  o->maximum = maximumCount;
  return o;
}

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LONG* previous) {
  KObject* o = Obj(h);
  if (!o || o->kind != Kind::kSemaphore || releaseCount <= 0) return FALSE;
  std::lock_guard<std::mutex> lock(Guard());
  // All or nothing: with a count of 2 and a maximum of 3, releasing 2 fails and changes neither
  // the count nor *previous.
  if (o->count + releaseCount > o->maximum) return FALSE;
  if (previous) *previous = o->count;
  o->count += releaseCount;
  WakeAll(o);
  return TRUE;
}

HANDLE CreateThread(void*, size_t stackSize, LPTHREAD_START_ROUTINE start, void* param, DWORD flags,
                    DWORD* threadId) {
  if (!start) return nullptr;
  KObject* o = NewObject(Kind::kThread);
  o->start = start;
  o->param = param;
  o->running = true;
  o->suspended = (flags & CREATE_SUSPENDED) != 0;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Detached because nobody joins these threads; their end is seen by waiting on the handle.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Requests below 64 KiB, including 0, get the default stack size.
  if (stackSize >= 64 * 1024) pthread_attr_setstacksize(&attr, stackSize);
  pthread_t t;
  int rc = pthread_create(&t, &attr, ThreadMain, o);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // The thread never started, so nobody else holds the object and it can be deleted without the
    // lock.
    delete o;
    --g_objects;
    return nullptr;
  }
  if (threadId) {
    // The id is the body's own; wait the moment until it has started.
    std::unique_lock<std::mutex> lock(Guard());
    Waiter self;
    o->waiters.push_back(&self);
    self.cv.wait(lock, [&] { return o->threadId != 0; });
    // Even if the body has already returned, the object still exists here, because its handle is
    // open and not yet known to the caller.
    o->waiters.erase(std::find(o->waiters.begin(), o->waiters.end(), &self));
    *threadId = o->threadId;
  }
  return o;
}

DWORD ResumeThread(HANDLE h) {
  KObject* o = Obj(h);
  if (!o || o->kind != Kind::kThread) return 0xFFFFFFFFu;
  std::lock_guard<std::mutex> lock(Guard());
  // Suspension is a flag, not a count: the result is 1 if the thread was still held back, 0 if
  // not, and a single call is enough to start it.
  DWORD was = o->suspended ? 1 : 0;
  o->suspended = false;
  WakeAll(o);
  return was;
}

BOOL SetThreadPriority(HANDLE h, int priority) {
  // The calling thread may be any thread, not only one made here; the hint
  // has nothing to record for it.
  if (h == kCurrentThreadPseudoHandle) return TRUE;
  KObject* o = Obj(h);
  if (!o || o->kind != Kind::kThread) return FALSE;
  // Only a hint; the scheduler policy is never changed.
  std::lock_guard<std::mutex> lock(Guard());
  o->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE h) {
  KObject* o = Obj(h);
  if (!o || o->kind != Kind::kThread) return THREAD_PRIORITY_NORMAL;
  std::lock_guard<std::mutex> lock(Guard());
  return o->priority;
}

BOOL GetExitCodeThread(HANDLE h, DWORD* exitCode) {
  KObject* o = Obj(h);
  if (!o || o->kind != Kind::kThread || !exitCode) return FALSE;
  // Yields STILL_ACTIVE (259) until the body returns. A body that itself returns 259 looks the
  // same, so wait on the handle to learn whether it has ended.
  std::lock_guard<std::mutex> lock(Guard());
  *exitCode = o->exitCode;
  return TRUE;
}

DWORD GetCurrentThreadId(void) { return ThreadId(); }

HANDLE GetCurrentThread(void) { return kCurrentThreadPseudoHandle; }

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) return WAIT_FAILED;
  KObject* objs[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objs[i] = Obj(handles[i]);
    if (!objs[i]) return WAIT_FAILED;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  std::unique_lock<std::mutex> lock(Guard());
  Waiter self;
  bool registered = false;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (waitAll) {
      bool all = true;
      // Nothing is consumed until all objects are ready in the same pass, so a thread waiting for
      // all does not hold some of them while it sleeps.
      for (DWORD i = 0; i < count && all; ++i) all = Ready(objs[i]);
      if (all) {
        for (DWORD i = 0; i < count; ++i) Consume(objs[i]);
        result = WAIT_OBJECT_0;
        break;
      }
    } else {
      bool done = false;
      for (DWORD i = 0; i < count; ++i) {
        // The lowest ready index wins and only that object is consumed: if objects 1 and 2 are
        // both ready, the result is WAIT_OBJECT_0 + 1 and object 2 keeps its signal.
        if (Ready(objs[i])) {
          Consume(objs[i]);
          result = WAIT_OBJECT_0 + i;
          done = true;
          break;
        }
      }
      if (done) break;
    }
    // Reached after a failed test, either for a pure poll or for the last look after a time-out,
    // and leaves result at WAIT_TIMEOUT.
    if (ms == 0) break;
    // Registers once, under the lock held since the test above, so no signal can slip in between
    // testing and sleeping.
    if (!registered) {
      for (DWORD i = 0; i < count; ++i) objs[i]->waiters.push_back(&self);
      registered = true;
    }
    if (ms == INFINITE) {
      self.cv.wait(lock);
    } else if (self.cv.wait_until(lock, deadline) == std::cv_status::timeout) {
      // One last look: a signal may have come with the time-out.
      ms = 0;
    }
  }
  if (registered) {
    for (DWORD i = 0; i < count; ++i) {
      auto& w = objs[i]->waiters;
      auto it = std::find(w.begin(), w.end(), &self);
      if (it != w.end()) w.erase(it);
    }
    // A handle closed during the wait left its object alive for this waiter, so the object may
    // have to be freed now.
    for (DWORD i = 0; i < count; ++i) MaybeDelete(objs[i]);
  }
  return result;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return WaitForMultipleObjects(1, &h, FALSE, ms); }

BOOL CloseHandle(HANDLE h) {
  KObject* o = Obj(h);
  if (!o) return FALSE;
  std::lock_guard<std::mutex> lock(Guard());
  // Refuses a second close while the object is still alive, for example a thread whose body is
  // running.
  if (!o->handleOpen) return FALSE;
  o->handleOpen = false;
  MaybeDelete(o);
  return TRUE;
}

void Sleep(DWORD ms) {
  if (ms == 0) {
    sched_yield();
    return;
  }
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // When a signal handler interrupts the sleep, nanosleep writes the remaining time back into ts,
  // so the loop sleeps only for the rest. 1500 ms starts as 1 s and 500,000,000 ns.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

long DvrKernelObjectCount(void) { return g_objects.load(); }

void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  // Recursive, so the owning thread may enter again, as nested DvrLock guards do; each entry needs
  // its own leave.
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &a);
  pthread_mutexattr_destroy(&a);
}

void DeleteCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_destroy(&cs->mutex); }
void EnterCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_lock(&cs->mutex); }
// Returns at once. It also succeeds when the calling thread already owns the section, adding one
// more level to leave.
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) { return pthread_mutex_trylock(&cs->mutex) == 0; }
void LeaveCriticalSection(CRITICAL_SECTION* cs) { pthread_mutex_unlock(&cs->mutex); }
