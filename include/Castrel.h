// Castrel: the recorder's live-stream server. Viewers log in on the command
// port, receive the channel's stream header and then its live main stream,
// sub stream and audio over TCP, UDP or a multicast group. The Recorder API
// registers the callbacks, starts and stops the server and writes every
// encoded unit through MP4_ServerWriteData.
//
// All calls are __stdcall (empty on this platform). Calls that touch the
// server object run under one library-wide lock; host callbacks are made on
// the server's own threads and never under that lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/export.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Start record of MP4_ServerStart (48 bytes; bytes not listed are ignored).
#pragma pack(push, 1)
typedef struct ServerStartParams {
  uint8_t unused0[36];
  int32_t channelCount;   // 36
  int32_t clientTimeout;  // 40: seconds; 11..17999, anything else gives 60
  uint8_t unused1[4];
} ServerStartParams;
#pragma pack(pop)
#ifdef __cplusplus
static_assert(sizeof(ServerStartParams) == 48, "start record is 48 bytes");
static_assert(offsetof(ServerStartParams, channelCount) == 36, "channel count at 36");
static_assert(offsetof(ServerStartParams, clientTimeout) == 40, "time-out at 40");
#endif

// Write types of MP4_ServerWriteData.
enum {
  MP4_SERVER_MAIN_KEY = 0,
  MP4_SERVER_MAIN_OTHER = 1,
  MP4_SERVER_SUB_KEY = 2,
  MP4_SERVER_SUB_OTHER = 3,
  MP4_SERVER_AUDIO4 = 4,
  MP4_SERVER_AUDIO5 = 5,
  MP4_SERVER_HEADER = 16,  // the 40-byte SystemHeader
};

#define MP4_SERVER_SDK_VERSION 0x1020

// Host callbacks. A result of -1 refuses.
typedef int(__stdcall* PasswordCallback)(char* user, int userLength, char* password, int passwordLength);
typedef int(__stdcall* PasswordExCallback)(int channel, char* user, int userLength, char* password,
                                           int passwordLength);
typedef int(__stdcall* IpCheckCallback)(int channel, char* addressText);
// subStream: 0 main, 1 sub.
typedef void(__stdcall* KeyFrameRequestCallback)(int channel, int subStream);
// channel, then on, frameDivisor, fps, quant, kbit, keyInterval.
typedef void(__stdcall* SubStreamSetupCallback)(int channel, int on, int frameDivisor, int fps, int quant, int kbit,
                                                 int keyInterval);
typedef void(__stdcall* ChannelStartCallback)(int channel);
typedef void(__stdcall* ChannelStopCallback)(int channel);
// Stored by the calls that take them and never called.
typedef void(__stdcall* ServerSpareCallback)(void);

// 1 on success, 0 on failure (nothing is left running after a failure).
DVR_API BOOL __stdcall MP4_ServerStart(ServerStartParams* params);
// Releases every thread and socket; 1.
DVR_API BOOL __stdcall MP4_ServerStop(void);
// Both ports as 16-bit values, for the next start; 1.
DVR_API BOOL __stdcall MP4_ServerSetNetPort(int port, int port2);
// One unit for the channel's viewers; the data is copied before the call
// returns. A header (type 16) shorter than 40 bytes is refused.
DVR_API void __stdcall MP4_ServerWriteData(int channel, const void* data, int length, int type, int reserved);
DVR_API BOOL __stdcall MP4_ServerSetStop(ChannelStopCallback callback);
DVR_API BOOL __stdcall MP4_ServerSetStart(ChannelStartCallback callback);
// In: a channel, or any value not below the channel count for all channels.
// Out: active users (a channel's count is 100 or more when one of its viewers
// lacks bandwidth). 1, or 0 when there are none (value unchanged) or the
// server is not started.
DVR_API BOOL __stdcall MP4_ServerGetState(uint16_t* inOut);
DVR_API int __stdcall MP4_ServerGetSdkVersion(void);
DVR_API void __stdcall MP4_ServerSetMessage(HWND window, UINT message);
DVR_API BOOL __stdcall MP4_ServerCheckIP(IpCheckCallback callback);
DVR_API BOOL __stdcall MP4_ServerSetCapIFrame(ServerSpareCallback callback);
DVR_API BOOL __stdcall MP4_ServerSetCapIFrameEx(KeyFrameRequestCallback callback);
DVR_API BOOL __stdcall MP4_ServerSetIBPMode(ServerSpareCallback callback);
DVR_API BOOL __stdcall MP4_ServerSetIBPSubStreamEx(SubStreamSetupCallback callback);
DVR_API BOOL __stdcall MP4_ServerCheckPassword(PasswordCallback callback);
// Preferred over the plain check when both are registered.
DVR_API BOOL __stdcall MP4_ServerCheckPasswordEx(PasswordExCallback callback);
// 1; 0 when the server has been stopped after a start.
DVR_API BOOL __stdcall MP4_ServerSetTTL(int ttl);
DVR_API void __stdcall MP4_ServerResetChannel(int channel);
// Queue length of the channel's future senders (at least 2), while no user
// index of the channel is in use; 1, else 0.
DVR_API BOOL __stdcall MP4_ServerSetBufNum(int channel, int count);
// flag 0: the channel's default group and port P + 2 + channel; otherwise the
// given group text (16 bytes are read) and port. 1.
DVR_API BOOL __stdcall MP4_ServerCastGroup(int flag, int channel, const char* groupText, int port);
DVR_API BOOL __stdcall MP4_ServerSetWait(int a, int b);
DVR_API BOOL __stdcall MP4_ServerCommandToClient(int a, int b);
DVR_API void __stdcall MP4_ServerReadLastMessage(void* a, void* b, void* c);
DVR_API BOOL __stdcall MP4_ServerStringToClient(void* a, void* b, int c);
DVR_API BOOL __stdcall MP4_ServerStringToClient_other(void* a, void* b, int c);
DVR_API int __stdcall MP4_ServerChanUser(int a, int b);
DVR_API int __stdcall MP4_ServerChangeChanType(int a, int b);

#ifdef __cplusplus
}
#endif
