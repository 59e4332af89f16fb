// Ostrelcli through its exports against the real file server on loopback
// (its host callback echoes custom payloads) and a scripted server that
// sends frames the real one never does.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Ostrel.h"
#include "Ostrelcli.h"
#include "command_frame.h"
#include "free_port.h"
#include "testkit.h"

namespace ostrelcli::test {
namespace {

constexpr int kWaitMs = 20000;

// What the library's callbacks delivered, by handle.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<DWORD, std::vector<std::pair<int, int>>> frames;  // command, length field
  std::map<DWORD, std::vector<std::string>> payloads;
  std::map<DWORD, std::vector<off_t>> file_sizes;  // the local file's size at each 112
  std::map<DWORD, std::string> local_paths;
  std::vector<DWORD> stop_inside;  // transfers to stop from within their first 112
  DWORD disconnect_inside = 0;     // the connection to end from within its callback
  // Taken in every transfer callback while `lock_client` is set, as the
  // player's lock is. It lives as long as the process: a callback already
  // running when its transfer is stopped may finish after the stop returns,
  // and so after the test that stopped it has ended.
  std::mutex client_lock;
  std::atomic<bool> lock_client{false};
  bool bad_length = false;

  static Seen& Get() {
    static Seen seen;
    return seen;
  }
  template <typename Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return pred(*this); });
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    frames.clear();
    payloads.clear();
    file_sizes.clear();
    local_paths.clear();
    stop_inside.clear();
    disconnect_inside = 0;
    lock_client = false;
    bad_length = false;
  }
};

void __stdcall OnTransfer(DWORD transfer, const BYTE* frame, DWORD length) {
  Seen& s = Seen::Get();
  std::unique_lock<std::mutex> client;
  if (s.lock_client.load()) client = std::unique_lock<std::mutex>(s.client_lock);
  PacketFrame f;
  std::memcpy(&f, frame, sizeof f);
  bool stop = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (length != sizeof(PacketFrame)) s.bad_length = true;
    s.frames[transfer].emplace_back(f.command, f.length);
    if (f.command == dvr::kCmdFileData) {
      struct stat st {};
      stat(s.local_paths[transfer].c_str(), &st);
      s.file_sizes[transfer].push_back(st.st_size);
      for (DWORD t : s.stop_inside) stop = stop || t == transfer;
    }
  }
  if (stop) ZR_StopGetRemoteFile(transfer);
  s.changed.notify_all();
}

void __stdcall OnCustom(DWORD connection, const BYTE* payload, DWORD length) {
  Seen& s = Seen::Get();
  bool disconnect = false;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.payloads[connection].emplace_back(reinterpret_cast<const char*>(payload), length);
    disconnect = s.disconnect_inside == connection;
  }
  if (disconnect) ZR_DisConnectTCPServer(connection);
  s.changed.notify_all();
}

// The host of the server: every custom payload goes back to its client,
// and "bye" has "after" right behind it.
std::mutex g_server_mutex;
std::vector<int> g_disconnected;
std::condition_variable g_server_changed;
void __stdcall EchoToClient(int client, const void* payload, int length) {
  ZR_ServerSendBuf(client, payload, length, 0);
  if (length == 3 && std::memcmp(payload, "bye", 3) == 0) ZR_ServerSendBuf(client, "after", 5, 0);
}
void __stdcall ServerLostClient(int client, const char*, int) {
  std::lock_guard<std::mutex> lock(g_server_mutex);
  g_disconnected.push_back(client);
  g_server_changed.notify_all();
}

std::string Pattern(size_t size, int seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = char((i * 7 + i / 509 + size_t(seed)) & 0xFF);
  return data;
}

class OstrelcliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Seen::Get().Reset();
    {
      std::lock_guard<std::mutex> lock(g_server_mutex);
      g_disconnected.clear();
    }
    ZR_SetTCPClientReciveCallback(OnTransfer);
    ZR_SetTCPClientCustomReciveCallback(OnCustom);
    ZR_SetTCPServerCustomReceiveCallBack(EchoToClient);
    ZR_SetTCPServerOnClientDisconnectCallback(ServerLostClient);
    port_ = dvr::testkit::StartOnFreePort([](int port) { return ZR_TCPServerStart(port) == 1; });
    ASSERT_NE(port_, 0);
  }
  void TearDown() override { ZR_TCPServerStop(); }

  DWORD Connect() {
    ConnectParams params{"127.0.0.1", port_, 100};
    return ZR_ConnectTCPServer(&params);
  }
  // Starts the download of a file of the store (the program folder);
  // `stop_inside`: the transfer stops itself from its first 112 callback.
  DWORD Fetch(const std::string& name, const std::string& local, bool stop_inside = false) {
    const std::string remote = home_.File(name);
    RemoteFileParams params{remote.c_str(), local.c_str(), "127.0.0.1", port_};
    // Under the lock, so the first callback finds what it needs.
    std::lock_guard<std::mutex> lock(Seen::Get().mutex);
    const DWORD handle = ZR_GetRemoteFile(&params);
    Seen::Get().local_paths[handle] = local;
    if (stop_inside) Seen::Get().stop_inside.push_back(handle);
    return handle;
  }
  std::vector<std::pair<int, int>> FramesOf(DWORD transfer) {
    std::lock_guard<std::mutex> lock(Seen::Get().mutex);
    return Seen::Get().frames[transfer];
  }
  bool Ended(DWORD transfer) {
    return Seen::Get().WaitFor([&](Seen& s) {
      const auto& f = s.frames[transfer];
      return !f.empty() && (f.back().first == dvr::kCmdFileEnd || f.back().first == dvr::kCmdFileError);
    });
  }

  dvr::testkit::TempHome home_;
  int port_ = 0;
};

using Frames = std::vector<std::pair<int, int>>;

TEST_F(OstrelcliTest, CustomPayloadsBothWays) {
  const DWORD connection = Connect();
  ASSERT_NE(connection, 0u);
  const std::string longest = Pattern(512, 3);
  const std::vector<std::string> sent = {"search", std::string(1, '\0'), longest, std::string("a\0b", 3)};
  for (const std::string& p : sent) EXPECT_EQ(ZR_ClientSendBuf(connection, p.data(), int(p.size()), 0), int(p.size()));
  ASSERT_TRUE(Seen::Get().WaitFor([&](Seen& s) { return s.payloads[connection].size() == sent.size(); }));
  EXPECT_EQ(Seen::Get().payloads[connection], sent);

  const char byte = 'x';
  const struct {
    const char* what;
    DWORD connection;
    const void* payload;
    int length;
  } refused[] = {{"513 bytes", connection, longest.data(), 513},
                 {"no bytes", connection, &byte, 0},
                 {"null payload", connection, nullptr, 4},
                 {"unknown handle", connection + 1000, &byte, 1}};
  for (const auto& r : refused) EXPECT_EQ(ZR_ClientSendBuf(r.connection, r.payload, r.length, 0), -1) << r.what;
  EXPECT_EQ(ZR_DisConnectTCPServer(connection), 1);
  EXPECT_EQ(ZR_DisConnectTCPServer(connection), 0);
  EXPECT_EQ(ZR_ClientSendBuf(connection, &byte, 1, 0), -1);
}

TEST_F(OstrelcliTest, ConnectRefusals) {
  const struct {
    const char* address;
    int port;
  } cases[] = {{nullptr, port_}, {"localhost", port_}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}, {"::1", port_},
               {"127.0.0.1", dvr::testkit::FreeLoopbackPort()}};
  for (const auto& c : cases) {
    ConnectParams params{c.address, c.port, 100};
    EXPECT_EQ(ZR_ConnectTCPServer(&params), 0u) << (c.address ? c.address : "null") << " " << c.port;
  }
  EXPECT_EQ(ZR_ConnectTCPServer(nullptr), 0u);
  EXPECT_EQ(ZR_GetRemoteFile(nullptr), 0u);
}

