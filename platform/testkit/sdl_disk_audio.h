// SDL's disk audio driver for tests: what a program plays goes to a file, a
// short buffer at a time, so played bytes can be compared with written ones.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace dvr::testkit {

// Call before the output is opened.
inline void UseSdlDiskAudio(const std::string& file) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "1", 1);
}

// The bytes of what was played without the silence the device put between
// and around them.
inline std::vector<uint8_t> PlayedSound(const std::string& played, uint8_t silence) {
  std::vector<uint8_t> sound;
  for (char c : played)
    if (uint8_t(c) != silence) sound.push_back(uint8_t(c));
  return sound;
}

}  // namespace dvr::testkit
