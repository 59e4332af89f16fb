// The text routines, message texts, SOAP envelopes and records, without any
// network.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Natwell.h"
#include "core/discovery.h"
#include "core/mapper.h"
#include "core/soap.h"
#include "core/state.h"
#include "core/text.h"

namespace natwell::test {
namespace {

// hostPort keeps the port as written, ready for a HOST header, while host drops it. A missing port
// gives 80, and a missing path stays empty; DescriptionRequest turns that into "/".
TEST(NatwellText, SplitUrlParts) {
  UrlParts u = SplitUrl("http://192.168.1.1:5000/rootDesc.xml");
  EXPECT_EQ(u.host, "192.168.1.1");
  EXPECT_EQ(u.hostPort, "192.168.1.1:5000");
  EXPECT_EQ(u.port, 5000);
  EXPECT_EQ(u.path, "/rootDesc.xml");

  u = SplitUrl("http://10.0.0.1/desc");
  EXPECT_EQ(u.port, 80);
  EXPECT_EQ(u.hostPort, "10.0.0.1");
  u = SplitUrl("http://10.0.0.1:8080");
  EXPECT_EQ(u.path, "");
  EXPECT_EQ(u.port, 8080);
  // Without a scheme nothing is taken from the text, and port 0 marks the failure.
  u = SplitUrl("10.0.0.1:8080/x");
  EXPECT_EQ(u.host, "");
  EXPECT_EQ(u.hostPort, "");
  EXPECT_EQ(u.path, "");
  EXPECT_EQ(u.port, 0);
  // A port that is present but bad gives 0, not the default 80: 99999 is out of range, 12ab has
  // trailing letters, and the last one has nothing after the colon.
  EXPECT_EQ(SplitUrl("http://1.2.3.4:99999/").port, 0);
  EXPECT_EQ(SplitUrl("http://1.2.3.4:12ab/").port, 0);
  EXPECT_EQ(SplitUrl("http://1.2.3.4:/").port, 0);
}

// Success depends on the status code starting with 2, so the cut-off "HTTP/1.1 2" passes. The rest
// begins with the newline because the status line is taken up to the "\r" and just that one
// character is dropped.
TEST(NatwellText, HttpSuccessAndRest) {
  std::string rest;
  EXPECT_TRUE(IsHttpSuccess("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", &rest));
  EXPECT_EQ(rest, "\nA: b\r\n\r\nbody");
  EXPECT_TRUE(IsHttpSuccess("HTTP/1.0 204 No Content\r\n\r\n"));
  EXPECT_FALSE(IsHttpSuccess("HTTP/1.1 500 Internal Server Error\r\n\r\n"));
  EXPECT_FALSE(IsHttpSuccess("HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(IsHttpSuccess(""));
  EXPECT_FALSE(IsHttpSuccess("\r\n\r\n"));
  EXPECT_TRUE(IsHttpSuccess("HTTP/1.1 2"));
}

// A reply counts as complete when the blank line has arrived and the body is at least as long as
// Content-Length, whose name matches in either case. Without that header the answer is false even
// with a body present, so completeness alone can't end the reading of such a reply.
TEST(NatwellText, ReplyCompleteness) {
  EXPECT_FALSE(IsHttpReplyComplete("HTTP/1.1 200 OK\r\n\r\nabc"));
  EXPECT_TRUE(IsHttpReplyComplete("HTTP/1.1 200 OK\r\ncontent-length: 3\r\n\r\nabc"));
  EXPECT_FALSE(IsHttpReplyComplete("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabc"));
  EXPECT_FALSE(IsHttpReplyComplete("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n"));
  // An oversized length must not wrap to a small or negative number, which would make the
  // three-byte body look complete.
  EXPECT_FALSE(IsHttpReplyComplete("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc"));
  // A negative or non-numeric length acts as zero, so the reply is complete at the blank line.
  EXPECT_TRUE(IsHttpReplyComplete("HTTP/1.1 200 OK\r\nContent-Length: -7\r\n\r\n"));
  EXPECT_TRUE(IsHttpReplyComplete("HTTP/1.1 200 OK\r\nContent-Length: zz\r\n\r\n"));
  EXPECT_FALSE(IsHttpReplyComplete("Content-Length:"));
}

// XmlElementText gives "" for an unclosed element, for tags in the wrong order and for an empty
// element, so a caller can't tell these cases apart.
TEST(NatwellText, ElementsTokensTrims) {
  EXPECT_EQ(XmlElementText("<a><b>x</b></a>", "b"), "x");
  EXPECT_EQ(XmlElementText("<b>x", "b"), "");
  EXPECT_EQ(XmlElementText("x</b><b>", "b"), "");
  EXPECT_EQ(XmlElementText("<b></b>", "b"), "");
  // The delimiters act as a set of characters and runs of them are skipped, so the double line
  // break yields no empty token. The position carries the state between calls. Once it is -1 the
  // next call returns "" even for a new text, so it must be set back to 0 before another text is
  // split.
  long position = 0;
  EXPECT_EQ(NextToken("\r\nab\r\n\r\ncd", "\r\n", &position), "ab");
  EXPECT_EQ(NextToken("\r\nab\r\n\r\ncd", "\r\n", &position), "cd");
  EXPECT_EQ(NextToken("\r\nab\r\n\r\ncd", "\r\n", &position), "");
  EXPECT_EQ(position, -1);
  EXPECT_EQ(NextToken("abc", "\r\n", &position), "");
  EXPECT_EQ(TrimLeft(" \t x "), "x ");
  EXPECT_EQ(TrimRight(" x \r\n"), " x");
  EXPECT_EQ(Trim("   "), "");
  // Four bytes hold three characters and the terminator, so "abcdef" is cut to "abc".
  char field[4];
  CopyField(field, sizeof field, "abcdef");
  EXPECT_STREQ(field, "abc");
  EXPECT_EQ(ParseInt(" 718"), 718);
  EXPECT_EQ(ParseInt("x"), 0);
  // Too large a number stops at the largest 32-bit int instead of wrapping.
  EXPECT_EQ(ParseInt("99999999999999"), 2147483647);
}

// The texts are compared whole because line ends count: each header ends in "\r\n", and an empty
// line closes the request.
TEST(NatwellText, SearchTextsInRowOrder) {
  EXPECT_EQ(SearchTarget(0, 1), "urn:schemas-upnp-org:service:WANPPPConnection:1");
  EXPECT_EQ(SearchTarget(1, 1), "urn:schemas-upnp-org:service:WANIPConnection:1");
  EXPECT_EQ(SearchTarget(2, 1), "urn:schemas-upnp-org:device:InternetGatewayDevice:1");
  EXPECT_EQ(SearchMessage(SearchTarget(1, 1)),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 6\r\n"
            "ST: urn:schemas-upnp-org:service:WANIPConnection:1\r\n\r\n");
  EXPECT_EQ(DescriptionRequest("/rootDesc.xml", "192.168.1.1:5000"),
            "GET /rootDesc.xml HTTP/1.1\r\nHOST: 192.168.1.1:5000\r\nACCEPT-LANGUAGE: en\r\n\r\n");
  // A location without a path asks for the root.
  EXPECT_EQ(DescriptionRequest("", "10.0.0.1"), "GET / HTTP/1.1\r\nHOST: 10.0.0.1\r\nACCEPT-LANGUAGE: en\r\n\r\n");
}

// The table has the layout of Linux's /proc/net/route, with addresses in hex as a little-endian
// machine reads them: 0101A8C0 is the bytes C0 A8 01 01, or 192.168.1.1. The eth1 row with gateway
// 0200000A comes first but has a non-zero destination, so it must be passed over for the default
// route.
TEST(NatwellText, RouteTableAndDestination) {
  const char* table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth1\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
      "eth1\t0000100A\t0200000A\t0003\t0\t0\t0\t0000FFFF\t0\t0\t0\n"
      "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n";
  in_addr_t gateway = 1;
  ASSERT_TRUE(GatewayFromRouteTable(table, &gateway));
  EXPECT_EQ(gateway, inet_addr("192.168.1.1"));
  const char* noGateway =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "eth1\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n";
  ASSERT_TRUE(GatewayFromRouteTable(noGateway, &gateway));
  EXPECT_EQ(gateway, 0u);
  EXPECT_FALSE(GatewayFromRouteTable("", &gateway));
  // The first line is skipped as a heading, the short line is ignored, and "zz" isn't hex, so the
  // gateway comes out as 0.
  ASSERT_TRUE(GatewayFromRouteTable("heading\nshort line\neth0 00000000 zz\n", &gateway));
  EXPECT_EQ(gateway, 0u);
  // No gateway, or no table: the multicast group.
  EXPECT_EQ(SearchDestination(true, true, 0), inet_addr("239.255.255.250"));
  EXPECT_EQ(SearchDestination(true, false, 0), inet_addr("239.255.255.250"));
  EXPECT_EQ(SearchDestination(true, true, inet_addr("192.168.1.1")), inet_addr("192.168.1.1"));
  EXPECT_EQ(SearchDestination(false, true, inet_addr("192.168.1.1")), inet_addr("239.255.255.250"));
}

// The 637 bytes include the blank line after the envelope and depend on the argument texts; a port
// of 80 in place of one 8000 would make it 635. The closing action tag follows the arguments on
// the same line, so its four spaces count too.
TEST(NatwellSoap, AddExampleIsContentLength637) {
  std::string args = AddMappingArguments("", 8000, "TCP", 8000, "192.168.1.20", "Client_Upnp [TCP: 8000]", 1, 0);
  EXPECT_EQ(args,
            "<NewRemoteHost></NewRemoteHost><NewExternalPort>8000</NewExternalPort><NewProtocol>TCP</NewProtocol>"
            "<NewInternalPort>8000</NewInternalPort><NewInternalClient>192.168.1.20</NewInternalClient>"
            "<NewPortMappingDescription>Client_Upnp [TCP: 8000]</NewPortMappingDescription>"
            "<NewEnabled>1</NewEnabled><NewLeaseDuration>0</NewLeaseDuration>");
  const std::string st = "urn:schemas-upnp-org:service:WANIPConnection:1";
  std::string body = SoapEnvelope("AddPortMapping", args, st);
  EXPECT_EQ(body,
            "<?xml version=\"1.0\"?><s:Envelope\r\n"
            "    xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"\r\n"
            "    s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">\r\n"
            "  <s:Body>\r\n"
            "    <u:AddPortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">\r\n" +
                args +
                "    </u:AddPortMapping>\r\n"
                "  </s:Body>\r\n"
                "</s:Envelope>\r\n\r\n");
  EXPECT_EQ(body.size(), 637u);
  std::string request = SoapRequest("/ctl/IPConn", "192.168.1.1:5000", "AddPortMapping", body, st);
  EXPECT_EQ(request.substr(0, request.size() - body.size()),
            "POST /ctl/IPConn HTTP/1.1\r\nHOST: 192.168.1.1:5000\r\nContent-Length: 637\r\n"
            "Content-Type: text/xml; charset=\"utf-8\"\r\n"
            "SOAPAction: \"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"\r\n\r\n");
}

// Unlike the other fields sent with the index, NewEnabled carries a 1 and isn't empty.
TEST(NatwellSoap, OtherArguments) {
  EXPECT_EQ(DeleteMappingArguments("", 65535, "UDP"),
            "<NewRemoteHost></NewRemoteHost><NewExternalPort>65535</NewExternalPort><NewProtocol>UDP</NewProtocol>");
  EXPECT_EQ(GenericEntryArguments(7),
            "<NewPortMappingIndex>7</NewPortMappingIndex><NewRemoteHost></NewRemoteHost>"
            "<NewExternalPort></NewExternalPort><NewProtocol></NewProtocol><NewInternalPort></NewInternalPort>"
            "<NewInternalClient></NewInternalClient><NewPortMappingDescription></NewPortMappingDescription>"
            "<NewEnabled>1</NewEnabled><NewLeaseDuration></NewLeaseDuration>");
}

// A control URL alone isn't enough: with the rest of the state freshly reset, the second call
// still returns -1.
TEST(NatwellSoap, NoControlUrlSendsNothing) {
  ResetStateForTests();
  std::string reply;
  EXPECT_EQ(SoapCall("DeletePortMapping", "", &reply), -1);
  State().controlUrl = "/ctl/IPConn";
  EXPECT_EQ(SoapCall("DeletePortMapping", "", &reply), -1);
  ResetStateForTests();
}

// Each text is cut to its field: 15 characters for the address, 3 for the protocol, 79 for the
// description and 5 for the lease. The index comes from the argument 3, not from the reply.
TEST(NatwellSoap, EntryFieldsAreCut) {
  std::string longText(120, 'd');
  std::string reply = "HTTP/1.1 200 OK\r\n\r\n<NewInternalPort>8000</NewInternalPort><NewExternalPort>8001"
                      "</NewExternalPort><NewInternalClient>192.168.100.200:extra</NewInternalClient>"
                      "<NewProtocol>TCPX</NewProtocol><NewPortMappingDescription>" +
                      longText + "</NewPortMappingDescription><NewLeaseDuration>1234567</NewLeaseDuration>"
                                 "<NewEnabled>1</NewEnabled>";
  PortMappingEntry e;
  // Filling the record with non-zero bytes exposes what FillMappingEntry leaves unset. The reply
  // has no NewRemoteHost, yet remoteHost must become empty and next must become null.
  std::memset(&e, 0x5a, sizeof e);
  FillMappingEntry(reply, 3, &e);
  EXPECT_STREQ(e.index, "3");
  EXPECT_STREQ(e.internalPort, "8000");
  EXPECT_STREQ(e.externalPort, "8001");
  EXPECT_STREQ(e.internalClient, "192.168.100.200");
  EXPECT_STREQ(e.protocol, "TCP");
  EXPECT_EQ(std::strlen(e.description), 79u);
  EXPECT_STREQ(e.remoteHost, "");
  EXPECT_STREQ(e.leaseDuration, "12345");
  EXPECT_STREQ(e.enabled, "1");
  EXPECT_EQ(e.next, nullptr);
}

// The index can't be computed from the code's last digits: 0x80040205 gives 5, but 0x80040207
// gives 6 and 0x80040206 falls to 10, the index for codes without a row of their own. The positive
// value 1 lands there too, so 0 is the success case.
TEST(NatwellMapper, ResultIndexes) {
  const struct {
    uint32_t code;
    int index;
  } rows[] = {{0, 0},           {0x80040200u, 1}, {0x80040201u, 2}, {0x80040202u, 3}, {0x80040203u, 4},
              {0x80040205u, 5}, {0x80040207u, 6}, {0x80040209u, 7}, {0x80040210u, 8}, {0x80040211u, 9},
              {0x80040206u, 10}, {0xFFFFFFFFu, 10}, {0x80040212u, 10}, {1, 10}};
  for (const auto& row : rows) EXPECT_EQ(MapResultIndex(static_cast<int32_t>(row.code)), row.index) << row.code;
}

// Both ends must be hit, not merely respected. The range 2049 to 65533 has 63485 ports, so 200000
// draws give about three per port, and the fixed seed makes the outcome the same on each run.
TEST(NatwellMapper, RandomPortsCoverTheWholeRange) {
  SeedRandom(1);
  EXPECT_EQ(NextRandom(), 41);  // the classic first value of this generator for seed 1
  int low = 65535, high = 0;
  for (int i = 0; i < 200000; ++i) {
    int port = RandomExternalPort();
    low = std::min(low, port);
    high = std::max(high, port);
  }
  EXPECT_EQ(low, 2049);
  EXPECT_EQ(high, 65533);
  SeedRandom(1);
}

}  // namespace
}  // namespace natwell::test