// The file arrives frame by frame, each piece in the local file before the
// callback tells of it, and ends byte for byte as the server's.
TEST_F(OstrelcliTest, FileOf1025Bytes) {
  const std::string data = Pattern(1025, 1);
  ASSERT_TRUE(dvr::testkit::WriteFile(home_.File("clip.avi"), data));
  const std::string local = home_.File("copy.avi");
  const DWORD transfer = Fetch("clip.avi", local);
  ASSERT_NE(transfer, 0u);
  ASSERT_TRUE(Ended(transfer));
  EXPECT_EQ(FramesOf(transfer), (Frames{{110, 264}, {112, 512}, {112, 512}, {112, 1}, {111, 0}}));
  EXPECT_EQ(Seen::Get().file_sizes[transfer], (std::vector<off_t>{512, 1024, 1025}));
  EXPECT_FALSE(Seen::Get().bad_length);
  EXPECT_EQ(dvr::testkit::ReadFile(local), data);
  EXPECT_NE(ZR_StopGetRemoteFile(transfer), 0);  // ended, not yet stopped
  EXPECT_EQ(ZR_StopGetRemoteFile(transfer), 0);
}

TEST_F(OstrelcliTest, RefusedPathsGive113) {
  dvr::testkit::TempDir outside;
  ASSERT_TRUE(dvr::testkit::WriteFile(outside.path() + "/secret.txt", "secret"));
  for (const std::string& remote : {home_.File("missing.avi"), outside.path() + "/secret.txt"}) {
    const std::string local = home_.File("refused");
    RemoteFileParams params{remote.c_str(), local.c_str(), "127.0.0.1", port_};
    const DWORD transfer = ZR_GetRemoteFile(&params);
    ASSERT_NE(transfer, 0u) << remote;
    ASSERT_TRUE(Ended(transfer)) << remote;
    EXPECT_EQ(FramesOf(transfer), (Frames{{113, 4}})) << remote;
    ZR_StopGetRemoteFile(transfer);
  }
  const std::string too_long(260, 'a');
  RemoteFileParams params{too_long.c_str(), "/tmp/never", "127.0.0.1", port_};
  EXPECT_EQ(ZR_GetRemoteFile(&params), 0u);
  params.remote_path = "C:\\x";
  params.local_path = "/nonexistent-folder/x";
  EXPECT_EQ(ZR_GetRemoteFile(&params), 0u);
}

// Stopped from another thread that holds the lock the callback takes, and
// from within a callback: Stop returns at once, and no callback begins
// after it.
TEST_F(OstrelcliTest, StopDuringTransfers) {
  const std::string data = Pattern(3 << 20, 2);  // seconds at the server's pace
  ASSERT_TRUE(dvr::testkit::WriteFile(home_.File("long.avi"), data));
  Seen::Get().lock_client = true;

  const DWORD outer = Fetch("long.avi", home_.File("outer.avi"));
  ASSERT_NE(outer, 0u);
  ASSERT_TRUE(Seen::Get().WaitFor([&](Seen& s) { return s.frames[outer].size() >= 3; }));
  size_t seen_at_stop = 0;
  {
    std::lock_guard<std::mutex> hold(Seen::Get().client_lock);
    ASSERT_NE(ZR_StopGetRemoteFile(outer), 0);
    seen_at_stop = FramesOf(outer).size();
  }

  const DWORD inner = Fetch("long.avi", home_.File("inner.avi"), true);
  ASSERT_NE(inner, 0u);
  ASSERT_TRUE(Seen::Get().WaitFor([&](Seen& s) {
    for (auto [command, length] : s.frames[inner])
      if (command == dvr::kCmdFileData) return true;
    return false;
  }));
  // The server ends both downloads once it sees their connections shut by
  // the stops. That says nothing of the transfers' threads: the outer one
  // may not yet have run the callback that waited on the lock, which is why
  // that lock outlives the test.
  {
    std::unique_lock<std::mutex> lock(g_server_mutex);
    ASSERT_TRUE(g_server_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                          [] { return g_disconnected.size() >= 2; }));
  }
  EXPECT_LE(FramesOf(outer).size(), seen_at_stop + 1);  // at most the callback that waited on the lock
  Frames inner_frames = FramesOf(inner);
  ASSERT_FALSE(inner_frames.empty());
  // The 112 that stopped it was the last callback it got.
  size_t first_data = 0;
  while (inner_frames[first_data].first != dvr::kCmdFileData) ++first_data;
  EXPECT_EQ(inner_frames.size(), first_data + 1);
  EXPECT_EQ(ZR_StopGetRemoteFile(inner), 0);
  EXPECT_LT(dvr::testkit::ReadFile(home_.File("outer.avi")).size(), data.size());
}

