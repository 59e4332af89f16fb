// Each call goes to the Ravelo export of the same name; non-zero is ok.
#include "ravelo_player.h"

#include "Ravelo.h"

namespace lumora {
namespace {

// Implements Player by passing each call straight to the Ravelo library. It holds no data of its
// own, so port numbers, order of calls and open files are the caller's concern, and a failure
// comes back as false without further detail. Callers reach it only through MakeRaveloPlayer and
// the Player interface.
class RaveloPlayer final : public Player {
 public:
  bool Init() override { return Jx_PlayM4_Init(); }
  bool Free() override { return Jx_PlayM4_Free(); }
  bool SetFileEndMsg(int port, HWND window, UINT message) override {
    return Jx_PlayM4_SetFileEndMsg(port, window, message);
  }
  bool OpenFile(int port, const std::string& path) override { return Jx_PlayM4_OpenFile(port, path.c_str()); }
  bool CloseFile(int port) override { return Jx_PlayM4_CloseFile(port); }
  bool Play(int port, HWND window) override { return Jx_PlayM4_Play(port, window); }
  bool Stop(int port) override { return Jx_PlayM4_Stop(port); }
  bool RefreshPlay(int port) override { return Jx_PlayM4_RefreshPlay(port); }
  bool Pause(int port, bool pause) override { return Jx_PlayM4_Pause(port, pause ? 1 : 0); }
  bool PlaySound(int port) override { return Jx_PlayM4_PlaySound(port); }
  bool StopSound() override { return Jx_PlayM4_StopSound(); }
  bool SetPicQuality(int port, int quality) override { return Jx_PlayM4_SetPicQuality(port, quality); }
  bool ThrowBFrameNum(int port, int count) override { return Jx_PlayM4_ThrowBFrameNum(port, DWORD(count)); }
  // Not a success flag but the load figure itself, which QualityWalk compares with its limits of
  // 90 and 80.
  int GetCPUUsage() override { return Jx_PlayM4_GetCPUUsage(); }
  bool RegisterDrawFun(int port, DrawCallback callback, void* user) override {
    return Jx_PlayM4_RigisterDrawFun(port, callback, user);
  }
};

}  // namespace

// The caller owns the player. Destroying it does not call Free, so that must be done before.
std::unique_ptr<Player> MakeRaveloPlayer() { return std::make_unique<RaveloPlayer>(); }

}  // namespace lumora
