// The library's entry points. One library-wide lock serialises every call
// that touches the server object; header messages that a write produces are
// sent after the lock is let go, so a slow viewer never holds up the other
// channels' writes.
#include <mutex>
#include <vector>

#include "Castrel.h"
#include "server/net_server.h"

namespace {

// The library's application object: the server lives from load to unload.
class ServerApp {
 public:
  ServerApp() {
    std::lock_guard<std::mutex> guard(lock);
    server = new castrel::NetServer();
  }
  // Stops a server still running before deleting it, then nulls the pointer, all under the same
  // lock the entry points take.
  ~ServerApp() {
    std::lock_guard<std::mutex> guard(lock);
    if (server->started()) server->Stop();
    delete server;
    server = nullptr;
  }
  // Not recursive: code holding it must not call an entry point that takes it again on the same
  // thread.
  std::mutex lock;
  // Owned here. It is set in the constructor and null again only after the destructor has run, the
  // case the entry points' null tests cover.
  castrel::NetServer* server = nullptr;
};

// The object is built on the first call, and the language guarantees a single construction even if
// several threads arrive together.
ServerApp& App() {
  static ServerApp app;
  return app;
}

// Stored for the host, never used.
HWND gMessageWindow = nullptr;
UINT gMessageId = 0;

using Guard = std::lock_guard<std::mutex>;

// A header message is queued on the command connection and written as the
// viewer takes it: the writing thread is the encoder's, and one viewer that
// stopped reading must not hold it up for the others.
void SendHeaderMessage(const castrel::PendingSend& p) {
  p.connection->QueueMessage(p.message.data(), p.message.size());
}

}  // namespace

DVR_API BOOL __stdcall MP4_ServerStart(ServerStartParams* params) {
  if (!params) return 0;
  Guard guard(App().lock);
  if (!App().server) return 0;
  return App().server->Start(params->channelCount, params->clientTimeout) ? 1 : 0;
}

// Returns 1 whenever the server object exists, whether or not it had been started.
DVR_API BOOL __stdcall MP4_ServerStop(void) {
  Guard guard(App().lock);
  if (!App().server) return 0;
  App().server->Stop();
  return 1;
}

// Both ports are cut to 16 bits before the server sees them, so callers must pass 0 to 65535; 1
// says only that the values were handed over.
DVR_API BOOL __stdcall MP4_ServerSetNetPort(int port, int port2) {
  Guard guard(App().lock);
  if (!App().server) return 0;
  App().server->SetNetPort(uint16_t(port), uint16_t(port2));
  return 1;
}

// There is no result, so a rejected write is silent. A length of 0 passes for types other than the
// header.
DVR_API void __stdcall MP4_ServerWriteData(int channel, const void* data, int length, int type, int reserved) {
  if (!data || length < 0) return;
  if (type == MP4_SERVER_HEADER && size_t(length) < dvr::kSystemHeaderSize) return;
  // Declared outside the locked block so the collected messages outlive the guard; sending them
  // inside would bring the wait back under the lock.
  std::vector<castrel::PendingSend> pending;
  {
    Guard guard(App().lock);
    if (!App().server) return;
    App().server->Write(channel, static_cast<const uint8_t*>(data), size_t(length), type, &pending);
  }
  for (const castrel::PendingSend& p : pending) SendHeaderMessage(p);
}

// The store is atomic because the command handlers load these fields without taking this lock. A
// null callback switches its hook off: OnRequest, for one, skips a check whose pointer is null.
#define CASTREL_SETTER(name, type, field)         \
  DVR_API BOOL __stdcall name(type callback) {    \
    Guard guard(App().lock);                      \
    if (!App().server) return 0;                  \
    App().server->field.store(callback);          \
    return 1;                                     \
  }

