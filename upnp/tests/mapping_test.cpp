// The exports against the fake gateway on loopback: mapping with its
// conflict retries and confirmation, unmapping, the mapping list and the
// object's fields.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "Natwell.h"
#include "core/mapper.h"
#include "core/state.h"
#include "fake_gateway.h"
#include "platform/kernel.h"

namespace natwell::test {
namespace {


// Runs the exported functions against a fake gateway that belongs to the single test. gtest builds
// a new fixture object for each test, so the gateway's mapping table, script and request log start
// fresh, while the exported object, the list and State() are process-wide and have to be cleared
// by TearDown.
class NatwellMapping : public ::testing::Test {
 protected:
  // The fixed seed makes the random external ports repeatable; TwoConflictsThenARandomPort seeds
  // with 1 again to work out which ports were tried.
  void SetUp() override {
    gateway.Aim();
    SeedRandom(1);
  }
  // The list needs its own clean-up call because freeUpnp leaves the entries in place, as
  // NewObjectFreesTheOldList shows. The gateway member is still alive here, since members are
  // destroyed after TearDown.
  void TearDown() override {
    CleanUpUpnpPortMappingList();
    freeUpnp();
    ResetStateForTests();
  }
  FakeGateway gateway;
};

TEST_F(NatwellMapping, ObjectDefaultsAndLifecycle) {
  EXPECT_EQ(g_pUpnpCObj, nullptr);
  UpnpPortMapper* m = iniUpnp();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(g_pUpnpCObj, m);
  EXPECT_NE(m->ops, nullptr);
  EXPECT_EQ(m->internalPort, 80);
  EXPECT_EQ(m->externalPort, 80);
  EXPECT_STREQ(m->protocol, "TCP");
  EXPECT_EQ(m->result, -1);
  EXPECT_EQ(m->unmapRequest, nullptr);
  EXPECT_EQ(m->lastMappedPort, 0);
  ASSERT_NE(GetHeadList(), nullptr);
  EXPECT_EQ(GetHeadList()->next, nullptr);
  freeUpnp();
  EXPECT_EQ(g_pUpnpCObj, nullptr);
  EXPECT_NE(GetHeadList(), nullptr);  // the sentinel stays
  // MapPort after freeUpnp makes a new object.
  long kernelObjects = DvrKernelObjectCount();
  // The count above was taken with no object alive, so it is the baseline. Two calls in a row must
  // raise it by one, not two: the second call has to release the first thread's handle before
  // keeping its own.
  EXPECT_EQ(MapPort(0, 0, 8000, 0, 1), 0);
  ASSERT_NE(g_pUpnpCObj, nullptr);
  EXPECT_EQ(MapPort(0, 0, 8000, 0, 1), 0);
  // The object holds the last mapping thread's handle only, until it goes.
  EXPECT_EQ(DvrKernelObjectCount(), kernelObjects + 1);
  freeUpnp();
  EXPECT_EQ(DvrKernelObjectCount(), kernelObjects);
}

// An external port of 0 means "use the internal port": the router gets 8000 and lastMappedPort
// becomes 8000. The object's externalPort and the description still carry the 0 that was passed
// in. The last argument picks the protocol, 1 for TCP and 0 for UDP.
TEST_F(NatwellMapping, MapPortWithExternalZero) {
  EXPECT_EQ(MapPort(0, 0, 8000, 0, 1), NATWELL_MAP_OK);
  std::vector<FakeMapping> table = gateway.Mappings();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].externalPort, 8000);
  EXPECT_EQ(table[0].internalPort, 8000);
  EXPECT_EQ(table[0].protocol, "TCP");
  EXPECT_EQ(table[0].description, "Client_Upnp [TCP: 0]");
  in_addr a{};
  // The client address depends on the machine running the test, so it is checked for being a valid
  // IPv4 text and not for a value.
  EXPECT_EQ(inet_pton(AF_INET, table[0].client.c_str(), &a), 1) << table[0].client;
  UpnpPortMapper* m = g_pUpnpCObj;
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->internalPort, 8000);
  EXPECT_EQ(m->externalPort, 0);
  EXPECT_STREQ(m->protocol, "TCP");
  EXPECT_EQ(m->result, 0);
  EXPECT_EQ(m->lastMappedPort, 8000);
  EXPECT_NE(m->mappingThread, nullptr);
  EXPECT_EQ(gateway.CountAction("AddPortMapping"), 1);
  EXPECT_EQ(gateway.CountAction("GetSpecificPortMappingEntry"), 1);
  // One discovery serves the next calls.
  EXPECT_EQ(MapPort(0, 0, 9000, 9001, 0), NATWELL_MAP_OK);
  EXPECT_STREQ(g_pUpnpCObj->protocol, "UDP");
  EXPECT_EQ(g_pUpnpCObj->lastMappedPort, 9001);
  EXPECT_EQ(gateway.Mappings()[1].description, "Client_Upnp [UDP: 9001]");
  // One search pass sends three datagrams, so a total of 3 after two MapPort calls shows that the
  // second reused the first one's discovery.
  EXPECT_EQ(gateway.Datagrams().size(), 3u);
}

