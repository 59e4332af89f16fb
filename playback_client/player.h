// The player as the form sees it: one call per player export the form uses.
// The program forwards these to Ravelo (ravelo_player.cpp); tests put a
// recording fake in its place.
#pragma once

#include <string>

#include "platform/gdi.h"
#include "platform/types.h"

namespace lumora {

inline constexpr int kPorts = 16;

using DrawCallback = void(CALLBACK*)(LONG port, HDC dc, void* user);

class Player {
 public:
  virtual ~Player() = default;
  virtual bool Init() = 0;
  virtual bool Free() = 0;
  virtual bool SetFileEndMsg(int port, HWND window, UINT message) = 0;
  virtual bool OpenFile(int port, const std::string& path) = 0;
  virtual bool CloseFile(int port) = 0;
  virtual bool Play(int port, HWND window) = 0;
  virtual bool Stop(int port) = 0;
  virtual bool RefreshPlay(int port) = 0;
  virtual bool Pause(int port, bool pause) = 0;
  virtual bool PlaySound(int port) = 0;
  virtual bool StopSound() = 0;
  virtual bool SetPicQuality(int port, int quality) = 0;
  virtual bool ThrowBFrameNum(int port, int count) = 0;
  virtual int GetCPUUsage() = 0;
  virtual bool RegisterDrawFun(int port, DrawCallback callback, void* user) = 0;
};

}  // namespace lumora
