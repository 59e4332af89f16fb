// The small HTTP client every request to the router goes through, and the
// SSDP datagram send.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace natwell {

// Longest wait for a TCP connection (ms).
constexpr int kConnectTimeoutMs = 3000;
// Reply waits: up to this many, each at most kReplyWaitMs.
constexpr int kReplyWaits = 5;
constexpr int kReplyWaitMs = 500;

// Sends the request to host:port (dotted IPv4) and reads the reply (at most
// kMaxMessage bytes, read to its Content-Length). 0 for a 2xx reply;
// 0x80040209 without a socket; 0x80040203 when nothing was received (also a
// refused or unanswered connection, a host that is not a dotted address, or
// a request longer than kMaxMessage, which is not sent); 0x80040211 for any
// other reply, with the last router error set from its errorCode element.
int32_t HttpExchange(const std::string& host, int port, std::string_view request, std::string* reply);

// One UDP datagram to the IPv4 address (network order) and port; true when
// the whole text was sent.
bool SendDatagram(int socket, in_addr_t address, uint16_t port, std::string_view text);

}  // namespace natwell
