// The window table: registered windows, their rectangles and visibility, and
// posted messages delivered on one message thread per process.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_set>

#include "platform/clock.h"
#include "platform/window.h"

// Keeps registered windows in one process-wide table and carries posted messages to them by one of
// two routes. PostMessage puts a message for a window with a sink on the shared pending queue,
// which the message thread empties by calling the sink; a window without one gets it in its own
// queue, for DvrGetMessage to take. One mutex guards the table and the windows' fields, and sinks
// run with it released. A handle is the window's address, looked up in the set before it is
// dereferenced.
struct DvrWindow {
  std::string className;
  std::string title;
  RECT rect{};
  bool visible = false;
  DvrWindowSink sink = nullptr;
  void* user = nullptr;
  DvrFrameSink frame_sink = nullptr;
  void* frame_user = nullptr;
  std::deque<MSG> queue;     // windows without a sink: taken by DvrGetMessage
  uint64_t posted = 0;       // messages posted to a sink
  uint64_t delivered = 0;    // ... and delivered
};

namespace {

struct Table {
  std::mutex m;
  // Threads wait here on different predicates (pending posts, one window's queue, a delivery
  // count), so wakers use notify_all; notify_one could wake a thread whose predicate is still
  // false.
  std::condition_variable cv;       // new message, delivery done
  std::unordered_set<DvrWindow*> windows;
  std::deque<MSG> pending;          // posts to windows with a sink
  bool threadStarted = false;
};

// The table is not freed, because the detached message thread may still be waiting on its mutex
// and condition while the process exits.
Table& T() {
  static Table* t = new Table;
  return *t;
}

// The caller must hold t.m. The handle is only compared, not dereferenced, so a destroyed window's
// handle can be passed.
bool Alive(Table& t, HWND h) { return h && t.windows.count(h) != 0; }

void DeliveryLoop() {
  Table& t = T();
  std::unique_lock<std::mutex> lock(t.m);
  for (;;) {
    t.cv.wait(lock, [&] { return !t.pending.empty(); });
    MSG msg = t.pending.front();
    t.pending.pop_front();
    // Messages still pending when their window was destroyed are dropped here.
    if (!Alive(t, msg.hwnd)) continue;
    DvrWindow* w = msg.hwnd;
    // Sink and user are copied under the lock, since the window may be deleted while the sink
    // runs.
    DvrWindowSink sink = w->sink;
    void* user = w->user;
    lock.unlock();
    if (sink) sink(msg.hwnd, msg.message, msg.wParam, msg.lParam, user);
    lock.lock();
    // Counted after the sink returns, so DvrFlushMessages also waits for the call in progress. The
    // second Alive check is needed because the sink itself may have destroyed the window.
    if (Alive(t, msg.hwnd)) ++w->delivered;
    t.cv.notify_all();
  }
}

}  // namespace

HWND DvrCreateWindow(const char* className, const char* title, const RECT* rect, BOOL visible, DvrWindowSink sink,
                     void* user) {
  auto* w = new DvrWindow;
  w->className = className ? className : "";
  w->title = title ? title : "";
  if (rect) w->rect = *rect;
  w->visible = visible != 0;
  w->sink = sink;
  w->user = user;
  Table& t = T();
  std::lock_guard<std::mutex> lock(t.m);
  t.windows.insert(w);
  // The thread starts with the first window that has a sink; windows without one do not need it.
  if (sink && !t.threadStarted) {
    t.threadStarted = true;
    std::thread(DeliveryLoop).detach();
  }
  return w;
}

BOOL DestroyWindow(HWND h) {
  Table& t = T();
  std::unique_lock<std::mutex> lock(t.m);
  if (!Alive(t, h)) return FALSE;
  t.windows.erase(h);
  // A message being delivered right now still holds the pointer's sink and
  // user value, never the window itself, so the window can go.
  delete h;
  t.cv.notify_all();
  return TRUE;
}

BOOL IsWindow(HWND h) {
  Table& t = T();
  std::lock_guard<std::mutex> lock(t.m);
  return Alive(t, h);
}

BOOL IsWindowVisible(HWND h) {
  Table& t = T();
  std::lock_guard<std::mutex> lock(t.m);
  return Alive(t, h) && h->visible;
}

