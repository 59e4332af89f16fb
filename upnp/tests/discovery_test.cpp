// Gateway discovery and the HTTP client against the fake gateway on
// loopback, and a table of bad replies.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Natwell.h"
#include "core/discovery.h"
#include "core/http.h"
#include "core/soap.h"
#include "core/text.h"
#include "core/state.h"
#include "fake_gateway.h"

namespace natwell::test {
namespace {

// Each test gets its own gateway on fresh ports. SetUp aims the library at it after a reset, and
// TearDown resets the library's state while the gateway still runs; the gateway's destructor then
// stops its threads.
class NatwellDiscovery : public ::testing::Test {
 protected:
  void SetUp() override { gateway.Aim(); }
  void TearDown() override { ResetStateForTests(); }
  FakeGateway gateway;
};

// The gateway answers only the WANIPConnection:1 target, yet it must see all three targets of the
// first pass. The control URL is the description's path put behind the address the description
// came from.
TEST_F(NatwellDiscovery, SearchTextsThreePerPassAndControlUrl) {
  ASSERT_EQ(DiscoverGatewayOnce(true), 0);
  EXPECT_EQ(State().controlUrl, gateway.BaseUrl() + "/ctl/IPConn");
  EXPECT_EQ(State().serviceType, "urn:schemas-upnp-org:service:WANIPConnection:1");
  std::vector<std::string> sent = gateway.Datagrams();
  ASSERT_EQ(sent.size(), 3u);
  for (int row = 0; row < 3; ++row) EXPECT_EQ(sent[row], SearchMessage(SearchTarget(row, 1)));
  // Written out in full because the loop above takes its expected text from the library's own
  // SearchMessage, which would hide a mistake made there.
  EXPECT_EQ(sent[0],
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 6\r\n"
            "ST: urn:schemas-upnp-org:service:WANPPPConnection:1\r\n\r\n");
  // One GET is the whole HTTP traffic of a discovery. The head is compared with its closing blank
  // line, so an added or missing header fails here.
  std::vector<HttpRequest> requests = gateway.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head, "GET /rootDesc.xml HTTP/1.1\r\nHOST: 127.0.0.1:" +
                                  std::to_string(gateway.httpPort()) + "\r\nACCEPT-LANGUAGE: en\r\n\r\n");
  // Known: no second search.
  ASSERT_EQ(DiscoverGatewayOnce(true), 0);
  // Still the three datagrams of the first call: a known gateway is reported without sending
  // again.
  EXPECT_EQ(gateway.Datagrams().size(), 3u);
}

// A silent gateway still records what it receives, so the test can count the searches as well as
// time them.
TEST_F(NatwellDiscovery, NoAnswerFailsAfterTwoPasses) {
  gateway.SetSsdpSilent(true);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DiscoverGatewayOnce(true), NATWELL_E_NO_GATEWAY);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Two waits of one second should take 2.0 seconds; 1.9 leaves room for timer rounding.
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 10.0);  // two 1-second waits, however loaded the machine
  std::vector<std::string> sent = gateway.Datagrams();
  ASSERT_EQ(sent.size(), 6u);
  // Two passes of three targets, in the same order: datagram 4 is row 4 % 3 = 1 of the second
  // pass.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sent[i], SearchMessage(SearchTarget(i % 3, 1)));
  // The flag says that a search was made, not that it found something.
  EXPECT_TRUE(State().discovered);
}

// The header name is in mixed case, the value has blanks on both sides and the URL stops after the
// port. The name must match in any case, the value must be trimmed, and the missing path must be
// requested as "/", for which the gateway also serves its description.
TEST_F(NatwellDiscovery, MixedCaseLocationAndPathlessLocation) {
  gateway.SetSsdpAnswer("HTTP/1.1 200 OK\r\nST: urn:schemas-upnp-org:service:WANIPConnection:1\r\nlOcAtIoN:   " +
                        gateway.BaseUrl() + "  \r\n\r\n");
  ASSERT_EQ(DiscoverGatewayOnce(true), 0);
  std::vector<HttpRequest> requests = gateway.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/");
}

