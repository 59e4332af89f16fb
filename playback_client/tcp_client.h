// The TCP client library (Ostrelcli) as the form sees it: connect, send a
// custom payload, fetch a remote file, and the two receive callbacks. The
// exports' declarations are here until the library itself lands; the
// program runs on UnlinkedTcpClient meanwhile, which refuses every call.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/types.h"

extern "C" {

struct ConnectParams {
  const char* server_address;  // dotted IPv4 text
  int32_t port;                // the server's base port + 2000
  int32_t payload_kind;        // 100 search, 120 server-list query
};

struct RemoteFileParams {
  const char* remote_path;
  const char* local_path;
  const char* server_address;
  int32_t port;
};

// Every frame of the library's file transfers, with the transfer's handle.
typedef void(__stdcall* TcpClientReceiveCallback)(DWORD transfer, const BYTE* frame, DWORD length);
// Each custom payload a server sends, whole, with its connection's handle.
typedef void(__stdcall* TcpClientCustomReceiveCallback)(DWORD connection, const BYTE* payload, DWORD length);

}  // extern "C"

namespace lumora {

class TcpClient {
 public:
  virtual ~TcpClient() = default;
  virtual void SetReceiveCallback(TcpClientReceiveCallback callback) = 0;
  virtual void SetCustomReceiveCallback(TcpClientCustomReceiveCallback callback) = 0;
  // 0 = failed.
  virtual DWORD Connect(const ConnectParams& params) = 0;
  // Bytes sent; only the full length is success.
  virtual int SendBuf(DWORD connection, const void* payload, int length) = 0;
  virtual void Disconnect(DWORD connection) = 0;
  // 0 = failed.
  virtual DWORD GetRemoteFile(const RemoteFileParams& params) = 0;
  virtual bool StopGetRemoteFile(DWORD transfer) = 0;
};

// No library behind it: every connection and transfer fails.
std::unique_ptr<TcpClient> MakeUnlinkedTcpClient();

}  // namespace lumora