BOOL ShowWindow(HWND h, int show) {
  Table& t = T();
  std::lock_guard<std::mutex> lock(t.m);
  if (!Alive(t, h)) return FALSE;
  BOOL was = h->visible;
  h->visible = show != 0;
  return was;
}

BOOL GetWindowRect(HWND h, RECT* r) {
  Table& t = T();
  std::lock_guard<std::mutex> lock(t.m);
  if (!Alive(t, h) || !r) return FALSE;
  *r = h->rect;
  return TRUE;
}

BOOL GetClientRect(HWND h, RECT* r) {
  Table& t = T();
  std::lock_guard<std::mutex> lock(t.m);
  if (!Alive(t, h) || !r) return FALSE;
  *r = RECT{0, 0, h->rect.right - h->rect.left, h->rect.bottom - h->rect.top};
  return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int width, int height, BOOL) {
  Table& t = T();
  std::lock_guard<std::mutex> lock(t.m);
  if (!Alive(t, h)) return FALSE;
  // Stored as edges: x 10, y 20, width 300, height 200 gives {10, 20, 310, 220}, from which
  // GetClientRect derives {0, 0, 300, 200}.
  h->rect = RECT{x, y, x + width, y + height};
  return TRUE;
}

HWND FindWindow(const char* className, const char* title) {
  Table& t = T();
  std::lock_guard<std::mutex> lock(t.m);
  // A null class name or title matches any window. The set has no order, so which of several
  // matches is returned is unspecified.
  for (DvrWindow* w : t.windows) {
    if (className && w->className != className) continue;
    if (title && w->title != title) continue;
    return w;
  }
  return nullptr;
}

BOOL PostMessage(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  Table& t = T();
  std::lock_guard<std::mutex> lock(t.m);
  if (!Alive(t, h)) return FALSE;
  MSG msg{h, message, wParam, lParam, GetTickCount()};
  if (h->sink) {
    ++h->posted;
    t.pending.push_back(msg);
  } else {
    h->queue.push_back(msg);
  }
  t.cv.notify_all();
  return TRUE;
}

BOOL DvrGetMessage(HWND h, MSG* out, DWORD ms) {
  Table& t = T();
  std::unique_lock<std::mutex> lock(t.m);
  // A destroyed window also ends the wait, and the Alive check after it turns that into FALSE, the
  // same result as a timeout.
  auto ready = [&] { return !Alive(t, h) || !h->queue.empty(); };
  if (ms == 0xFFFFFFFFu) {
    t.cv.wait(lock, ready);
  } else if (!t.cv.wait_for(lock, std::chrono::milliseconds(ms), ready)) {
    return FALSE;
  }
  if (!Alive(t, h)) return FALSE;
  // With a null out the message is still removed from the queue.
  if (out) *out = h->queue.front();
  h->queue.pop_front();
  return TRUE;
}

void DvrFlushMessages(HWND h) {
  Table& t = T();
  std::unique_lock<std::mutex> lock(t.m);
  if (!Alive(t, h)) return;
  // Later posts do not prolong the wait: with 5 posted and 3 delivered it ends at 5, even if a
  // sixth arrives meanwhile. A sink must not flush its own window, as its message is counted only
  // after it returns.
  uint64_t target = h->posted;
  t.cv.wait(lock, [&] { return !Alive(t, h) || h->delivered >= target; });
}

BOOL DvrSetWindowFrameSink(HWND h, DvrFrameSink sink, void* user) {
  Table& t = T();
  std::lock_guard<std::mutex> lock(t.m);
  if (!Alive(t, h)) return FALSE;
  h->frame_sink = sink;
  h->frame_user = sink ? user : nullptr;
  return TRUE;
}

BOOL DvrShowWindowFrame(HWND h, const void* pixels, int width, int height, int stride) {
  // A row needs four bytes per pixel, so width 640 needs a stride of at least 2560. The 64-bit
  // product cannot overflow for a large width.
  if (!pixels || width <= 0 || height <= 0 || int64_t(stride) < int64_t(width) * 4) return FALSE;
  DvrFrameSink sink;
  void* user;
  {
    Table& t = T();
    std::lock_guard<std::mutex> lock(t.m);
    if (!Alive(t, h) || !h->frame_sink) return FALSE;
    sink = h->frame_sink;
    user = h->frame_user;
  }
  // Called without the table's lock, like a message sink, so the panel may
  // use any window call from inside it.
  sink(h, pixels, width, height, stride, user);
  return TRUE;
}
