/*
 * Finds the router that can map ports and leaves its control URL and service type in the shared
 * state. DiscoverGatewayOnce starts SsdpSearch, which multicasts or sends the queries straight to
 * the default gateway and hands the first non-empty datagram to HandleSearchAnswer. That answer's
 * location leads to ReadDeviceDescription, which fetches the XML through HttpExchange, and
 * ParseDeviceDescription picks the service from it. A failure at any stage leaves the stored URL
 * and type as they were.
 */
#include "core/discovery.h"

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Natwell.h"
#include "core/http.h"
#include "core/state.h"
#include "core/text.h"

namespace natwell {

namespace {

struct TargetRow {
  const char* kind;
  const char* name;
};
// Row order is a preference: ParseDeviceDescription takes the first row that matches, so a PPP
// connection service wins over an IP one when a description lists both.
constexpr TargetRow kTargets[kSearchTargets] = {
    {"service", "WANPPPConnection"},
    {"service", "WANIPConnection"},
    {"device", "InternetGatewayDevice"},
};

}  // namespace

// The row is not range-checked, so callers must stay below kSearchTargets. Row 1 with version 1
// gives urn:schemas-upnp-org:service:WANIPConnection:1.
std::string SearchTarget(int row, int version) {
  char text[128];
  std::snprintf(text, sizeof text, "%s%s:%s:%d", "urn:schemas-upnp-org:", kTargets[row].kind, kTargets[row].name,
                version);
  return text;
}

std::string SearchMessage(const std::string& target) {
  return "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: " +
         std::to_string(kSearchMx) + "\r\nST: " + target + "\r\n\r\n";
}

std::string DescriptionRequest(const std::string& path, const std::string& hostPort) {
  return "GET " + (path.empty() ? std::string("/") : path) + " HTTP/1.1\r\nHOST: " + hostPort +
         "\r\nACCEPT-LANGUAGE: en\r\n\r\n";
}

int32_t DiscoverGatewayOnce(bool useGateway) {
  GatewayState& state = State();
  // Both conditions are needed: after a failed search the flag is set but the URL is still empty,
  // so the next call searches again.
  if (state.discovered && !state.controlUrl.empty()) return 0;
  state.discovered = true;
  return SsdpSearch(1, useGateway) ? 0 : NATWELL_E_NO_GATEWAY;
}

bool GatewayFromRouteTable(std::string_view table, in_addr_t* address) {
  *address = 0;
  std::istringstream lines{std::string(table)};
  std::string line;
  if (!std::getline(lines, line)) return false;  // the heading
  while (std::getline(lines, line)) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    std::istringstream fields(line);
    std::string name, destination, gateway, flags, refCount, use, metric, mask;
    // A line with fewer than eight fields is skipped, not treated as an error.
    if (!(fields >> name >> destination >> gateway >> flags >> refCount >> use >> metric >> mask)) continue;
    // A default route has an all-zero destination and mask. Requiring eight digits keeps the
    // parsed value within 32 bits.
    if (destination != "00000000" || mask != "00000000" || gateway.size() != 8) continue;
    char* end = nullptr;
    unsigned long value = std::strtoul(gateway.c_str(), &end, 16);
    if (!end || *end != '\0') continue;
    // The table writes the address as the 32-bit value of its network-order bytes.
    if (value != 0) {
      *address = static_cast<in_addr_t>(value);
      return true;
    }
  }
  return true;
}

bool DefaultGatewayAddress(in_addr_t* address) {
  *address = 0;
  std::ifstream file("/proc/net/route");
  if (!file) return false;
  std::ostringstream text;
  text << file.rdbuf();
  return GatewayFromRouteTable(text.str(), address);
}

in_addr_t SearchDestination(bool useGateway, bool tableRead, in_addr_t gateway) {
  if (useGateway && tableRead && gateway != 0) return gateway;
  return inet_addr(kSsdpGroup);
}

