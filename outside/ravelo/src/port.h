// One player port: an open record file or stream, the worker thread that
// decodes and shows it, the background frame index, and the port's settings
// (callbacks, colour, quality) that outlive each opening.
//
// Every method may be called from any thread, also from inside the port's
// own callbacks. Callbacks are never called with the port's lock held.
// Seek and step calls on a file wait until the picture is shown, except on
// Ravelo's own threads (inside a callback), where they are queued and return
// at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "Ravelo.h"
#include "colour.h"

namespace ravelo {

// Speed steps run from 1/16x to 16x.
constexpr int kMaxSpeedStep = 4;
// The stream input holds this much fed data; a few seconds of a record
// stream.
constexpr size_t kSourceBufferBytes = 256 * 1024;
// The head of an AVI stream: the RIFF header and the start of its header
// list. Within the client's 4096-byte head buffer.
constexpr DWORD kAviHeadLength = 2048;

class Port {
 public:
  explicit Port(LONG number) : number_(number) {}
  ~Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  bool SetFileEndMessage(HWND window, UINT message);
  bool SetFileRefCallback(RaveloFileRefCallBack callback, void* user);
  bool SetDrawCallback(RaveloDrawCallBack callback, void* user);
  bool SetSourceBufferCallback(DWORD threshold, RaveloSourceBufCallBack callback, void* user);
  bool ResetSourceBufferFlag();
  bool SetStreamOpenMode(DWORD mode);
  bool SetQuality(int quality);
  bool SetThrowBFrames(DWORD count);
  bool SetColour(const Colour& colour);
  Colour colour();

  bool OpenFile(const std::string& path);
  bool OpenStream(const uint8_t* head, size_t length);
  bool CloseFile();
  bool CloseStream();
  // Closes whatever is open and forgets the settings (at the library's end).
  void Reset();

  bool Play(HWND window);
  bool Stop();
  bool Refresh();
  bool Pause(bool pause);
  bool Fast();
  bool Slow();
  bool StepForward();
  bool StepBack();
  bool Seek(uint32_t frame);

  uint32_t TotalFrames();
  uint32_t CurrentFrame();
  uint32_t FileSeconds();
  uint32_t PlayedSeconds();
  bool CapturePicture(const std::string& path);
  bool PictureSize(LONG* width, LONG* height);

  bool InputData(const uint8_t* data, size_t length);
  uint32_t SourceRemain();
  bool ResetSourceBuffer();

 private:
  enum class Mode { kFile, kStream };
  struct Command;
  struct Session;
  struct Step;
  struct Worker;

  bool StartSession(std::shared_ptr<Session> session);
  bool CloseSession(Mode mode);
  // Queues a command for the worker and waits until it is done.
  bool Issue(std::unique_lock<std::mutex>& lock, Session& s, const Command& command);

  // The worker thread and its parts.
  void Run(std::shared_ptr<Session> s);
  Step NextStep(Session& s);
  bool Execute(Session& s, const Command& command, Worker& w);
  void ShowNext(Session& s, Worker& w);
  bool Show(Session& s, Worker& w);
  void ReachEnd(Session& s);
  int ReadStream(Session& s, uint8_t* out, int length);
  bool FireSourceCallback(std::unique_lock<std::mutex>& lock, Session& s);
  // The index thread.
  void BuildIndex(std::shared_ptr<Session> s);

  const LONG number_;
  std::mutex mutex_;
  std::condition_variable cv_;  // any change of the session's state
  std::shared_ptr<Session> session_;

  HWND end_window_ = nullptr;
  UINT end_message_ = 0;
  RaveloFileRefCallBack ref_callback_ = nullptr;
  void* ref_user_ = nullptr;
  RaveloDrawCallBack draw_callback_ = nullptr;
  void* draw_user_ = nullptr;
  RaveloSourceBufCallBack source_callback_ = nullptr;
  void* source_user_ = nullptr;
  DWORD source_threshold_ = 0;
  bool source_armed_ = false;
  int quality_ = 6;
  bool throw_b_ = false;
  Colour colour_;
};

}  // namespace ravelo
