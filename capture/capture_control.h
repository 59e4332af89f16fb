// Capture control of one channel: the capture size and rate, capture start
// and stop in both stream modes, and the snapshot requests.
#pragma once

#include <cstdint>

#include "device_manager.h"

namespace grabon {

constexpr uint32_t kSnapshotWaitMs = 5000;

int SetVideoCaptureSizeFps(DeviceManager& m, int channel, int width, int height, int rate, int standard);
int StartVideoCapture(DeviceManager& m, int channel);
int StopVideoCapture(DeviceManager& m, int channel);
int SaveToBmpFile(DeviceManager& m, int channel, const char* path);
int SaveToBmpMem(DeviceManager& m, int channel, uint8_t* buffer, int* width, int* height);

}  // namespace grabon
