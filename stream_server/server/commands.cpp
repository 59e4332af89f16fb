// Login and command handling: the command thread and its handlers, and the
// activations the join workers run (the data-connection handshake, and the
// UDP and multicast data requests).
//
// Every index a client names (channel, user index) is checked before use,
// and a command about a user is taken only from where that user logged in:
// on its TCP command connection when it logged in over TCP (every client
// sends its later commands on that connection), from its address when it
// logged in by datagram. A second client cannot take over another's
// reservation, end its session, stop or pause it, or point its stream at a
// third address; a second process on the same address neither, for logins
// over TCP.
//
// Answers never wait for the peer: a TCP answer goes into the connection's
// bounded queue (Connection::QueueMessage), which closes a connection that
// does not take its answers; a UDP answer is one datagram sent without
// waiting.
#include <arpa/inet.h>

#include <cstring>

#include "base/local_network.h"
#include "platform/clock.h"
#include "platform/kernel.h"
#include "server/net_server.h"

namespace castrel {

namespace {

uint32_t SourceAddressOf(const QueuedCommand& c) {
  if (c.hasSource) return ntohl(c.source.sin_addr.s_addr);
  if (c.connection && c.connection->socket()) return ntohl(c.connection->socket()->peer().sin_addr.s_addr);
  return 0;
}

std::string SourceTextOf(const QueuedCommand& c) {
  if (c.hasSource) return Ipv4Text(ntohl(c.source.sin_addr.s_addr));
  if (c.connection) return c.connection->peerText();
  return "0.0.0.0";
}

uint32_t PeerAddressOf(const ConnectionPtr& connection) {
  if (!connection || !connection->socket()) return 0;
  return ntohl(connection->socket()->peer().sin_addr.s_addr);
}

}  // namespace

// ---- Queueing -------------------------------------------------------------------------

void NetServer::QueueTcpCommand(const ConnectionPtr& connection, const uint8_t* message, size_t n) {
  if (n != kCommandSize) return;
  QueuedCommand c;
  c.connection = connection;
  std::memcpy(c.message.data(), message, kCommandSize);
  commands_.Push(std::move(c));
}

bool NetServer::QueueUdpCommand(const uint8_t* message, size_t n, const sockaddr_in& source) {
  if (n != kCommandSize) return true;
  QueuedCommand c;
  std::memcpy(c.message.data(), message, kCommandSize);
  c.source = source;
  c.hasSource = true;
  commands_.Push(std::move(c));
  return true;
}

void NetServer::Answer(const QueuedCommand& c, const CommandMessage& answer) {
  if (c.connection) {
    c.connection->QueueMessage(answer.data(), answer.size());
  } else if (udp_command_ && c.hasSource) {
    udp_command_->SendNowTo(answer.data(), answer.size(), c.source);
  } else if (udp_command_) {
    udp_command_->SendNowTo(answer.data(), answer.size(), udp_command_->netSocket()->peer());
  }
}

// ---- Command thread ---------------------------------------------------------------------

void NetServer::CommandLoop() {
  while (!command_thread_stop_.load()) {
    QueuedCommand c;
    if (!commands_.WaitPop(&c, 20)) continue;
    Dispatch(c);
  }
  commands_.Clear();
}

void NetServer::Dispatch(const QueuedCommand& c) {
  using Handler = void (NetServer::*)(const QueuedCommand&);
  static const struct {
    uint32_t code;
    Handler handler;
  } kHandlers[] = {
      {kCmdRequest, &NetServer::OnRequest},
      {kCmdAffirm, &NetServer::OnAffirm},
      {kCmdExit, &NetServer::OnExit},
      {kCmdClientStatus, &NetServer::OnClientStatus},
      {kCmdAskChannelCount, &NetServer::OnAskChannelCount},
      {kCmdRequestSendStop, &NetServer::OnSendStop},
      {kCmdPauseResumeAll, &NetServer::OnPauseResumeAll},
  };
  const uint32_t code = CommandCodeOf(c.message.data(), c.message.size());
  for (const auto& h : kHandlers) {
    if (h.code == code) {
      (this->*h.handler)(c);
      return;
    }
  }
}

// ---- Login ------------------------------------------------------------------------------
// The channel is checked first, so the host's checks only ever see channels
// that exist. Neither check shows a box: command handling never waits for an
// operator.
void NetServer::OnRequest(const QueuedCommand& c) {
  request_count_.fetch_add(1);
  last_command_tick_ = GetTickCount();
  RequestMsg m;
  if (!ParseRequest(c.message.data(), c.message.size(), &m)) return;

  AcceptMsg a;
  a.clientId = m.clientId;
  auto refuse = [&](uint8_t result, uint8_t index) {
    a.result = result;
    a.userIndex = index;
    Answer(c, BuildAccept(a));
    if (c.connection) c.connection->Release();
  };

  if (m.channel >= channel_count_) return refuse(kAcceptBadChannel, 0);
  int verdict = 0;
  if (PasswordExCallback ex = passwordExCallback.load()) {
    verdict = ex(m.channel, m.user, int(kUserNameSize), m.password, int(kPasswordSize));
  } else if (PasswordCallback plain = passwordCallback.load()) {
    verdict = plain(m.user, int(kUserNameSize), m.password, int(kPasswordSize));
  }
  if (verdict == -1) return refuse(kAcceptPasswordRefused, 0);

  std::string sourceText = SourceTextOf(c);
  if (IpCheckCallback check = ipCheckCallback.load()) {
    char address[kAddressTextSize + 1] = {};
    std::strncpy(address, sourceText.c_str(), kAddressTextSize);
    if (check(m.channel, address) == -1) return refuse(kAcceptAddressRefused, 0);
  }
  // An unknown connect type is answered as it came and reserves nothing.
  if (m.connectType > kConnectMulticast) return refuse(m.connectType, 0);

  UserList* l = list(m.channel);
  const int index = l->Reserve(m.connectType, c.connection, SourceAddressOf(c), m.clientId);
  if (index < 0) return refuse(kAcceptChannelFull, kNoUserIndex);
  if (c.connection) c.connection->MarkLoggedIn();

  a.result = m.connectType;
  a.userIndex = uint8_t(index);
  if (m.connectType == kConnectTcp) {
    a.port = uint32_t(port_) + 1;
  } else if (m.connectType == kConnectMulticast) {
    uint16_t groupPort = 0;
    l->GetGroup(a.groupText, &groupPort);
    a.port = groupPort;
  }
  const bool reduced = m.connectType == kConnectUdp ||
                       (m.connectType == kConnectTcp && c.connection && !CheckLanIp(sourceText.c_str()));
  const dvr::SystemHeader header = l->header();
  a.head.clientId = m.clientId;
  a.head.header = reduced ? ReducedHeader(header) : header;
  Answer(c, BuildAccept(a));
}

// ---- Data request (Affirm) --------------------------------------------------------------

// Bind ports a client may ask for: not privileged ones, and none of the
// server's own (the base port, the data port and the multicast ports).
uint16_t NetServer::UsableLocalPort(uint32_t requested) const {
  if (requested > 0xFFFF || requested < 1024) return 0;
  const uint32_t first = port_;
  const uint32_t last = uint32_t(port_) + 2 + uint32_t(channel_count_);
  if (requested >= first && requested < last) return 0;
  return uint16_t(requested);
}

// The checks run here; the activation itself (socket, sender, the 200 ms
// pause, the host's callbacks) on a join worker.
void NetServer::OnAffirm(const QueuedCommand& c) {
  AffirmMsg m;
  if (!ParseAffirm(c.message.data(), c.message.size(), &m)) return;
  if (m.channel >= channel_count_ || m.userIndex >= UserList::kSlots) return;
  if (m.kind != kConnectUdp && m.kind != kConnectMulticast) return;
  const uint32_t source = SourceAddressOf(c);
  if (!list(m.channel)->IsReservedFor(m.userIndex, m.clientId, m.kind, c.connection.get(), source)) return;
  if (m.kind == kConnectMulticast) {
    QueueJoin([this, m, source] { ActivateMulticast(m, source); });
    return;
  }
  // UDP: the stream goes only back to the address the login came from.
  uint32_t destination = 0;
  if (!ParseIpv4(m.addressText, &destination) || destination != source) return;
  if (UdpPortWordToNet(m.portWord) == 0) return;
  QueueJoin([this, m, source] { ActivateUdp(m, source); });
}

void NetServer::ActivateMulticast(const AffirmMsg& m, uint32_t source) {
  AddRequest r;
  r.index = m.userIndex;
  r.clientId = m.clientId;
  r.sourceAddress = source;
  r.addressText = m.addressText;
  r.port = UsableLocalPort(m.portWord);
  r.userType = kUserMulticast;
  r.sendHeader = !m.clientHasHead;
  ConnectionPtr login;
  if (list(m.channel)->Add(r, &login) >= 0 && login) login->Hold();
}

void NetServer::ActivateUdp(const AffirmMsg& m, uint32_t source) {
  UserList* l = list(m.channel);
  const uint32_t further = m.furtherChannels > 512 ? 512 : m.furtherChannels;
  const uint16_t peerPortNet = UdpPortWordToNet(m.portWord);
  if (!udp_sessions_ || !l->IsReservedBy(m.userIndex, m.clientId, kConnectUdp, source)) return;
  ConnectionPtr record = udp_sessions_->Add(UsableLocalPort(m.udpLocalPort), m.addressText, peerPortNet);
  if (!record) return;

  {
    std::lock_guard<std::mutex> guard(load_lock_);
    const int udpAfter = udp_count_ + 1;
    if (udpAfter > 1 && l->udpSubUsers.load() > 0) {
      l->load.loadValue = wan_tcp_count_ + udpAfter + int(further);
      ConsultLoadTable(subStreamCallback.load(), m.channel, l->load.loadValue, &l->load);
      Sleep(10);
    }
  }

  AddRequest r;
  r.index = m.userIndex;
  r.clientId = m.clientId;
  r.sourceAddress = source;
  r.dataConnection = record;
  r.addressText = m.addressText;
  r.port = ntohs(peerPortNet);
  r.userType = kUserUdp;
  r.sendHeader = !m.clientHasHead;
  r.furtherChannels = further;
  ConnectionPtr login;
  if (l->Add(r, &login) < 0) {
    udp_sessions_->Remove(record);
    return;
  }
  IncrementCapped(&udp_count_);
  {
    std::lock_guard<std::mutex> guard(load_lock_);
    AfterAddLocked(l, kUserUdp, further);
    if (udp_count_ > 1 || wan_tcp_count_ > 0) SpreadLoadLocked(m.channel, udp_count_ + wan_tcp_count_);
  }
  record->Hold();
  if (login) login->Hold();
}

// ---- Data connection handshake (join workers) -------------------------------------------

// Local or outside: a client already watching another channel keeps the
// decision made for it; otherwise the local-network test decides.
bool NetServer::IsOutsideTcp(const std::string& peerText) {
  const int others = tcp_count_.load();
  if (others > 0) {
    int examined = 0;
    for (int c = 0; c < channel_count_ && examined < others; ++c) {
      const int match = list(c)->FindByAddress(peerText.c_str(), &examined);
      if (match == 2) return true;
      if (match == 1) return false;
    }
  }
  return !CheckLanIp(peerText.c_str());
}

void NetServer::OnDataConnection(const ConnectionPtr& connection) {
  uint8_t first[kCommandSize] = {};
  const int n = connection->Receive(first, sizeof(first), kDataConnectWaitMs);
  DataConnectMsg m;
  if (n != int(kCommandSize) || !ParseDataConnect(first, sizeof(first), &m) || !started_.load()) {
    connection->Release();
    return;
  }
  connection->MarkMessage();
  const uint32_t source = PeerAddressOf(connection);
  UserList* l = m.channel < channel_count_ ? list(m.channel) : nullptr;
  if (!l || m.userIndex >= UserList::kSlots || m.connectType != kConnectTcp ||
      !l->IsReservedBy(m.userIndex, m.clientId, kConnectTcp, source)) {
    connection->Release();
    return;
  }
  last_data_connect_tick_ = GetTickCount();
  if (ChannelStartCallback cb = channelStartCallback.load()) cb(m.channel);

  const std::string peerText = connection->peerText();
  const bool outside = IsOutsideTcp(peerText);
  const uint32_t further = m.furtherChannels > 512 ? 512 : m.furtherChannels;
  AddRequest r;
  r.index = m.userIndex;
  r.clientId = m.clientId;
  r.sourceAddress = source;
  r.dataConnection = connection;
  r.addressText = peerText.c_str();
  r.port = connection->peerPortHost();
  r.userType = outside ? kUserTcpOutside : kUserTcpLocal;
  r.sendHeader = !m.clientHasHead;
  r.furtherChannels = further;
  // Held from here on: the idle check must not close a viewer's stream.
  connection->Hold();
  ConnectionPtr login;
  if (l->Add(r, &login) < 0) {
    connection->Release();
    return;
  }
  IncrementCapped(&tcp_count_);
  if (outside) IncrementCapped(&wan_tcp_count_);
  {
    std::lock_guard<std::mutex> guard(load_lock_);
    AfterAddLocked(l, r.userType, further);
    if (outside && (wan_tcp_count_ > 1 || udp_count_ > 0)) SpreadLoadLocked(m.channel, udp_count_ + wan_tcp_count_);
  }
  if (login) login->Hold();
}

// ---- Session commands --------------------------------------------------------------------

void NetServer::OnExit(const QueuedCommand& c) {
  ExitMsg m;
  if (!ParseExit(c.message.data(), c.message.size(), &m)) return;
  if (m.channel >= channel_count_ || m.userIndex >= UserList::kSlots) return;
  UserList* l = list(m.channel);
  if (!l->IsActiveFrom(m.userIndex, c.connection.get(), SourceAddressOf(c))) return;
  // The user's own type decides what is settled, not the kind in the message.
  RemoveUser(l, m.userIndex);
  if (c.connection) c.connection->Release();
}

void NetServer::OnClientStatus(const QueuedCommand& c) {
  ClientStatusMsg m;
  if (!ParseClientStatus(c.message.data(), c.message.size(), &m)) return;
  if (m.channel >= channel_count_ || m.userIndex >= UserList::kSlots) return;
  UserList* l = list(m.channel);
  if (!l->IsActiveFrom(m.userIndex, c.connection.get(), SourceAddressOf(c))) return;
  l->Status(m.userIndex, m.kind, m);
}

void NetServer::OnAskChannelCount(const QueuedCommand& c) {
  Answer(c, BuildChannelCountAnswer(uint32_t(channel_count_)));
}

void NetServer::OnSendStop(const QueuedCommand& c) {
  SendStopMsg m;
  if (!ParseSendStop(c.message.data(), c.message.size(), &m)) return;
  if (m.channel >= channel_count_ || m.userIndex >= UserList::kSlots || m.kind == kConnectMulticast) return;
  UserList* l = list(m.channel);
  if (!l->IsActiveFrom(m.userIndex, c.connection.get(), SourceAddressOf(c))) return;
  l->SetTransmit(m.userIndex, m.kind, m.send == 1 ? 1 : 0);
}

void NetServer::OnPauseResumeAll(const QueuedCommand& c) {
  PauseResumeAllMsg m;
  if (!ParsePauseResumeAll(c.message.data(), c.message.size(), &m)) return;
  if (m.kind == kConnectMulticast) return;
  const uint32_t source = SourceAddressOf(c);
  const int n = m.count;
  for (int i = 0; i < n; ++i) {
    const PauseResumeEntry& e = m.entries[i];
    if (e.channel >= channel_count_ || e.userIndex >= UserList::kSlots) return;
    if (!list(e.channel)->IsActiveFrom(e.userIndex, c.connection.get(), source)) return;
  }
  for (int i = 0; i < n; ++i) {
    const PauseResumeEntry& e = m.entries[i];
    UserList* l = list(e.channel);
    if (m.resume == 0) {
      Pause(l, e.userIndex, m.kind, i == n - 1 ? n : 0);
    } else {
      Resume(l, e.userIndex, m.kind, i == 0 ? n : 0, i == 0 ? n : n - i);
    }
  }
}

}  // namespace castrel