// When both password callbacks are set, OnRequest asks only the Ex one.
CASTREL_SETTER(MP4_ServerSetStop, ChannelStopCallback, channelStopCallback)
CASTREL_SETTER(MP4_ServerSetStart, ChannelStartCallback, channelStartCallback)
CASTREL_SETTER(MP4_ServerCheckIP, IpCheckCallback, ipCheckCallback)
CASTREL_SETTER(MP4_ServerSetCapIFrame, ServerSpareCallback, capIFrameCallback)
CASTREL_SETTER(MP4_ServerSetCapIFrameEx, KeyFrameRequestCallback, keyFrameRequestCallback)
CASTREL_SETTER(MP4_ServerSetIBPMode, ServerSpareCallback, ibpModeCallback)
CASTREL_SETTER(MP4_ServerSetIBPSubStreamEx, SubStreamSetupCallback, subStreamCallback)
CASTREL_SETTER(MP4_ServerCheckPassword, PasswordCallback, passwordCallback)
CASTREL_SETTER(MP4_ServerCheckPasswordEx, PasswordExCallback, passwordExCallback)
#undef CASTREL_SETTER

DVR_API BOOL __stdcall MP4_ServerGetState(uint16_t* inOut) {
  // The value is a channel number on the way in and that channel's user count on the way out.
  if (!inOut) return 0;
  Guard guard(App().lock);
  if (!App().server) return 0;
  const int users = App().server->ActiveUsers(*inOut);
  // With no users the result is 0 and the channel number stays in place, so a caller must test the
  // result before reading a count.
  if (users <= 0) return 0;
  *inOut = uint16_t(users);
  return 1;
}

DVR_API int __stdcall MP4_ServerGetSdkVersion(void) { return MP4_SERVER_SDK_VERSION; }

// Takes no lock, as it does not touch the server object.
DVR_API void __stdcall MP4_ServerSetMessage(HWND window, UINT message) {
  gMessageWindow = window;
  gMessageId = message;
}

DVR_API BOOL __stdcall MP4_ServerSetTTL(int ttl) {
  Guard guard(App().lock);
  if (!App().server) return 0;
  return App().server->SetTtl(uint8_t(ttl)) ? 1 : 0;
}

// Does nothing until the server has been started.
DVR_API void __stdcall MP4_ServerResetChannel(int channel) {
  Guard guard(App().lock);
  if (!App().server || !App().server->started()) return;
  App().server->ResetChannel(channel);
}

DVR_API BOOL __stdcall MP4_ServerSetBufNum(int channel, int count) {
  Guard guard(App().lock);
  if (!App().server) return 0;
  return App().server->SetBufferCount(channel, count) ? 1 : 0;
}

// Returns 1 even when the server is not started and the call was skipped, so the result does not
// tell whether the group was set.
DVR_API BOOL __stdcall MP4_ServerCastGroup(int flag, int channel, const char* groupText, int port) {
  Guard guard(App().lock);
  if (App().server && App().server->started()) App().server->CastGroup(flag, channel, groupText, port);
  return 1;
}

DVR_API BOOL __stdcall MP4_ServerSetWait(int, int) { return 1; }

// Both arguments are ignored; the result tells only whether the server object exists.
DVR_API BOOL __stdcall MP4_ServerCommandToClient(int, int) {
  Guard guard(App().lock);
  return App().server ? 1 : 0;
}

DVR_API void __stdcall MP4_ServerReadLastMessage(void*, void*, void*) {}

// Succeeds without reading its arguments, so null pointers do no harm.
DVR_API BOOL __stdcall MP4_ServerStringToClient(void*, void*, int) { return 1; }
DVR_API BOOL __stdcall MP4_ServerStringToClient_other(void* a, void* b, int c) {
  return MP4_ServerStringToClient(a, b, c);
}

DVR_API int __stdcall MP4_ServerChanUser(int, int) { return 0; }
// Forwards to an entry point that takes no lock, so the nested call cannot block on it.
DVR_API int __stdcall MP4_ServerChangeChanType(int a, int b) { return MP4_ServerChanUser(a, b); }
