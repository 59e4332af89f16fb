// The local-network test of client addresses and the host's own address.
#include "base/local_network.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <unistd.h>

namespace castrel {

// Decides whether an IPv4 address counts as local and looks up the host's own addresses.
// CheckLanIp parses the text, tries the fixed ranges, and then gives IsLocalNetworkAddress either
// the interface list or, if that cannot be read, the addresses found by host name. Values are
// converted from network order as they leave the system calls, so the masks and shifts work on
// plain numbers.
bool ParseIpv4(const char* text, uint32_t* address) {
  in_addr a{};
  if (!text || inet_pton(AF_INET, text, &a) != 1) return false;
  *address = ntohl(a.s_addr);
  return true;
}

std::string Ipv4Text(uint32_t address) {
  in_addr a{};
  a.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

bool IsFixedLocalRange(uint32_t address) {
  struct Range {
    uint32_t net;
    uint32_t mask;
  };
  static const Range kRanges[] = {
      {0x7F000000u, 0xFFFF0000u},  // 127.0/16
      {0xA9FE0000u, 0xFFFF0000u},  // 169.254/16
      {0xAC100000u, 0xFFF00000u},  // 172.16/12
      {0x00000000u, 0xFF000000u},  // 0/8
      {0x0A000000u, 0xFF000000u},  // 10/8
      {0xC0A80000u, 0xFFFF0000u},  // 192.168/16
  };
  for (const Range& r : kRanges) {
    // For 172.16/12, 0xAC140105 masks to 0xAC100000 and matches, while 0xAC200001 masks to
    // 0xAC200000 and does not.
    if ((address & r.mask) == r.net) return true;
  }
  return false;
}

bool IsLocalNetworkAddress(uint32_t address, const std::vector<InterfaceNet>* interfaces,
                           const std::vector<uint32_t>& ownAddresses) {
  if (IsFixedLocalRange(address)) return true;
  if (interfaces) {
    for (const InterfaceNet& i : *interfaces) {
      if (!i.up || i.loopback || i.address == 0) continue;
      if ((i.address & i.mask) == (address & i.mask)) return true;
    }
    // A list that was read settles the answer, even an empty one; ownAddresses counts only when
    // interfaces is null.
    return false;
  }
  for (uint32_t own : ownAddresses) {
    // No mask is known here, so the shift drops the last octet and compares as if the network were
    // a /24.
    if (own != 0 && (own >> 8) == (address >> 8)) return true;
  }
  return false;
}

bool ReadInterfaces(std::vector<InterfaceNet>* out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  // Cleared only after the list was read, so a failure leaves the caller's vector as it was.
  out->clear();
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface may have no address at all, so the null test must come before the family is
    // read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    InterfaceNet n;
    n.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    n.mask = i->ifa_netmask ? ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr) : 0;
    n.up = (i->ifa_flags & IFF_UP) != 0;
    n.loopback = (i->ifa_flags & IFF_LOOPBACK) != 0;
    out->push_back(n);
  }
  freeifaddrs(list);
  return true;
}

std::vector<uint32_t> OwnAddresses() {
  std::vector<uint32_t> result;
  char name[256] = {};
  // The last byte stays out of reach and zero, so a name cut to fit is still terminated.
  if (gethostname(name, sizeof(name) - 1) != 0) return result;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Without a socket type, getaddrinfo may return the same address once per type, which would
  // inflate the count in LocalAddressText.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return result;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (a->ai_family != AF_INET || !a->ai_addr) continue;
    result.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr));
  }
  freeaddrinfo(found);
  return result;
}

bool CheckLanIp(const char* addressText) {
  uint32_t address = 0;
  if (!ParseIpv4(addressText, &address)) return false;
  if (IsFixedLocalRange(address)) return true;
  std::vector<InterfaceNet> interfaces;
  if (ReadInterfaces(&interfaces)) return IsLocalNetworkAddress(address, &interfaces, {});
  return IsLocalNetworkAddress(address, nullptr, OwnAddresses());
}

std::string LocalAddressText(int* addressCount) {
  std::vector<uint32_t> own = OwnAddresses();
  int count = 0;
  for (uint32_t a : own) {
    if (a != 0) ++count;
  }
  if (addressCount) *addressCount = count;
  return own.empty() ? std::string("0.0.0.0") : Ipv4Text(own.back());
}

}  // namespace castrel
