// The Jx_ calls that reach the core.
#include "live_view_adapter.h"

#include <iterator>

#include "platform/message_box.h"
#include "start_blocks.h"

namespace vantor {

namespace {

// Checks the device type, and the handle or record where a call takes one, then passes the call to
// the core through the injected table. A plain start makes the process-wide settings first; both
// kinds of start end in the same follow-up, which registers the picture handler for the new
// handle. CapPicFile only stores a handle and a path, and the next picture for that handle takes
// the request and saves the file.
constexpr WORD kSecondPort = 6050;
constexpr DWORD kWaitA = 2000;
constexpr DWORD kWaitB = 20;

struct StateEntry {
  LONG core;
  int viewer;
};
// Not one to one and not in order: core states 1 and 2 both become 1, while 6 becomes 5 and 7
// becomes 4. Core state 4 has no entry, so it maps to -1.
constexpr StateEntry kStateMap[] = {{1, 1}, {2, 1}, {3, 2}, {5, 3}, {7, 4}, {6, 5}, {8, 6}};

constexpr const char* kSaveFailedText = "CapPicFile faile!";

}  // namespace

int MapCoreState(LONG core_state) {
  for (const StateEntry& e : kStateMap)
    if (e.core == core_state) return e.viewer;
  return -1;
}

int LiveViewAdapter::Init(UINT message, HWND window) {
  if (!core_.startup(message, window)) return 0;
  init_message_ = message;
  init_window_ = window;
  return 1;
}

int LiveViewAdapter::Cleanup() { return core_.cleanup() ? 1 : 0; }

// Needs a handle from a successful start. The results are ignored, so a failure here does not
// change what the start returns.
void LiveViewAdapter::FollowUp(LONG handle) {
  core_.set_buffer_num(handle, 0);
  core_.set_play_delay(handle, 0);
  core_.set_cap_pic_callback(handle, handler_);
}

LONG LiveViewAdapter::Start(const ClientStartInfo* info, int device_type) {
  if (!info || !Served(device_type)) return -1;
  // The core's process-wide settings, made before every start.
  core_.set_net_port(info->port, kSecondPort);
  core_.set_wait(kWaitA, kWaitB);
  core_.set_show_mode(0, 0);
  const LONG handle = core_.start(info->serverAddress, info->channel, info->connectType, info->userCheck,
                                  info->showWindow, info->user, info->password);
  if (handle != -1) FollowUp(handle);
  return handle;
}

LONG LiveViewAdapter::StartEx(const ClientStartInfoEx* info, const ClientUserInfo* user, int device_type) {
  if (!info || !user || !Served(device_type)) return -1;
  // Both blocks are locals, so the pointers given to the core are valid only until this method
  // returns.
  const CoreStartBlock start = BuildStartBlock(*info);
  const CoreUserBlock user_block = BuildUserBlock(*user);
  const LONG handle = core_.start_ex(info->showWindow, &start, &user_block);
  if (handle != -1) FollowUp(handle);
  return handle;
}

BOOL LiveViewAdapter::Stop(LONG handle, int device_type) {
  if (handle == -1 || !Served(device_type)) return 0;
  return core_.stop(handle);
}

int LiveViewAdapter::GetState(LONG handle, int device_type) {
  if (handle == -1 || !Served(device_type)) return -1;
  // An unknown core state gives -1, the same answer as a refused handle or device type.
  return MapCoreState(core_.get_state(handle));
}

int LiveViewAdapter::CapPicFile(LONG handle, const char* path, int device_type) {
  if (handle == -1 || !Served(device_type)) return 0;
  std::lock_guard<std::mutex> guard(snapshot_lock_);
  // Overwrites a request still waiting, so only the latest one can be saved.
  pending_handle_ = handle;
  // Copies the text, so the caller's buffer may go away before the picture arrives.
  pending_path_ = path ? path : "";
  return 1;
}

BOOL LiveViewAdapter::AudioStart(LONG handle, int device_type) {
  if (handle == -1 || !Served(device_type)) return 0;
  return core_.audio_start(handle);
}

BOOL LiveViewAdapter::AudioStop(int device_type) {
  if (!Served(device_type)) return 0;
  return core_.audio_stop();
}

BOOL LiveViewAdapter::AudioVolumeSet(DWORD volume, int device_type) {
  if (!Served(device_type)) return 0;
  return core_.audio_volume(volume);
}

BOOL LiveViewAdapter::StartCaptureFile(LONG handle, const char* path, int device_type) {
  if (handle == -1 || !Served(device_type)) return 0;
  return core_.start_capture_file(handle, path ? path : "");
}

BOOL LiveViewAdapter::StopCapture(LONG handle, int device_type) {
  if (handle == -1 || !Served(device_type)) return 0;
  return core_.stop_capture(handle);
}

void LiveViewAdapter::OnPictureCaptured(LONG handle, char* picture, LONG size, LONG width, LONG height, LONG,
                                        LONG type, LONG) {
  std::string path;
  {
    // Taken and cleared in one step: a request arriving meanwhile is the
    // next one, never half of this one.
    std::lock_guard<std::mutex> guard(snapshot_lock_);
    // A picture of another stream leaves the request waiting for its own.
    if (pending_handle_ == -1 || handle != pending_handle_) return;
    path.swap(pending_path_);
    pending_handle_ = -1;
  }
  // The request is already cleared, so a failed save is reported but not retried.
  if (!core_.save_pic_file(picture, size, width, height, type, path.c_str()))
    MessageBox(nullptr, kSaveFailedText, "Vantor", MB_OK);
}

}  // namespace vantor
