// Gateway discovery: the SSDP search for the Internet gateway device, the
// device description at the answer's LOCATION, and the control URL and
// service type of its first known WAN connection service.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace natwell {

constexpr int kSsdpPort = 1900;
constexpr const char* kSsdpGroup = "239.255.255.250";
constexpr int kSearchMx = 6;
constexpr int kSearchPasses = 5;
constexpr int kSearchWaitMs = 1000;
constexpr int kSearchTargets = 3;

// The search target text of a row (0..2) and version.
std::string SearchTarget(int row, int version);
// The M-SEARCH datagram for a target text.
std::string SearchMessage(const std::string& target);
// The description request for a location's path and host:port.
std::string DescriptionRequest(const std::string& path, const std::string& hostPort);

// 0 when the control URL is known (at once when already discovered), else
// 0x80040206.
int32_t DiscoverGatewayOnce(bool useGateway);
// True when a control URL is known afterwards.
bool SsdpSearch(int version, bool useGateway);
// The gateway of the first default route in the system's route table
// (/proc/net/route of this network namespace), in network order; 0 when no
// default route has one. False when the table cannot be read.
bool DefaultGatewayAddress(in_addr_t* address);
// The same, from the text of a route table in the /proc/net/route format.
bool GatewayFromRouteTable(std::string_view table, in_addr_t* address);
// The search destination: the gateway when useGateway and one is known,
// else the SSDP multicast group; the port is 1900.
in_addr_t SearchDestination(bool useGateway, bool tableRead, in_addr_t gateway);
// Examines one SSDP answer and reads the description at its location.
bool HandleSearchAnswer(std::string_view datagram, int version);
// True when a control URL is known afterwards.
bool ReadDeviceDescription(const std::string& location);
// Takes the service type and control URL from a description read at the
// location's host:port; true when a control URL is known afterwards.
bool ParseDeviceDescription(std::string_view description, const std::string& hostPort, int version);

}  // namespace natwell
