// Where a viewer is: inside the local networks or outside.
#include "base/local_network.h"

#include <gtest/gtest.h>

namespace castrel {
namespace {

// The check is non-fatal: a literal that does not parse is reported with its text, and the test
// goes on.
uint32_t Ip(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(ParseIpv4(text, &a)) << text;
  return a;
}

TEST(LocalNetwork, FixedRangesNeedNoInterfaces) {
  // An empty list is not the same as a null one: with it no interface can match and only the fixed
  // ranges decide, while null turns to the own addresses.
  const std::vector<InterfaceNet> none;
  struct Case {
    const char* address;
    bool local;
  } cases[] = {
      {"127.0.0.1", true},    {"10.1.2.3", true},     {"172.16.0.1", true},   {"172.31.255.1", true},
      {"192.168.1.1", true},  {"169.254.1.1", true},  {"0.1.2.3", true},      {"172.32.0.1", false},
      {"127.1.0.1", false},   {"172.15.255.255", false}, {"192.169.0.1", false}, {"8.8.8.8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLocalNetworkAddress(Ip(c.address), &none, {}), c.local) << c.address;
  }
}

TEST(LocalNetwork, AnUpInterfaceSubnetMakesAnAddressLocal) {
  std::vector<InterfaceNet> ifs = {
      {Ip("172.32.0.9"), Ip("255.255.255.0"), true, false},
      {Ip("127.1.0.5"), Ip("255.255.0.0"), true, true},      // loopback: not counted
      {Ip("203.0.113.7"), Ip("255.255.255.0"), false, false},  // down: not counted
  };
  EXPECT_TRUE(IsLocalNetworkAddress(Ip("172.32.0.1"), &ifs, {}));
  EXPECT_FALSE(IsLocalNetworkAddress(Ip("172.32.1.1"), &ifs, {}));
  EXPECT_FALSE(IsLocalNetworkAddress(Ip("127.1.0.1"), &ifs, {}));
  EXPECT_FALSE(IsLocalNetworkAddress(Ip("203.0.113.8"), &ifs, {}));
  // Same address and mask as the second entry with only the loopback flag cleared, so that flag
  // alone decided the result above.
  ifs.push_back({Ip("127.1.0.5"), Ip("255.255.0.0"), true, false});
  EXPECT_TRUE(IsLocalNetworkAddress(Ip("127.1.0.1"), &ifs, {}));
}

TEST(LocalNetwork, WithoutInterfacesTheOwnAddressesDecideByThreeOctets) {
  std::vector<uint32_t> own = {0, Ip("203.0.113.7")};
  EXPECT_TRUE(IsLocalNetworkAddress(Ip("203.0.113.200"), nullptr, own));
  EXPECT_FALSE(IsLocalNetworkAddress(Ip("203.0.114.7"), nullptr, own));
  EXPECT_FALSE(IsLocalNetworkAddress(Ip("40.0.0.1"), nullptr, {0}));  // 0.0.0.0 is no own address
}

TEST(LocalNetwork, AddressesInThisHostsSubnetsAreLocal) {
  std::vector<InterfaceNet> ifs;
  ASSERT_TRUE(ReadInterfaces(&ifs));
  for (const InterfaceNet& i : ifs) {
    if (!i.up || i.loopback || i.address == 0 || i.mask == 0xFFFFFFFFu) continue;
    uint32_t neighbour = (i.address & i.mask) | ((i.address + 1) & ~i.mask);
    EXPECT_TRUE(CheckLanIp(Ipv4Text(neighbour).c_str())) << Ipv4Text(neighbour);
  }
}

TEST(LocalNetwork, TextsAndThisHost) {
  EXPECT_TRUE(CheckLanIp("127.0.0.1"));
  EXPECT_FALSE(CheckLanIp("not an address"));
  EXPECT_FALSE(CheckLanIp(nullptr));
  EXPECT_FALSE(CheckLanIp("256.1.1.1"));
  EXPECT_EQ(Ipv4Text(Ip("192.0.2.44")), "192.0.2.44");
  std::vector<InterfaceNet> ifs;
  ASSERT_TRUE(ReadInterfaces(&ifs));
  EXPECT_FALSE(ifs.empty());
  int count = -1;
  std::string local = LocalAddressText(&count);
  uint32_t a;
  EXPECT_TRUE(ParseIpv4(local.c_str(), &a)) << local;
  EXPECT_GE(count, 0);
}

}  // namespace
}  // namespace castrel
