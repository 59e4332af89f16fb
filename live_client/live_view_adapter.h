// The wrapper's process-wide state and the Jx_ calls that reach the core:
// the device-type filter, the fixed settings before every start, the state
// map and the one pending snapshot request.
//
// The pending request (handle and path) is written by the viewer's threads
// and taken by the picture handler on the core's thread; it is taken and
// cleared under one lock, and the picture is saved outside it.
#pragma once

#include <mutex>
#include <string>

#include "Vantor.h"
#include "core_calls.h"

namespace vantor {

// Only device type 2 is served: the low 16 bits of the argument.
inline bool Served(int device_type) { return (device_type & 0xFFFF) == VANTOR_DEVICE_TYPE; }

// Core state -> the viewer's state; -1 for states outside the table.
int MapCoreState(LONG core_state);

class LiveViewAdapter {
 public:
  // `handler` is the picture callback given to the core; it must lead to
  // this adapter's OnPictureCaptured.
  LiveViewAdapter(const CoreCalls& core, ZrCapPicCallback handler) : core_(core), handler_(handler) {}

  int Init(UINT message, HWND window);
  int Cleanup();
  LONG Start(const ClientStartInfo* info, int device_type);
  LONG StartEx(const ClientStartInfoEx* info, const ClientUserInfo* user, int device_type);
  BOOL Stop(LONG handle, int device_type);
  int GetState(LONG handle, int device_type);
  int CapPicFile(LONG handle, const char* path, int device_type);
  BOOL AudioStart(LONG handle, int device_type);
  BOOL AudioStop(int device_type);
  BOOL AudioVolumeSet(DWORD volume, int device_type);
  BOOL StartCaptureFile(LONG handle, const char* path, int device_type);
  BOOL StopCapture(LONG handle, int device_type);

  // The core's picture callback.
  void OnPictureCaptured(LONG handle, char* picture, LONG size, LONG width, LONG height, LONG stamp, LONG type,
                         LONG received);

 private:
  void FollowUp(LONG handle);

  const CoreCalls& core_;
  const ZrCapPicCallback handler_;

  std::mutex snapshot_lock_;
  LONG pending_handle_ = -1;
  std::string pending_path_;

  // Kept from Jx_ClientInit, not used otherwise.
  UINT init_message_ = 0;
  HWND init_window_ = nullptr;
};

}  // namespace vantor
