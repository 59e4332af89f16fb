// The Vantorcore calls the wrapper makes, as a table of entry points. The
// library binds it to the linked core; the wrapper's tests bind a recording
// stand-in, so the order and the values of every call can be checked.
#pragma once

#include "mp4_client.h"

namespace vantor {

struct CoreCalls {
  BOOL(__stdcall* startup)(UINT message, HWND window);
  BOOL(__stdcall* cleanup)();
  BOOL(__stdcall* set_net_port)(WORD port, WORD port2);
  BOOL(__stdcall* set_wait)(DWORD a, DWORD b);
  BOOL(__stdcall* set_show_mode)(DWORD a, DWORD b);
  LONG(__stdcall* start)(const char* address, BYTE channel, BYTE connect_type, LONG user_check, HWND window,
                         const char* user, const char* password);
  LONG(__stdcall* start_ex)(HWND window, const CoreStartBlock* start, const CoreUserBlock* user);
  BOOL(__stdcall* set_buffer_num)(LONG handle, DWORD count);
  BOOL(__stdcall* set_play_delay)(LONG handle, DWORD frames);
  BOOL(__stdcall* set_cap_pic_callback)(LONG handle, ZrCapPicCallback callback);
  BOOL(__stdcall* save_pic_file)(char* picture, LONG size, LONG width, LONG height, LONG type, const char* path);
  BOOL(__stdcall* stop)(LONG handle);
  LONG(__stdcall* get_state)(LONG handle);
  BOOL(__stdcall* audio_start)(LONG handle);
  BOOL(__stdcall* audio_stop)();
  BOOL(__stdcall* audio_volume)(DWORD volume);
  BOOL(__stdcall* start_capture_file)(LONG handle, const char* path);
  BOOL(__stdcall* stop_capture)(LONG handle);
};

// The linked Vantorcore.
const CoreCalls& LinkedCore();

}  // namespace vantor
