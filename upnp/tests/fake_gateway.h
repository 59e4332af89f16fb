// A scripted Internet gateway device on loopback for the tests: an SSDP
// responder on 127.0.0.1 and a small HTTP server that serves the device
// description and answers the four SOAP actions from a mapping table. Every
// socket it opens is bound to 127.0.0.1; it never sends anywhere else.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace natwell::test {

struct FakeMapping {
  int externalPort = 0;
  std::string protocol;
  int internalPort = 0;
  std::string client;
  std::string description;
};

struct HttpRequest {
  std::string method;
  std::string path;
  std::string head;    // request line and headers
  std::string body;
  std::string action;  // the SOAPAction's part after '#'
  // The text of the first element of that name in the body.
  std::string Arg(const std::string& name) const;
};

class FakeGateway {
 public:
  FakeGateway();
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  uint16_t ssdpPort() const { return ssdp_port_; }
  uint16_t httpPort() const { return http_port_; }
  std::string BaseUrl() const;  // http://127.0.0.1:port

  // Points the library's search at this gateway and forgets earlier discovery.
  void Aim();

  // --- SSDP ---
  void SetSsdpSilent(bool silent);
  // The search target the responder answers (default WANIPConnection:1).
  void SetAnsweredTarget(const std::string& target);
  // A raw datagram sent instead of the built answer.
  void SetSsdpAnswer(const std::string& raw);
  // The LOCATION the built answer names (default BaseUrl() + "/rootDesc.xml").
  void SetLocation(const std::string& location);
  std::vector<std::string> Datagrams();

  // --- HTTP ---
  void SetDescription(const std::string& xml);
  // The description of a gateway with one WANIPConnection:1 service whose
  // control URL is /ctl/IPConn.
  static std::string StandardDescription(const std::string& extra = "");
  // Raw replies sent (then the connection closed) instead of the built ones.
  void SetRawHttpReply(const std::string& raw);
  // Replies sent in two writes: the header, then the body after 50 ms.
  void SetSplitReplies(bool split);
  // A script run first for every SOAP request: a raw reply overrides the table.
  void SetScript(std::function<std::optional<std::string>(const HttpRequest&)> script);
  // The client the GetSpecificPortMappingEntry answer names (empty: the real one).
  void SetReportedClient(const std::string& client);
  void AddMapping(const FakeMapping& mapping);
  std::vector<FakeMapping> Mappings();
  std::vector<HttpRequest> Requests();
  int CountAction(const std::string& action);

  // Reply builders.
  static std::string HttpReply(int status, const std::string& body);
  static std::string SoapOk(const std::string& action, const std::string& inner);
  static std::string SoapError(int code, const std::string& text);

 private:
  void SsdpLoop();
  void HttpLoop();
  void Serve(int fd);
  std::string Answer(const HttpRequest& request);

  int ssdp_fd_ = -1;
  int http_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  uint16_t ssdp_port_ = 0;
  uint16_t http_port_ = 0;
  std::thread ssdp_thread_;
  std::thread http_thread_;

  std::mutex lock_;
  bool silent_ = false;
  std::string answered_target_ = "urn:schemas-upnp-org:service:WANIPConnection:1";
  std::string raw_ssdp_;
  std::string location_;
  std::vector<std::string> datagrams_;
  std::string description_;
  std::string raw_http_;
  bool split_ = false;
  std::function<std::optional<std::string>(const HttpRequest&)> script_;
  std::string reported_client_;
  std::vector<FakeMapping> mappings_;
  std::vector<HttpRequest> requests_;
};

}  // namespace natwell::test