TEST_F(NatwellMapping, TwoConflictsThenARandomPort) {
  int adds = 0;
  // A returned string replaces the gateway's answer; nullopt lets it handle the request as usual.
  // The counter stands after the action test, so other requests don't advance it: adds 1 and 2 get
  // error 718, and add 3 goes through.
  gateway.SetScript([&](const HttpRequest& r) -> std::optional<std::string> {
    if (r.action == "AddPortMapping" && ++adds <= 2) return FakeGateway::SoapError(718, "ConflictInMappingEntry");
    return std::nullopt;
  });
  EXPECT_EQ(MapPort(0, 0, 8000, 8000, 1), NATWELL_MAP_OK);
  std::vector<HttpRequest> requests = gateway.Requests();
  std::vector<int> ports;
  for (const HttpRequest& r : requests)
    if (r.action == "AddPortMapping") ports.push_back(std::atoi(r.Arg("NewExternalPort").c_str()));
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], 8000);
  // Seeding again replays the sequence begun in SetUp, so the next two draws must equal the second
  // and third ports tried. This holds as long as MapPort draws nothing else from the generator; an
  // extra draw there would break the test.
  SeedRandom(1);
  EXPECT_EQ(ports[1], RandomExternalPort());
  EXPECT_EQ(ports[2], RandomExternalPort());
  EXPECT_GE(ports[2], 2049);
  EXPECT_LE(ports[2], 65533);
  EXPECT_EQ(g_pUpnpCObj->lastMappedPort, ports[2]);
  // The description keeps the port asked for.
  EXPECT_EQ(gateway.Mappings()[0].description, "Client_Upnp [TCP: 8000]");
}

// When the conflict never ends, MapPort gives up after 255 add requests. It never reaches the
// confirmation query, and lastMappedPort keeps its initial 0.
TEST_F(NatwellMapping, ConflictsUseUpTheRetries) {
  gateway.SetScript([](const HttpRequest& r) -> std::optional<std::string> {
    if (r.action == "AddPortMapping") return FakeGateway::SoapError(718, "ConflictInMappingEntry");
    return std::nullopt;
  });
  EXPECT_EQ(MapPort(0, 0, 8000, 8000, 1), NATWELL_MAP_RETRIES);
  EXPECT_EQ(gateway.CountAction("AddPortMapping"), 255);
  EXPECT_EQ(gateway.CountAction("GetSpecificPortMappingEntry"), 0);
  EXPECT_EQ(g_pUpnpCObj->result, NATWELL_MAP_RETRIES);
  EXPECT_EQ(g_pUpnpCObj->lastMappedPort, 0);
}

// Here the conflict comes from the gateway's own table, not from a script. The first add hits the
// other client's 8000, the second uses a random port, and the other client's entry survives beside
// the new one.
TEST_F(NatwellMapping, ConflictWithARealMappingOfAnotherClient) {
  gateway.AddMapping({8000, "TCP", 8000, "10.99.99.99", "other"});
  EXPECT_EQ(MapPort(0, 0, 8000, 8000, 1), NATWELL_MAP_OK);
  EXPECT_EQ(gateway.CountAction("AddPortMapping"), 2);
  EXPECT_NE(g_pUpnpCObj->lastMappedPort, 8000);
  EXPECT_EQ(gateway.Mappings().size(), 2u);
}

// Just a conflict is worth another port. Error 606 ends the call after a single add, and the
// router's code stays readable in State().lastRouterError.
TEST_F(NatwellMapping, OtherRouterErrorIsIndex9) {
  gateway.SetScript([](const HttpRequest& r) -> std::optional<std::string> {
    if (r.action == "AddPortMapping") return FakeGateway::SoapError(606, "Action not authorized");
    return std::nullopt;
  });
  EXPECT_EQ(MapPort(0, 0, 80, 80, 1), NATWELL_MAP_ROUTER_REFUSED);
  EXPECT_EQ(State().lastRouterError, 606);
  EXPECT_EQ(gateway.CountAction("AddPortMapping"), 1);
}

