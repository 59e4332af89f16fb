// Where a viewer is: inside the recorder's local networks (it gets the main
// stream) or outside (it gets the sub stream). Also the host's own address,
// from which the multicast group names are made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace castrel {

// Addresses are IPv4 numbers in host byte order (a.b.c.d = a << 24 | ...).
bool ParseIpv4(const char* text, uint32_t* address);
std::string Ipv4Text(uint32_t address);

struct InterfaceNet {
  uint32_t address = 0;
  uint32_t mask = 0;
  bool up = false;
  bool loopback = false;
};

// 127.0/16, 169.254/16, 172.16-31, 0/8, 10/8 and 192.168/16.
bool IsFixedLocalRange(uint32_t address);

// The whole test. interfaces null means the interface list could not be
// read; then an own address (other than 0.0.0.0) that agrees with the
// client in its first three octets makes the client local.
bool IsLocalNetworkAddress(uint32_t address, const std::vector<InterfaceNet>* interfaces,
                           const std::vector<uint32_t>& ownAddresses);

// The IPv4 interfaces of this host (getifaddrs); false when they cannot be read.
bool ReadInterfaces(std::vector<InterfaceNet>* out);
// The addresses the look-up of this host's own name returns, in order.
std::vector<uint32_t> OwnAddresses();

// CheckLANIP on dotted text: the fixed ranges, then this host's interfaces.
// Text that is not an IPv4 address is outside.
bool CheckLanIp(const char* addressText);

// The last address the look-up of the host's own name returns, "0.0.0.0"
// when there is none. addressCount (optional) gets the number of addresses
// other than 0.0.0.0.
std::string LocalAddressText(int* addressCount = nullptr);

}  // namespace castrel
