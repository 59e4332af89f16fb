// Buffer type 3: two full-size (0xD8000-byte) driver-allocated frame
// buffers that the first video source set up creates, and that one channel
// at a time (the holder recorded by the height parameter) borrows for
// two-field capture.
#pragma once

#include <mutex>

namespace corvak {

class Saa713xDevice;
struct FrameBuffer;

constexpr unsigned kSharedBufferBytes = 0xD8000;

struct SharedPair {
  Saa713xDevice* device = nullptr;
  FrameBuffer* buffers[2] = {};
  bool held = false;
  std::mutex lock;
};

bool SharedPairExists();
// 1 when both buffers were had.
int CreateSharedPair(Saa713xDevice* device);
// Gives the memory back when the pair belongs to device.
void ReleaseSharedPair(Saa713xDevice* device);
// The pair when it belongs to device, else null.
SharedPair* SharedPairOf(Saa713xDevice* device);

}  // namespace corvak
