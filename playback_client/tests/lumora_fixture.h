// Shared pieces of the playback client's tests: the offscreen application,
// recording fakes of the player and the TCP client, a form on a 1024 x 768
// screen in a fresh program folder, record files in the record store and
// screenshots into the build folder.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main_form.h"
#include "player.h"
#include "tcp_client.h"
#include "testkit.h"

namespace lumora::test {

QApplication* App();
bool SpinUntil(const std::function<bool()>& done, int ms = 20000);
QString SaveScreenshot(QWidget* widget, const char* name);

// Records each call as text, e.g. "SetPicQuality(15,0)".
class FakePlayer : public Player {
 public:
  bool Init() override { return Note("Init()"); }
  bool Free() override { return Note("Free()"); }
  bool SetFileEndMsg(int port, HWND, UINT message) override { return Note(Call("SetFileEndMsg", port, int(message))); }
  bool OpenFile(int port, const std::string& path) override { return Note(Call("OpenFile", port) + ":" + path); }
  bool CloseFile(int port) override { return Note(Call("CloseFile", port)); }
  bool Play(int port, HWND) override { return Note(Call("Play", port)); }
  bool Stop(int port) override { return Note(Call("Stop", port)); }
  bool RefreshPlay(int port) override { return Note(Call("RefreshPlay", port)); }
  bool Pause(int port, bool pause) override { return Note(Call("Pause", port, pause ? 1 : 0)); }
  bool PlaySound(int port) override { return Note(Call("PlaySound", port)); }
  bool StopSound() override { return Note("StopSound()"); }
  bool SetPicQuality(int port, int quality) override { return Note(Call("SetPicQuality", port, quality)); }
  bool ThrowBFrameNum(int port, int count) override { return Note(Call("ThrowBFrameNum", port, count)); }
  int GetCPUUsage() override;
  bool RegisterDrawFun(int port, DrawCallback callback, void*) override {
    return Note(Call("RegisterDrawFun", port, callback ? 1 : 0));
  }

  void ScriptLoads(std::vector<int> loads);
  std::vector<std::string> Calls();
  // The calls whose text starts with one of the prefixes.
  std::vector<std::string> Calls(const std::vector<std::string>& prefixes);
  void Clear();

 private:
  static std::string Call(const char* name, int a);
  static std::string Call(const char* name, int a, int b);
  bool Note(const std::string& call);

  std::mutex lock_;
  std::vector<std::string> calls_;
  std::deque<int> loads_;
};

class FakeTcpClient : public TcpClient {
 public:
  void SetReceiveCallback(TcpClientReceiveCallback) override { ++callbacks_set; }
  void SetCustomReceiveCallback(TcpClientCustomReceiveCallback) override { ++callbacks_set; }
  DWORD Connect(const ConnectParams&) override { return 0; }
  int SendBuf(DWORD, const void*, int) override { return 0; }
  void Disconnect(DWORD) override {}
  DWORD GetRemoteFile(const RemoteFileParams&) override { return 0; }
  bool StopGetRemoteFile(DWORD) override { return false; }
  int callbacks_set = 0;
};

// A fresh program folder (its drive C is the folder itself) and a user
// runtime folder for the window sockets.
class ClientTest : public testing::Test {
 protected:
  ClientTest();
  ~ClientTest() override;
  // Writes a file of the program folder (Windows-style relative path).
  void WriteHomeFile(const std::string& relative, const std::string& text);
  // A form on a 1024 x 768 screen over the fakes; shown unless told not to.
  TMainForm* MakeForm(bool show = true, const std::string& language_override = "");
  // An empty file "C:\VideoFiles\<day>\NN\<name>" whose last write is `end_secs`
  // seconds after midnight of `day`.
  std::string MakeRecordFile(const QDate& day, int channel, const std::string& name, int end_secs,
                             uint64_t size = 0);

  dvr::testkit::TempHome home_;
  dvr::testkit::TempDir runtime_;
  QByteArray old_runtime_;
  FakePlayer player_;
  FakeTcpClient tcp_;
  std::unique_ptr<TMainForm> form_;
};

}  // namespace lumora::test