// After disconnect no callback carries the handle; a disconnect from
// within the connection's own callback returns and ends it too.
TEST_F(OstrelcliTest, DisconnectEndsCallbacks) {
  const DWORD first = Connect();
  const DWORD second = Connect();
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  ASSERT_EQ(ZR_ClientSendBuf(first, "one", 3, 0), 3);
  ASSERT_TRUE(Seen::Get().WaitFor([&](Seen& s) { return s.payloads[first].size() == 1; }));
  ASSERT_EQ(ZR_DisConnectTCPServer(first), 1);
  {
    std::unique_lock<std::mutex> lock(g_server_mutex);
    ASSERT_TRUE(g_server_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                          [] { return !g_disconnected.empty(); }));
  }
  // The second connection's echoes still come; the first's never again.
  ASSERT_EQ(ZR_ClientSendBuf(second, "two", 3, 0), 3);
  ASSERT_TRUE(Seen::Get().WaitFor([&](Seen& s) { return s.payloads[second].size() == 1; }));
  EXPECT_EQ(Seen::Get().payloads[first].size(), 1u);

  // Ended from within its first callback: the echo right behind it, already
  // on its way, is never handed over.
  {
    std::lock_guard<std::mutex> lock(Seen::Get().mutex);
    Seen::Get().disconnect_inside = second;
  }
  ASSERT_EQ(ZR_ClientSendBuf(second, "bye", 3, 0), 3);
  {
    std::unique_lock<std::mutex> lock(g_server_mutex);
    ASSERT_TRUE(g_server_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                          [] { return g_disconnected.size() == 2; }));
  }
  EXPECT_EQ(Seen::Get().payloads[second], (std::vector<std::string>{"two", "bye"}));
  EXPECT_EQ(ZR_DisConnectTCPServer(second), 0);  // already gone
}

// Connections and transfers at once, each frame matched to its handle.
TEST_F(OstrelcliTest, ManyConnectionsAndTransfersAtOnce) {
  constexpr int kConnections = 8, kPayloads = 25, kTransfers = 6;
  std::vector<std::string> files;
  std::vector<DWORD> transfers;
  for (int i = 0; i < kTransfers; ++i) {
    files.push_back(Pattern(size_t(20000 + 777 * i), i));
    const std::string name = "f" + std::to_string(i) + ".avi";
    ASSERT_TRUE(dvr::testkit::WriteFile(home_.File(name), files.back()));
    transfers.push_back(Fetch(name, home_.File("copy" + std::to_string(i))));
    ASSERT_NE(transfers.back(), 0u);
  }
  std::vector<DWORD> connections;
  for (int i = 0; i < kConnections; ++i) {
    connections.push_back(Connect());
    ASSERT_NE(connections.back(), 0u);
  }
  std::vector<std::thread> senders;
  for (int i = 0; i < kConnections; ++i) {
    senders.emplace_back([&, i] {
      for (int k = 0; k < kPayloads; ++k) {
        const std::string p = std::to_string(i) + ":" + std::to_string(k);
        EXPECT_EQ(ZR_ClientSendBuf(connections[size_t(i)], p.data(), int(p.size()), 0), int(p.size()));
      }
    });
  }
  for (std::thread& t : senders) t.join();
  for (int i = 0; i < kConnections; ++i) {
    const DWORD c = connections[size_t(i)];
    ASSERT_TRUE(Seen::Get().WaitFor([&](Seen& s) { return s.payloads[c].size() == size_t(kPayloads); }));
    for (int k = 0; k < kPayloads; ++k)
      EXPECT_EQ(Seen::Get().payloads[c][size_t(k)], std::to_string(i) + ":" + std::to_string(k));
    ZR_DisConnectTCPServer(c);
  }
  std::vector<DWORD> all(transfers);
  all.insert(all.end(), connections.begin(), connections.end());
  for (size_t a = 0; a < all.size(); ++a)
    for (size_t b = a + 1; b < all.size(); ++b) EXPECT_NE(all[a], all[b]);
  for (int i = 0; i < kTransfers; ++i) {
    ASSERT_TRUE(Ended(transfers[size_t(i)]));
    const Frames f = FramesOf(transfers[size_t(i)]);
    EXPECT_EQ(f.front(), std::make_pair(110, 264));
    EXPECT_EQ(f.back(), std::make_pair(111, 0));
    EXPECT_EQ(dvr::testkit::ReadFile(home_.File("copy" + std::to_string(i))), files[size_t(i)]);
    ZR_StopGetRemoteFile(transfers[size_t(i)]);
  }
}