// Shows that the choice between two known services follows the library's preference and not their
// order in the document.
TEST_F(NatwellDiscovery, PppServiceIsTakenFirst) {
  std::string both = FakeGateway::StandardDescription();
  std::string ppp =
      "<service><serviceType>urn:schemas-upnp-org:service:WANPPPConnection:1</serviceType>"
      "<controlURL>/ctl/PPPConn</controlURL></service>";
  // Inserted just before the list's end tag, so the PPP service stands after the IP one and would
  // lose if the first in the text were taken.
  both.insert(both.find("</serviceList>"), ppp);
  gateway.SetDescription(both);
  ASSERT_EQ(DiscoverGatewayOnce(true), 0);
  EXPECT_EQ(State().serviceType, "urn:schemas-upnp-org:service:WANPPPConnection:1");
  EXPECT_EQ(State().controlUrl, gateway.BaseUrl() + "/ctl/PPPConn");
}

// Calls the parser directly, without network traffic. The second argument is the host and port the
// description is taken to come from, used when the description names no base of its own.
TEST_F(NatwellDiscovery, UrlBaseAndRelativeAndAbsoluteControlUrls) {
  std::string d = FakeGateway::StandardDescription("<URLBase>http://127.0.0.1:1/base</URLBase>");
  // URLBase wins over the host passed in: the result has port 1 and the /base path, not port 2.
  ASSERT_TRUE(ParseDeviceDescription(d, "127.0.0.1:2", 1));
  EXPECT_EQ(State().controlUrl, "http://127.0.0.1:1/base/ctl/IPConn");
  std::string relative = FakeGateway::StandardDescription();
  // 11 is the length of "/ctl/IPConn". The replacement lacks the leading slash, and the parser has
  // to put one between host and path.
  relative.replace(relative.find("/ctl/IPConn"), 11, "ctl/IPConn");
  ASSERT_TRUE(ParseDeviceDescription(relative, "127.0.0.1:2", 1));
  EXPECT_EQ(State().controlUrl, "http://127.0.0.1:2/ctl/IPConn");
  std::string absolute = FakeGateway::StandardDescription();
  // A control URL with its own scheme and host is taken as it is; neither the base nor the passed
  // host is put before it.
  absolute.replace(absolute.find("/ctl/IPConn"), 11, "http://127.0.0.1:3/c");
  ASSERT_TRUE(ParseDeviceDescription(absolute, "127.0.0.1:2", 1));
  EXPECT_EQ(State().controlUrl, "http://127.0.0.1:3/c");
  // No known service: the earlier control URL stands.
  EXPECT_TRUE(ParseDeviceDescription("<root></root>", "127.0.0.1:2", 1));
  EXPECT_EQ(State().controlUrl, "http://127.0.0.1:3/c");
  // With the state reset there is no earlier control URL to fall back on, so the same empty
  // description that passed above now fails.
  ResetStateForTests();
  EXPECT_FALSE(ParseDeviceDescription("<root></root>", "127.0.0.1:2", 1));
  // A service without its end tag is not taken.
  EXPECT_FALSE(ParseDeviceDescription(
      "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>/x</controlURL>",
      "127.0.0.1:2", 1));
}

// The gateway sends the header, waits 50 ms and then sends the body. A client that stopped after
// its first read would have no description to parse, so success shows that it waits for the
// announced length.
TEST_F(NatwellDiscovery, RepliesAreReadToTheirContentLength) {
  gateway.SetSplitReplies(true);
  ASSERT_EQ(DiscoverGatewayOnce(true), 0);
  EXPECT_EQ(State().controlUrl, gateway.BaseUrl() + "/ctl/IPConn");
}