bool SsdpSearch(int version, bool useGateway) {
  if (version < 1) version = 1;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;

  in_addr_t destination = 0;
  uint16_t port = kSsdpPort;
  if (!SearchDestinationOverride(&destination, &port)) {
    in_addr_t gateway = 0;
    // The route table is read only when the gateway is wanted; if it cannot be read, the search
    // falls back to the multicast group.
    bool tableRead = useGateway && DefaultGatewayAddress(&gateway);
    destination = SearchDestination(useGateway, tableRead, gateway);
    port = kSsdpPort;
  }

  std::string messages[kSearchTargets];
  for (int row = 0; row < kSearchTargets; ++row) messages[row] = SearchMessage(SearchTarget(row, version));

  std::string datagram;
  // Each pass sends all targets again, since UDP may lose them, then waits for one answer. With no
  // answer at all, passes 0 and 1 each wait kSearchWaitMs and the search ends after about two
  // seconds; further passes happen only after errors or empty datagrams.
  for (int pass = 0; pass < kSearchPasses && datagram.empty(); ++pass) {
    for (int row = 0; row < kSearchTargets; ++row) {
      SendDatagram(fd, destination, port, messages[row]);
      sched_yield();
    }
    pollfd p{fd, POLLIN, 0};
    int n;
    do {
      n = poll(&p, 1, kSearchWaitMs);
    } while (n < 0 && errno == EINTR);
    if (n == 0) {
      if (pass == 0) continue;
      break;
    }
    if (n < 0) continue;
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so an error seen in this pass does not spoil the next one.
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0 || !(p.revents & POLLIN)) continue;
    char buffer[kMaxMessage];
    // MSG_DONTWAIT matters because poll can report a datagram that the kernel then discards, and a
    // plain recv would block without limit.
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got >= 1) datagram.assign(buffer, static_cast<size_t>(got));
  }
  close(fd);
  if (datagram.empty()) return false;
  return HandleSearchAnswer(datagram, version);
}

bool HandleSearchAnswer(std::string_view datagram, int version) {
  // Handled as text: it ends at its first NUL.
  size_t nul = datagram.find('\0');
  if (nul != std::string_view::npos) datagram = datagram.substr(0, nul);
  if (!IsHttpSuccess(datagram)) return false;
  bool known = false;
  for (int row = 0; row < kSearchTargets && !known; ++row)
    known = datagram.find(SearchTarget(row, version)) != std::string_view::npos;
  if (!known) return false;

  long position = 0;
  for (;;) {
    std::string line = NextToken(datagram, "\r\n", &position);
    if (line.empty()) return false;
    if (line.size() >= 9) {
      std::string head = line.substr(0, 9);
      // Header names are case-insensitive, so only this copy of the first nine characters is
      // upper-cased; the URL is cut from the untouched line because its path may be
      // case-sensitive.
      for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (head == "LOCATION:") return ReadDeviceDescription(Trim(std::string_view(line).substr(9)));
    }
  }
}

bool ReadDeviceDescription(const std::string& location) {
  UrlParts url = SplitUrl(location);
  if (url.host.empty()) return false;
  std::string reply;
  if (HttpExchange(url.host, url.port, DescriptionRequest(url.path, url.hostPort), &reply) != 0) return false;
  std::string body;
  // HttpExchange has already checked for success; this second call is there to separate the body
  // from the headers.
  if (!IsHttpSuccess(reply, &body)) return false;
  return ParseDeviceDescription(body, url.hostPort, State().searchVersion);
}

bool ParseDeviceDescription(std::string_view description, const std::string& hostPort, int version) {
  GatewayState& state = State();
  std::string base = Trim(XmlElementText(description, "URLBase"));
  if (base.empty()) base = "http://" + hostPort + "/";
  if (base.back() != '/') base += '/';

  std::string_view service;
  std::string serviceType;
  for (int row = 0; row < kSearchTargets && service.empty(); ++row) {
    std::string target = SearchTarget(row, version);
    std::string tag = "<serviceType>" + target + "</serviceType>";
    size_t at = description.find(tag);
    if (at == std::string_view::npos) continue;
    // Only the text between the type and the closing service tag is kept, so the control URL is
    // read from this service and not from a neighbour. A row without a closing tag falls through
    // to the next row.
    std::string_view after = description.substr(at + tag.size());
    size_t end = after.find("</service>");
    if (end == std::string_view::npos) continue;
    service = after.substr(0, end);
    serviceType = target;
  }
  // With no matching service, an earlier control URL stays valid and still counts as success.
  if (service.empty()) return !state.controlUrl.empty();

  std::string control = Trim(XmlElementText(service, "controlURL"));
  std::string url;
  if (!control.empty() && control[0] == '/')
    url = base + control.substr(1);
  else if (!control.empty() && control.find("://") == std::string::npos)
    url = base + control;  // relative: resolved against the base
  else
    url = control;
  if (url.size() > kMaxControlUrl) url.resize(kMaxControlUrl);
  if (url.empty()) return false;  // a service without a control URL replaces nothing
  // Type and URL are replaced together, after the last check that can fail, so the state never
  // pairs one service's type with another's URL.
  state.serviceType = serviceType;
  state.controlUrl = url;
  return !state.controlUrl.empty();
}

}  // namespace natwell
