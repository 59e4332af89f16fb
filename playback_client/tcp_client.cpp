// The stand-in for a missing TCP client: remote work fails cleanly.
#include "tcp_client.h"

namespace lumora {
namespace {

class UnlinkedTcpClient final : public TcpClient {
 public:
  void SetReceiveCallback(TcpClientReceiveCallback) override {}
  void SetCustomReceiveCallback(TcpClientCustomReceiveCallback) override {}
  DWORD Connect(const ConnectParams&) override { return 0; }
  int SendBuf(DWORD, const void*, int) override { return 0; }
  void Disconnect(DWORD) override {}
  DWORD GetRemoteFile(const RemoteFileParams&) override { return 0; }
  bool StopGetRemoteFile(DWORD) override { return false; }
};

}  // namespace

std::unique_ptr<TcpClient> MakeUnlinkedTcpClient() { return std::make_unique<UnlinkedTcpClient>(); }

}  // namespace lumora
