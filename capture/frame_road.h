// The frame road: every frame and audio block that the board delivers, on
// the board's callback thread. Frames are copied (Y41P expanded) into the
// channel's buffer, picked for capture by the channel's rate (single-stream
// mode) or taken as they come (field-2 mode), resized to the capture size,
// handed to the host's capture callback, used for pending snapshots and
// passed to the preview.
#pragma once

#include <cstdint>

#include "device_manager.h"
#include "platform/types.h"

namespace grabon {

// The board's stream callbacks; user is the DeviceManager.
int __stdcall OnVideoStream(int channel_id, void* data, int width, int height, int stream, void* user,
                            DWORD time_low, DWORD time_high);
int __stdcall OnField2VideoStream(int channel_id, void* data, int width, int height, int stream, void* user,
                                  DWORD time_low, DWORD time_high);
int __stdcall OnAudioStream(int channel_id, void* data, int length, void* user, DWORD time_low, DWORD time_high);

// Registers the board callbacks (the variant of the manager's mode) with the
// manager as user value, and lets calls for it through.
void OpenRoad(DeviceManager* manager);
// Unregisters the board callbacks and returns once no call into the
// manager runs any more; later calls for it are turned away.
void CloseRoad();

}  // namespace grabon
