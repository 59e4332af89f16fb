// Non-blocking message boxes: the text goes to stderr and to the test hook.

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/message_box.h"

namespace {
// Counts each message box, prints it unless quiet, passes it to the registered hook and returns an
// answer at once. The mutex keeps the hook and its user pointer together as a pair; the quiet flag
// and the counter are separate atomics.
std::mutex g_mutex;
DvrMessageBoxHook g_hook = nullptr;
void* g_user = nullptr;
std::atomic<bool> g_quiet{false};
std::atomic<long> g_count{0};
}  // namespace

int MessageBox(HWND, const char* text, const char* caption, UINT type) {
  ++g_count;
  if (!g_quiet.load()) {
    std::fprintf(stderr, "[message box] %s: %s\n", caption ? caption : "", text ? text : "");
  }
  DvrMessageBoxHook hook;
  void* user;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    hook = g_hook;
    user = g_user;
  }
  // Called outside the lock, so a hook may itself replace the hook or show another box without
  // deadlocking.
  if (hook) hook(text ? text : "", caption ? caption : "", type, user);
  // The low four bits select the button set; the icon bits above them do not affect the answer.
  if ((type & 0xF) == MB_YESNO) return IDYES;
  return IDOK;
}

void DvrSetMessageBoxHook(DvrMessageBoxHook hook, void* user) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_hook = hook;
  g_user = user;
}

void DvrMessageBoxQuiet(BOOL quiet) { g_quiet.store(quiet != 0); }

long DvrMessageBoxCount(void) { return g_count.load(); }