// The add itself succeeds here. MapPort then reads the entry back, and a client address other than
// the one it sent makes the mapping count as unconfirmed, so lastMappedPort isn't set.
TEST_F(NatwellMapping, ConfirmationNamingAnotherClientIs5) {
  gateway.SetReportedClient("10.88.88.88");
  EXPECT_EQ(MapPort(0, 0, 8000, 8000, 1), NATWELL_MAP_NOT_CONFIRMED);
  EXPECT_EQ(g_pUpnpCObj->lastMappedPort, 0);
}

TEST_F(NatwellMapping, UnconfirmableMappingIs5) {
  gateway.SetScript([](const HttpRequest& r) -> std::optional<std::string> {
    if (r.action == "GetSpecificPortMappingEntry") return FakeGateway::SoapError(714, "NoSuchEntryInArray");
    return std::nullopt;
  });
  EXPECT_EQ(MapPort(0, 0, 8000, 8000, 1), NATWELL_MAP_NOT_CONFIRMED);
}

// Without an answer the search runs twice, three datagrams and about one second per pass, giving 6
// datagrams. The lower bound of 1.9 leaves a little room for timer rounding.
TEST_F(NatwellMapping, NoAnswerIs3AfterTwoPasses) {
  gateway.SetSsdpSilent(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(MapPort(0, 0, 8000, 8000, 1), NATWELL_MAP_NO_ROUTER);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 10.0);  // two 1-second waits, however loaded the machine
  EXPECT_EQ(gateway.Datagrams().size(), 6u);
  EXPECT_EQ(g_pUpnpCObj->result, NATWELL_MAP_NO_ROUTER);
}

TEST_F(NatwellMapping, SilentRouterIs4) {
  gateway.SetScript([](const HttpRequest& r) -> std::optional<std::string> {
    if (r.action == "AddPortMapping") return std::string();  // closed without an answer
    return std::nullopt;
  });
  EXPECT_EQ(MapPort(0, 0, 8000, 8000, 1), NATWELL_MAP_NO_REPLY);
}

// The request record is null until the first unmap and is then refilled by later calls. Reading
// through m after those calls relies on UnMapPort keeping the existing object.
TEST_F(NatwellMapping, UnMapPort) {
  gateway.AddMapping({8000, "TCP", 8000, "127.0.0.1", "x"});
  EXPECT_EQ(UnMapPort(0, 0, 8000, 1), 0);
  EXPECT_TRUE(gateway.Mappings().empty());
  UpnpPortMapper* m = g_pUpnpCObj;
  ASSERT_NE(m, nullptr);
  ASSERT_NE(m->unmapRequest, nullptr);
  EXPECT_EQ(m->unmapRequest->externalPort, 8000);
  EXPECT_STREQ(m->unmapRequest->protocol, "TCP");
  EXPECT_STREQ(m->unmapRequest->remoteHost, "");
  EXPECT_EQ(m->externalPort, 8000);
  EXPECT_EQ(m->result, 0);
  // Error 714 (no such entry) counts as success.
  EXPECT_EQ(UnMapPort(0, 0, 8000, 0), 0);
  EXPECT_EQ(State().lastRouterError, 714);
  EXPECT_STREQ(m->unmapRequest->protocol, "UDP");
  std::vector<HttpRequest> requests = gateway.Requests();
  EXPECT_EQ(requests.back().Arg("NewProtocol"), "UDP");
  // Any other router error fails.
  gateway.SetScript([](const HttpRequest&) { return std::optional<std::string>(FakeGateway::SoapError(501, "x")); });
  EXPECT_EQ(UnMapPort(0, 0, 8000, 1), 1);
  EXPECT_EQ(m->result, 1);
}

// UnMapPort returns the same 1 for a missing router as for a router error, whereas MapPort has
// separate codes.
TEST_F(NatwellMapping, UnMapPortWithoutRouterIs1) {
  gateway.SetSsdpSilent(true);
  EXPECT_EQ(UnMapPort(0, 0, 8000, 1), 1);
}

