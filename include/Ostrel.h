// Ostrel: the recorder's command and file server. One TCP port and the same
// UDP port carry 520-byte frames (command_frame.h): file downloads and
// uploads, a login check answered by the host, keep-alives, and custom
// payloads passed between a client and the recorder application.
//
// A client is named by a ClientId: the connection's socket for TCP, the UDP
// socket + slot x 1000000 (slot 1..512) for UDP. All calls and callbacks are
// __stdcall (empty on this platform). Callbacks run on the server's threads;
// connect callbacks never overlap each other, nor do disconnect callbacks.
#pragma once

#include "platform/export.h"
#include "command_frame.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

// PacketFrame: command_frame.h.

typedef void(__stdcall* TCPServerConnectCallback)(int client, const char* address, int address_size);
typedef void(__stdcall* TCPServerDisconnectCallback)(int client, const char* unused, int zero);
// Every TCP frame and every plain UDP frame except keep-alives, before the
// server acts on it; the frame is always 520 bytes.
typedef void(__stdcall* TCPServerReceiveCallback)(int client, const PacketFrame* frame, int length);
typedef void(__stdcall* TCPServerSendCallback)(int client, const void* data, int length);
// The result goes back to the client unchanged.
typedef int(__stdcall* TCPServerVerifyCallback)(const char* user, int user_size, const char* password,
                                                int password_size);
typedef void(__stdcall* TCPServerCustomReceiveCallback)(int client, const void* payload, int length);

// 1 when both the TCP and the UDP side started; 0 when a server exists or a
// step failed (the server is then stopped and gone).
DVR_API int __stdcall ZR_TCPServerStart(int port);
DVR_API int __stdcall ZR_FileServerStart(int port);
// 1; 0 when no server exists.
DVR_API int __stdcall ZR_TCPServerStop(void);
DVR_API int __stdcall ZR_FileServerStop(void);

// Each stores its callback (null clears it) and returns 1, with or without a server.
DVR_API int __stdcall ZR_SetTCPServerOnClientConnectCallback(TCPServerConnectCallback callback);
DVR_API int __stdcall ZR_SetTCPServerOnClientDisconnectCallback(TCPServerDisconnectCallback callback);
DVR_API int __stdcall ZR_SetTCPServerReciveCallback(TCPServerReceiveCallback callback);
DVR_API int __stdcall ZR_SetTCPServerSendCallback(TCPServerSendCallback callback);
DVR_API int __stdcall ZR_SetTCPServerVerifyCallBack(TCPServerVerifyCallback callback);
DVR_API int __stdcall ZR_SetTCPServerCustomReceiveCallBack(TCPServerCustomReceiveCallback callback);

// Sends a custom payload (command 254) to a client. The length; 0 when a send
// failed; -1 when the length is above 512 (nothing is sent). Over UDP it waits
// up to about 300 ms for the client's acknowledgement, resending once.
DVR_API int __stdcall ZR_ServerSendBuf(int client, const void* data, int length, int unused);

#ifdef __cplusplus
}
#endif
