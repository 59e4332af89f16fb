// A sub-device: the video part or the audio part of a chip, as the
// sub-device exports hand it out.
#pragma once

#include <cstdint>

#include "Corvak.h"

namespace corvak {

class SourceBase;

// Capability bit of a sub-device that can deliver the second (field-2) stream.
constexpr uint32_t kCapField2 = 0x01;
constexpr uint32_t kSaa713xSubDeviceCaps = 0x81;

struct SubDevice {
  SourceBase* source = nullptr;  // built on it by the first ZrGetChannelCount
  uint32_t capabilities = 0;
  SubDeviceInfo info{};
};

}  // namespace corvak