// A status outside 2xx gives NATWELL_E_ROUTER, and the code inside the errorCode element goes to
// the shared state, here 718.
TEST_F(NatwellDiscovery, ErrorReplySetsTheRouterError) {
  gateway.SetRawHttpReply(FakeGateway::SoapError(718, "ConflictInMappingEntry"));
  std::string reply;
  EXPECT_EQ(HttpExchange("127.0.0.1", gateway.httpPort(), "GET / HTTP/1.1\r\n\r\n", &reply), NATWELL_E_ROUTER);
  EXPECT_EQ(State().lastRouterError, 718);
  // No errorCode in this reply: the error becomes -1, and the 718 of the exchange before must not
  // remain.
  gateway.SetRawHttpReply("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(HttpExchange("127.0.0.1", gateway.httpPort(), "GET / HTTP/1.1\r\n\r\n", &reply), NATWELL_E_ROUTER);
  EXPECT_EQ(State().lastRouterError, -1);
}

// Three ways to get no reply: nobody listens, the host is not a numeric address, and the request
// is too long. They share one result code.
TEST_F(NatwellDiscovery, RefusedConnectionAndOversizedRequest) {
  std::string reply;
  // A closed loopback port: refused at once.
  EXPECT_EQ(HttpExchange("127.0.0.1", 1, "GET / HTTP/1.1\r\n\r\n", &reply), NATWELL_E_NO_REPLY);
  EXPECT_EQ(HttpExchange("not-an-address", gateway.httpPort(), "GET / HTTP/1.1\r\n\r\n", &reply), NATWELL_E_NO_REPLY);
  // One byte over the limit: 10241 bytes against a kMaxMessage of 10240.
  std::string big(kMaxMessage + 1, 'x');
  EXPECT_EQ(HttpExchange("127.0.0.1", gateway.httpPort(), big, &reply), NATWELL_E_NO_REPLY);
  // Two of the calls named the gateway's real port, yet it recorded no request.
  EXPECT_TRUE(gateway.Requests().empty());
}

// Bad SSDP answers: each one makes the discovery fail cleanly.
TEST_F(NatwellDiscovery, BadSearchAnswers) {
  const std::string base = gateway.BaseUrl();
  const std::string st = "ST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n";
  // Apart from the fault its name tells, a row stays close to a usable answer. In "oversized
  // datagram" the 20000 filler bytes push LOCATION beyond the 10240 bytes that are read, so that
  // row amounts to an answer without a location.
  const struct {
    const char* name;
    std::string answer;
  } rows[] = {
      {"not http", "NOTIFY * HTTP/1.1\r\n" + st + "LOCATION: " + base + "/rootDesc.xml\r\n\r\n"},
      {"404", "HTTP/1.1 404 Not Found\r\n" + st + "LOCATION: " + base + "/rootDesc.xml\r\n\r\n"},
      {"no status code", "HTTP/1.1\r\n" + st + "LOCATION: " + base + "/rootDesc.xml\r\n\r\n"},
      {"no known target", "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\nLOCATION: " + base + "/rootDesc.xml\r\n\r\n"},
      {"no location", "HTTP/1.1 200 OK\r\n" + st + "\r\n"},
      {"location without scheme", "HTTP/1.1 200 OK\r\n" + st + "LOCATION: 127.0.0.1/rootDesc.xml\r\n\r\n"},
      {"empty host", "HTTP/1.1 200 OK\r\n" + st + "LOCATION: http:///rootDesc.xml\r\n\r\n"},
      {"host name, not an address", "HTTP/1.1 200 OK\r\n" + st + "LOCATION: http://localhost:1/x\r\n\r\n"},
      {"closed port", "HTTP/1.1 200 OK\r\n" + st + "LOCATION: http://127.0.0.1:1/x\r\n\r\n"},
      {"port out of range", "HTTP/1.1 200 OK\r\n" + st + "LOCATION: http://127.0.0.1:70000/x\r\n\r\n"},
      {"oversized location", "HTTP/1.1 200 OK\r\n" + st + "LOCATION: " + base + "/" + std::string(9000, 'a') +
                                 "\r\n\r\n"},
      {"oversized datagram", "HTTP/1.1 200 OK\r\n" + st + std::string(20000, 'x') + "\r\nLOCATION: " + base +
                                 "/rootDesc.xml\r\n\r\n"},
      {"NUL before location", std::string("HTTP/1.1 200 OK\r\n") + st + std::string(1, '\0') + "LOCATION: " + base +
                                  "/rootDesc.xml\r\n\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Aiming again resets the library, so no row profits from an earlier row's result. The
    // gateway's own settings survive this, which is why the answer is set anew for each row.
    gateway.Aim();
    gateway.SetSsdpAnswer(row.answer);
    EXPECT_EQ(DiscoverGatewayOnce(true), NATWELL_E_NO_GATEWAY);
    EXPECT_TRUE(State().controlUrl.empty());
  }
}

// Bad description replies: each one makes the discovery fail cleanly.
TEST_F(NatwellDiscovery, BadDescriptionReplies) {
  // Left open on purpose: a row adds the control URL and the end tag, or leaves one of them out.
  const std::string ip = "<service><serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>";
  // The "empty reply" row sends one NUL because an empty raw reply means "not set" to the gateway,
  // which would then serve its normal description. In the oversized row 12000 blanks push the
  // service past the 10240 bytes kept.
  const struct {
    const char* name;
    std::string reply;
  } rows[] = {
      {"empty reply", std::string(1, '\0')},
      {"garbage", "\x01\x02\x03 garbage"},
      {"status only", "HTTP/1.1 200 OK"},
      {"404", FakeGateway::HttpReply(404, FakeGateway::StandardDescription())},
      {"no service", FakeGateway::HttpReply(200, "<root><device></device></root>")},
      {"service without end", FakeGateway::HttpReply(200, ip + "<controlURL>/c</controlURL>")},
      {"empty control URL", FakeGateway::HttpReply(200, ip + "<controlURL></controlURL></service>")},
      {"no control URL", FakeGateway::HttpReply(200, ip + "</service>")},
      {"unclosed control URL", FakeGateway::HttpReply(200, ip + "<controlURL>/c</service>")},
      {"oversized, service past the cut",
       FakeGateway::HttpReply(200, std::string(12000, ' ') + FakeGateway::StandardDescription())},
      {"lying Content-Length", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n<root/>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    gateway.Aim();
    gateway.SetRawHttpReply(row.reply);
    // The search itself succeeds in these rows, but a gateway whose description gives no control
    // URL counts as no gateway.
    EXPECT_EQ(DiscoverGatewayOnce(true), NATWELL_E_NO_GATEWAY);
    EXPECT_TRUE(State().controlUrl.empty());
  }
}

// Bad SOAP replies give clear codes.
TEST_F(NatwellDiscovery, BadSoapReplies) {
  // Each row gives a raw reply, the code the SOAP call must return and the router error it must
  // leave. Without a complete errorCode element the error is -1; "abc" parses to 0, and
  // 99999999999999 is clamped to 2147483647. The oversized reply has its errorCode after 30000
  // bytes, past the 10240 that are read, so it also gives -1.
  const struct {
    const char* name;
    std::string reply;
    int32_t code;
    int routerError;
  } rows[] = {
      {"nothing", "", NATWELL_E_NO_REPLY, -1},
      {"no status", "garbage without a status line", NATWELL_E_ROUTER, -1},
      {"500 without errorCode", FakeGateway::HttpReply(500, "<s:Fault></s:Fault>"), NATWELL_E_ROUTER, -1},
      {"500 with text errorCode", FakeGateway::HttpReply(500, "<errorCode>abc</errorCode>"), NATWELL_E_ROUTER, 0},
      {"500 with huge errorCode", FakeGateway::HttpReply(500, "<errorCode>99999999999999</errorCode>"),
       NATWELL_E_ROUTER, 2147483647},
      {"500 with unclosed errorCode", FakeGateway::HttpReply(500, "<errorCode>718"), NATWELL_E_ROUTER, -1},
      {"oversized 500", FakeGateway::HttpReply(500, std::string(30000, 'e') + "<errorCode>718</errorCode>"),
       NATWELL_E_ROUTER, -1},
      {"200 cut short", "HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<a>", 0, -1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    gateway.Aim();
    // Discovery has to succeed first, since the SOAP call needs a control URL. The script left by
    // the previous row does not disturb it: the gateway answers a GET before it looks at the
    // script.
    ASSERT_EQ(DiscoverGatewayOnce(true), 0);
    // The raw reply answers the SOAP request (an empty one: the connection is closed unanswered).
    gateway.SetScript([&](const HttpRequest&) { return std::optional<std::string>(row.reply); });
    // Set beforehand so that the "nothing" and "200 cut short" rows show that no router error was
    // stored.
    State().lastRouterError = -1;
    SpecificEntry entry;
    // The truncated 200 reply returns 0: a successful status is enough here, even though the
    // announced 500 bytes never arrive.
    EXPECT_EQ(SoapGetSpecificEntry("", 8000, "TCP", &entry), row.code);
    EXPECT_EQ(State().lastRouterError, row.routerError);
  }
}

}  // namespace
}  // namespace natwell::test