// A server of our own that sends what it is told and reads nothing back.
class ScriptedServer {
 public:
  explicit ScriptedServer(int receive_buffer = 0) {
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0) setsockopt(listen_fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listen_fd_, 4);
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
  }
  ~ScriptedServer() {
    if (peer_ >= 0) close(peer_);
    close(listen_fd_);
  }
  int port() const { return port_; }
  bool Accept() { return (peer_ = accept(listen_fd_, nullptr, nullptr)) >= 0; }
  // True once the client has closed its end (what it sent is read and dropped).
  bool ClosedByClient() {
    timeval limit{kWaitMs / 1000, 0};
    setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char buffer[1024];
    for (;;) {
      const ssize_t n = recv(peer_, buffer, sizeof buffer, 0);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }
  bool Send(int32_t command, int32_t length, const std::string& payload = "") {
    PacketFrame f = dvr::MakeFileFrame(command, payload.data(), payload.size());
    f.length = length;
    return send(peer_, &f, sizeof f, MSG_NOSIGNAL) == ssize_t(sizeof f);
  }

 private:
  int listen_fd_ = -1;
  int peer_ = -1;
  int port_ = 0;
};

// Lengths no server frame has: 513 to 516 are ignored, above 516 the
// transfer ends, as the protocol's receivers do.
TEST_F(OstrelcliTest, OverlongFramesOfATransfer) {
  ScriptedServer server;
  const std::string local = home_.File("scripted.bin");
  RemoteFileParams params{"C:\\clip.avi", local.c_str(), "127.0.0.1", server.port()};
  DWORD transfer = 0;
  {
    std::lock_guard<std::mutex> lock(Seen::Get().mutex);
    transfer = ZR_GetRemoteFile(&params);
    Seen::Get().local_paths[transfer] = local;
  }
  ASSERT_NE(transfer, 0u);
  ASSERT_TRUE(server.Accept());
  const std::string piece = Pattern(512, 5);
  ASSERT_TRUE(server.Send(110, 264));
  ASSERT_TRUE(server.Send(112, 516, piece));
  ASSERT_TRUE(server.Send(112, 513, piece));
  ASSERT_TRUE(server.Send(112, 3, "abc"));
  ASSERT_TRUE(server.Send(112, 517, piece));
  // Whatever follows may meet a closed connection.
  server.Send(112, 3, "def");
  server.Send(111, 0);
  // The frame above 516 ended the transfer: its thread closed the socket.
  ASSERT_TRUE(server.ClosedByClient());
  EXPECT_EQ(FramesOf(transfer), (Frames{{110, 264}, {112, 3}}));
  EXPECT_EQ(dvr::testkit::ReadFile(local), "abc");
  EXPECT_NE(ZR_StopGetRemoteFile(transfer), 0);
}

// A send the server does not take in time closes the connection: later
// sends are refused and the custom payloads behind it never arrive.
TEST_F(OstrelcliTest, ShortSendDisconnects) {
  ScriptedServer server(4096);
  ConnectParams params{"127.0.0.1", server.port(), 100};
  const DWORD connection = ZR_ConnectTCPServer(&params);
  ASSERT_NE(connection, 0u);
  ASSERT_TRUE(server.Accept());
  ASSERT_TRUE(server.Send(254, 2, "hi"));
  ASSERT_TRUE(Seen::Get().WaitFor([&](Seen& s) { return s.payloads[connection].size() == 1; }));
  const std::string payload = Pattern(512, 9);
  int result = 512;
  int sends = 0;
  while (result == 512 && sends < 100000) {
    result = ZR_ClientSendBuf(connection, payload.data(), 512, 0);
    ++sends;
  }
  EXPECT_GE(result, 0);
  EXPECT_LT(result, 512);
  EXPECT_EQ(ZR_ClientSendBuf(connection, payload.data(), 1, 0), -1);
  EXPECT_EQ(ZR_DisConnectTCPServer(connection), 1);
  EXPECT_EQ(Seen::Get().payloads[connection].size(), 1u);
}

}  // namespace
}  // namespace ostrelcli::test
