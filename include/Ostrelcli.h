// Ostrelcli: the client of the command and file protocol (command_frame.h).
// It connects to a recorder's or record centre's file server, carries
// custom payloads (command 254) both ways and fetches remote files into
// local files. All calls and callbacks are __stdcall (empty on this
// platform); callbacks run on the library's own threads, and what they are
// handed is valid only during the call.
//
// Connection and transfer handles come from one counter and are never
// reused, so a callback that carries a handle of a closed connection or a
// stopped transfer never matches a newer one.
#pragma once

#include <stdint.h>

#include "platform/export.h"
#include "platform/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ConnectParams {
  const char* server_address;  // dotted IPv4 text
  int32_t port;                // the server's base port + 2000
  int32_t payload_kind;        // 100 search, 120 server-list query; kept, not sent
} ConnectParams;

typedef struct RemoteFileParams {
  const char* remote_path;  // as the server lists it, at most 259 characters
  const char* local_path;   // created (or emptied) and written as data arrives
  const char* server_address;
  int32_t port;
} RemoteFileParams;

// Every frame of a transfer, whole (520 bytes), with the transfer's
// handle: 110 the size and path, 112 the data (already in the local file
// when the call comes), 111 the end, 113 the server's refusal (-1 no such
// file, 0 it cannot be opened).
typedef void(__stdcall* TcpClientReceiveCallback)(DWORD transfer, const BYTE* frame, DWORD length);
// Each custom payload a server sends (1 to 512 bytes), with the handle of
// the connection it came on.
typedef void(__stdcall* TcpClientCustomReceiveCallback)(DWORD connection, const BYTE* payload, DWORD length);

// Set once at start (null clears). Return 1.
DVR_API int __stdcall ZR_SetTCPClientReciveCallback(TcpClientReceiveCallback callback);
DVR_API int __stdcall ZR_SetTCPClientCustomReciveCallback(TcpClientCustomReceiveCallback callback);

// A connection handle, 0 when the address is not dotted IPv4 text, the port
// is outside 1..65535 or the server cannot be reached.
DVR_API DWORD __stdcall ZR_ConnectTCPServer(const ConnectParams* params);

// Sends the payload (1 to 512 bytes) as one custom payload. The payload
// bytes sent: `length` is success; less means the send fell short (the
// connection is then closed); -1 for an unknown or closed connection or a
// bad payload, nothing sent.
DVR_API int __stdcall ZR_ClientSendBuf(DWORD connection, const void* payload, int length, int reserved);

// Closes the connection; once it returns no callback carries its handle
// (called from that connection's own callback, none follows it). 1, or 0
// for an unknown handle.
DVR_API int __stdcall ZR_DisConnectTCPServer(DWORD connection);

// Starts a download on a connection of its own. A transfer handle, or 0 when
// a field is missing or too long, the local file cannot be created or the
// server cannot be reached.
DVR_API DWORD __stdcall ZR_GetRemoteFile(const RemoteFileParams* params);

// Stops the transfer without waiting for its thread, so a caller may hold a
// lock its transfer callback takes. Non-zero when the handle was a transfer
// (running or ended); 0 for an unknown or already stopped one. No callback
// with the handle begins after it returns.
DVR_API int __stdcall ZR_StopGetRemoteFile(DWORD transfer);

#ifdef __cplusplus
}
#endif