// Entries are asked for by index from 0 up and put in directly behind the sentinel, which reverses
// them. Three mappings take four requests: index 3 fails, and that failure is the normal end of
// the list, so NATWELL_E_NO_ENTRY is the expected result of a full read.
TEST_F(NatwellMapping, ListReadsHighestIndexFirst) {
  gateway.AddMapping({8000, "TCP", 8000, "127.0.0.1", "a"});
  gateway.AddMapping({8001, "UDP", 8001, "127.0.0.2", "b"});
  gateway.AddMapping({8002, "TCP", 8002, "127.0.0.3", std::string(120, 'c')});
  EXPECT_EQ(CreateUpnpPortMappingList(), NATWELL_E_NO_ENTRY);
  PortMappingEntry* head = GetHeadList();
  ASSERT_NE(head, nullptr);
  EXPECT_STREQ(head->externalPort, "");
  const char* indexes[] = {"2", "1", "0"};
  const char* ports[] = {"8002", "8001", "8000"};
  PortMappingEntry* e = head->next;
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->index, indexes[i]);
    EXPECT_STREQ(e->externalPort, ports[i]);
    e = e->next;
  }
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(std::strlen(head->next->description), 79u);
  EXPECT_STREQ(head->next->next->protocol, "UDP");
  // The lookup goes by port number whatever the protocol, and it reads the list in memory: the
  // request count stays at 4, and after the clean-up below 8000 is no longer found although the
  // gateway still has it.
  EXPECT_EQ(ExternalPortIsExist(8000), 1);
  EXPECT_EQ(ExternalPortIsExist(8001), 1);
  EXPECT_EQ(ExternalPortIsExist(8003), 0);
  EXPECT_EQ(gateway.CountAction("GetGenericPortMappingEntry"), 4);
  // Read again: the old entries are freed first.
  EXPECT_EQ(CreateUpnpPortMappingList(), NATWELL_E_NO_ENTRY);
  int count = 0;
  for (e = GetHeadList()->next; e; e = e->next) ++count;
  EXPECT_EQ(count, 3);
  CleanUpUpnpPortMappingList();
  EXPECT_EQ(GetHeadList()->next, nullptr);
  EXPECT_EQ(ExternalPortIsExist(8000), 0);
}

// With 120 mappings the read stops after indexes 0 to 99, without asking for index 100.
// NATWELL_E_RETRIES therefore means a cut list whose first 100 entries are usable.
TEST_F(NatwellMapping, ListStopsAfter100Entries) {
  for (int i = 0; i < 120; ++i) gateway.AddMapping({10000 + i, "TCP", 10000 + i, "127.0.0.1", "m"});
  EXPECT_EQ(CreateUpnpPortMappingList(), NATWELL_E_RETRIES);
  int count = 0;
  for (PortMappingEntry* e = GetHeadList()->next; e; e = e->next) ++count;
  EXPECT_EQ(count, 100);
  EXPECT_STREQ(GetHeadList()->next->index, "99");
  EXPECT_EQ(gateway.CountAction("GetGenericPortMappingEntry"), 100);
}

TEST_F(NatwellMapping, ListWithoutRouter) {
  gateway.SetSsdpSilent(true);
  EXPECT_EQ(CreateUpnpPortMappingList(), NATWELL_E_NO_ROUTER);
}

// Entries outlive freeUpnp but not the next iniUpnp, so a pointer into the list must not be kept
// across the making of a new object.
TEST_F(NatwellMapping, NewObjectFreesTheOldList) {
  gateway.AddMapping({8000, "TCP", 8000, "127.0.0.1", "a"});
  EXPECT_EQ(CreateUpnpPortMappingList(), NATWELL_E_NO_ENTRY);
  ASSERT_NE(GetHeadList()->next, nullptr);
  freeUpnp();
  EXPECT_NE(GetHeadList()->next, nullptr);  // freeUpnp leaves the list
  iniUpnp();
  EXPECT_EQ(GetHeadList()->next, nullptr);
}

// The check throws its finding away: discovered stays false and a second call sends three more
// datagrams. A later MapPort does its own search, so an earlier failed check doesn't block it.
TEST_F(NatwellMapping, RouterIsExistSearchesEveryTime) {
  EXPECT_EQ(RouterIsExist(), 0);
  EXPECT_FALSE(State().discovered);
  EXPECT_EQ(gateway.Datagrams().size(), 3u);
  EXPECT_EQ(RouterIsExist(), 0);
  EXPECT_EQ(gateway.Datagrams().size(), 6u);
  gateway.SetSsdpSilent(true);
  EXPECT_EQ(RouterIsExist(), NATWELL_E_NO_GATEWAY);
  // The next operation searches again (and the gateway answers once more).
  gateway.SetSsdpSilent(false);
  EXPECT_EQ(MapPort(0, 0, 8000, 0, 1), 0);
}

TEST_F(NatwellMapping, ExportsWithoutList) {
  EXPECT_EQ(ExternalPortIsExist(8000), 0);
}

// An address of 0 means that none was found, which is allowed on a machine without a network. The
// value is in network byte order, so ntohl is needed before the top byte can be compared with 127.
TEST(NatwellLocalAddress, NeverLoopback) {
  in_addr_t address = LocalIpv4Address();
  if (address != 0) {
    EXPECT_NE(ntohl(address) >> 24, 127u);
  }
}

}  // namespace
}  // namespace natwell::test
