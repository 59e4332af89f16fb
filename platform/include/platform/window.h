// Window handles without a window system. A host registers a window (class,
// title, rectangle, visibility and a message sink); libraries keep the HWND,
// read its rectangle and post messages to it. Posted messages are delivered
// in order, one at a time, on the process's message thread, or taken by the
// host with DvrGetMessage when the window has no sink.
//
// FindWindow and PostMessage take window classes and handles only, so the
// same calls can later reach a window of another process (through a local
// socket per window class in the user's runtime folder) without changing any
// caller. Today they see the windows of this process.
#pragma once

#include "platform/kernel_api.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
} MSG;

#define WM_USER 0x0400u
#define WM_CLOSE 0x0010u

typedef void(WINAPI* DvrWindowSink)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, void* user);

DVR_KERNEL_API HWND DvrCreateWindow(const char* className, const char* title, const RECT* rect, BOOL visible,
                                    DvrWindowSink sink, void* user);
DVR_KERNEL_API BOOL DestroyWindow(HWND hwnd);
DVR_KERNEL_API BOOL IsWindow(HWND hwnd);
DVR_KERNEL_API BOOL IsWindowVisible(HWND hwnd);
DVR_KERNEL_API BOOL ShowWindow(HWND hwnd, int show);
DVR_KERNEL_API BOOL GetWindowRect(HWND hwnd, RECT* rect);
DVR_KERNEL_API BOOL GetClientRect(HWND hwnd, RECT* rect);
DVR_KERNEL_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
DVR_KERNEL_API HWND FindWindow(const char* className, const char* title);
DVR_KERNEL_API BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Takes the next posted message of a window without sink; FALSE on time-out.
DVR_KERNEL_API BOOL DvrGetMessage(HWND hwnd, MSG* out, DWORD milliseconds);
// Waits until every message posted so far to this window has been delivered.
DVR_KERNEL_API void DvrFlushMessages(HWND hwnd);

// Pictures shown in a window. A host that draws a window's content (a video
// panel, also offscreen) registers a frame sink; a library that shows
// pictures hands each one to DvrShowWindowFrame, which calls the sink on the
// caller's thread. Pixels are 0x00RRGGBB words, rows top-down, `stride`
// bytes apart; they are valid only during the call. A NULL sink removes it.
typedef void(WINAPI* DvrFrameSink)(HWND hwnd, const void* pixels, int width, int height, int stride,
                                   void* user);
DVR_KERNEL_API BOOL DvrSetWindowFrameSink(HWND hwnd, DvrFrameSink sink, void* user);
// FALSE when the window is gone or has no frame sink (the picture is dropped).
DVR_KERNEL_API BOOL DvrShowWindowFrame(HWND hwnd, const void* pixels, int width, int height, int stride);

#ifdef __cplusplus
}
#endif
