/*
 * Plays an Internet gateway for the tests with two threads, one answering SSDP searches and one
 * serving HTTP connections in turn. A search answer leads the library to the description, whose
 * control URL brings its SOAP requests back to the same HTTP port. Tests change the replies and
 * read the records from their own thread, so the settings, records and mapping table are shared
 * under one mutex. The sockets and ports are fixed before the threads start and are read without
 * it. A pipe wakes both threads when the gateway is destroyed.
 */
#include "fake_gateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "core/state.h"

namespace natwell::test {

namespace {

// Until a test aims the search at its own gateway, the library's search goes
// to a closed loopback port: a test can never reach the real network.
struct LoopbackGuard {
  // Runs while the program's globals are constructed, before main starts a test. The gateway's
  // destructor sets the same destination again.
  LoopbackGuard() { natwell::SetSearchDestinationForTests(htonl(INADDR_LOOPBACK), 9); }
} gLoopbackGuard;

// Binds to port 0, so the system picks a free port and several gateways or test runs do not
// collide. Gives -1 on failure and leaves the port untouched.
int BindLoopback(int type, uint16_t* port) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  // Reads the address back, because the chosen port is known only after the bind.
  socklen_t length = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  *port = ntohs(a.sin_port);
  // Only the TCP socket listens. The queue of 16 holds connections that arrive while another is
  // being served.
  if (type == SOCK_STREAM) listen(fd, 16);
  return fd;
}

// A plain text search for the exact tag, so a tag with attributes is not found. In
// "<NewProtocol>TCP</NewProtocol>" the text starts at 13 and the end tag at 16, which gives the
// three characters "TCP". A missing tag gives an empty string.
std::string Element(const std::string& text, const std::string& name) {
  std::string open = "<" + name + ">", end = "</" + name + ">";
  size_t a = text.find(open);
  if (a == std::string::npos) return {};
  a += open.size();
  size_t b = text.find(end, a);
  return b == std::string::npos ? std::string() : text.substr(a, b - a);
}

// Repeats because one send may take only part of a long reply.
void WriteAll(int fd, const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    // MSG_NOSIGNAL turns a connection the client has already closed into an error return;
    // otherwise SIGPIPE would end the whole test program. The rest of the reply is then dropped.
    ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

}  // namespace

std::string HttpRequest::Arg(const std::string& name) const { return Element(body, name); }

FakeGateway::FakeGateway() {
  ssdp_fd_ = BindLoopback(SOCK_DGRAM, &ssdp_port_);
  http_fd_ = BindLoopback(SOCK_STREAM, &http_port_);
  if (pipe(stop_pipe_) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  // Set before the threads start, since a request could be answered as soon as they run.
  description_ = StandardDescription();
  ssdp_thread_ = std::thread([this] { SsdpLoop(); });
  http_thread_ = std::thread([this] { HttpLoop(); });
}

// The byte is never read, so the pipe stays readable and a single write stops both loops. The
// threads are joined before the descriptors are closed; otherwise a loop could poll a closed or
// reused descriptor.
FakeGateway::~FakeGateway() {
  if (stop_pipe_[1] >= 0) {
    char c = 'x';
    if (write(stop_pipe_[1], &c, 1) != 1) {
    }
  }
  ssdp_thread_.join();
  http_thread_.join();
  close(ssdp_fd_);
  close(http_fd_);
  close(stop_pipe_[0]);
  close(stop_pipe_[1]);
  // This gateway's port is free again and could go to another program, so the search must no
  // longer point there.
  natwell::SetSearchDestinationForTests(htonl(INADDR_LOOPBACK), 9);
}

std::string FakeGateway::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

// Resets only the library. The gateway keeps its replies, script, mappings and recorded traffic,
// so counts go on across several calls in one test.
void FakeGateway::Aim() {
  natwell::ResetStateForTests();
  natwell::SetSearchDestinationForTests(htonl(INADDR_LOOPBACK), ssdp_port_);
}

// Like the other setters, takes the lock because a server thread may be reading the field; the
// change counts for datagrams handled afterwards.
void FakeGateway::SetSsdpSilent(bool silent) {
  std::lock_guard<std::mutex> g(lock_);
  silent_ = silent;
}
void FakeGateway::SetAnsweredTarget(const std::string& target) {
  std::lock_guard<std::mutex> g(lock_);
  answered_target_ = target;
}
// An empty string brings the built answer back. A raw answer still goes out only for the answered
// target.
void FakeGateway::SetSsdpAnswer(const std::string& raw) {
  std::lock_guard<std::mutex> g(lock_);
  raw_ssdp_ = raw;
}
void FakeGateway::SetLocation(const std::string& location) {
  std::lock_guard<std::mutex> g(lock_);
  location_ = location;
}
// Returns a copy, so the caller can go through it while the SSDP thread appends more.
std::vector<std::string> FakeGateway::Datagrams() {
  std::lock_guard<std::mutex> g(lock_);
  return datagrams_;
}
void FakeGateway::SetDescription(const std::string& xml) {
  std::lock_guard<std::mutex> g(lock_);
  description_ = xml;
}
// Replaces the reply to GET and SOAP requests alike, ahead of any script. An empty string turns it
// off.
void FakeGateway::SetRawHttpReply(const std::string& raw) {
  std::lock_guard<std::mutex> g(lock_);
  raw_http_ = raw;
}
void FakeGateway::SetSplitReplies(bool split) {
  std::lock_guard<std::mutex> g(lock_);
  split_ = split;
}
void FakeGateway::SetScript(std::function<std::optional<std::string>(const HttpRequest&)> script) {
  std::lock_guard<std::mutex> g(lock_);
  script_ = std::move(script);
}
void FakeGateway::SetReportedClient(const std::string& client) {
  std::lock_guard<std::mutex> g(lock_);
  reported_client_ = client;
}
// Adds without looking for the same port and protocol; lookups then find the earlier of two equal
// entries.
void FakeGateway::AddMapping(const FakeMapping& mapping) {
  std::lock_guard<std::mutex> g(lock_);
  mappings_.push_back(mapping);
}
std::vector<FakeMapping> FakeGateway::Mappings() {
  std::lock_guard<std::mutex> g(lock_);
  return mappings_;
}
std::vector<HttpRequest> FakeGateway::Requests() {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}
// Counts recorded requests, including those answered by a script or with an error. A GET has an
// empty action.
int FakeGateway::CountAction(const std::string& action) {
  std::lock_guard<std::mutex> g(lock_);
  int n = 0;
  for (const HttpRequest& r : requests_) n += r.action == action;
  return n;
}

// The extra text goes between specVersion and the device, the place where a test puts a URLBase
// element.
std::string FakeGateway::StandardDescription(const std::string& extra) {
  return "<?xml version=\"1.0\"?>\r\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
         "<specVersion><major>1</major><minor>0</minor></specVersion>" +
         extra +
         "<device><deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
         "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
         "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>"
         "<serviceList><service>"
         "<serviceType>urn:schemas-upnp-org:service:WANIPConnection:1</serviceType>"
         "<serviceId>urn:upnp-org:serviceId:WANIPConn1</serviceId>"
         "<controlURL>/ctl/IPConn</controlURL><eventSubURL>/evt/IPConn</eventSubURL>"
         "<SCPDURL>/WANIPCn.xml</SCPDURL></service></serviceList>"
         "</device></deviceList></device></deviceList></device></root>";
}

// Content-Length is the exact byte count of the body, so a client can tell when the reply is
// whole.
std::string FakeGateway::HttpReply(int status, const std::string& body) {
  std::string reason = status == 200 ? "OK" : "Internal Server Error";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nConnection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string FakeGateway::SoapOk(const std::string& action, const std::string& inner) {
  return HttpReply(200,
                   "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
                       action + "Response xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">" + inner +
                       "</u:" + action + "Response></s:Body></s:Envelope>\r\n");
}

// A UPnP fault travels as HTTP 500, with the code in the errorCode element from which the library
// takes its router error.
std::string FakeGateway::SoapError(int code, const std::string& text) {
  return HttpReply(500,
                   "<?xml version=\"1.0\"?>\r\n<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                   "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><s:Fault>"
                   "<faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring><detail>"
                   "<UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\"><errorCode>" +
                       std::to_string(code) + "</errorCode><errorDescription>" + text +
                       "</errorDescription></UPnPError></detail></s:Fault></s:Body></s:Envelope>\r\n");
}

void FakeGateway::SsdpLoop() {
  for (;;) {
    pollfd p[2] = {{ssdp_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    // The one-second timeout returns 0 and falls through both checks below; a failed or
    // interrupted poll just tries again.
    if (poll(p, 2, 1000) < 0) continue;
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    char buffer[65536];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(ssdp_fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n <= 0) continue;
    std::string text(buffer, static_cast<size_t>(n));
    std::string answer;
    {
      std::lock_guard<std::mutex> g(lock_);
      // Recorded before the checks below, so silent mode and unanswered targets still show up in
      // Datagrams.
      datagrams_.push_back(text);
      if (silent_) continue;
      // The ST line must match up to its CR LF, so a longer target that merely begins the same is
      // not answered. With three targets in a pass, one datagram gets a reply.
      if (text.find("ST: " + answered_target_ + "\r\n") == std::string::npos) continue;
      if (!raw_ssdp_.empty()) {
        answer = raw_ssdp_;
      } else {
        // BaseUrl takes no lock, so calling it here with the lock held cannot deadlock.
        std::string location = location_.empty() ? BaseUrl() + "/rootDesc.xml" : location_;
        answer = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: " + answered_target_ +
                 "\r\nUSN: uuid:fake-gateway::" + answered_target_ + "\r\nEXT:\r\nSERVER: Fake/1.0 UPnP/1.0\r\n"
                 "Location: " + location + "\r\n\r\n";
      }
    }
    // Only ever back to the sender, which is on loopback.
    if (ntohl(from.sin_addr.s_addr) >> 24 != 127) continue;
    // Sent after the block above has released the lock, so a test thread never waits on the
    // socket.
    sendto(ssdp_fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
  }
}

void FakeGateway::HttpLoop() {
  for (;;) {
    pollfd p[2] = {{http_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (poll(p, 2, 1000) < 0) continue;
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = accept4(http_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Serves one connection to its end before accepting the next, so requests are recorded in the
    // order they are served. The close afterwards marks the end of a reply that has no usable
    // length.
    Serve(fd);
    close(fd);
  }
}

// Reads one request, has it answered and writes the reply. Reading ends when header and body are
// complete, when the client closes, after 3 seconds or at 64 KB, so a stalled client cannot block
// the thread for good.
void FakeGateway::Serve(int fd) {
  std::string in;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  size_t headerEnd = std::string::npos;
  size_t want = 0;
  while (std::chrono::steady_clock::now() < deadline && in.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    // The short wait lets the loop look at the deadline again even when nothing arrives.
    if (poll(&p, 1, 200) <= 0) continue;
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    in.append(buffer, static_cast<size_t>(n));
    if (headerEnd == std::string::npos) {
      headerEnd = in.find("\r\n\r\n");
      if (headerEnd != std::string::npos) {
        size_t at = in.find("Content-Length: ");
        // The header name with its colon and blank is 16 characters, and a match counts only
        // inside the header. With the header end at 100 and a length of 50, the request is whole
        // at 100 + 4 + 50 = 154 bytes; without the header the length is 0.
        want = headerEnd + 4 + (at != std::string::npos && at < headerEnd ? std::stoul(in.substr(at + 16)) : 0);
      }
    }
    if (headerEnd != std::string::npos && in.size() >= want) break;
  }
  // Without a complete header nothing is recorded or sent, and the caller closes the connection.
  if (headerEnd == std::string::npos) return;
  HttpRequest request;
  request.head = in.substr(0, headerEnd + 4);
  request.body = in.substr(headerEnd + 4);
  // For "GET /rootDesc.xml HTTP/1.1" the blanks are at 3 and 17, so the path is the 13 characters
  // from 4.
  size_t space = request.head.find(' ');
  request.method = request.head.substr(0, space);
  size_t space2 = request.head.find(' ', space + 1);
  request.path = request.head.substr(space + 1, space2 - space - 1);
  // The header value has the form "serviceType#Action", and the name between '#' and the closing
  // quote picks the branch in Answer. Without it the action stays empty.
  size_t action = request.head.find("SOAPAction: \"");
  if (action != std::string::npos) {
    size_t hash = request.head.find('#', action);
    size_t quote = request.head.find('"', hash);
    if (hash != std::string::npos && quote != std::string::npos)
      request.action = request.head.substr(hash + 1, quote - hash - 1);
  }
  // Answer takes the lock itself, and the mutex is not recursive, so it must not be held here.
  std::string reply = Answer(request);
  bool split;
  {
    // Held only for the copy, so the writes and the pause below do not block the test's thread.
    std::lock_guard<std::mutex> g(lock_);
    split = split_;
  }
  size_t bodyAt = reply.find("\r\n\r\n");
  // A raw reply without a header end cannot be split and goes out in one piece.
  if (split && bodyAt != std::string::npos) {
    WriteAll(fd, reply.substr(0, bodyAt + 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WriteAll(fd, reply.substr(bodyAt + 4));
  } else {
    WriteAll(fd, reply);
  }
}

// Tries the sources in a fixed order: raw reply, description for a GET, script, mapping table. The
// request is recorded first, so it is counted however it is answered.
std::string FakeGateway::Answer(const HttpRequest& request) {
  std::function<std::optional<std::string>(const HttpRequest&)> script;
  {
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back(request);
    if (!raw_http_.empty()) return raw_http_;
    if (request.method == "GET")
      return request.path == "/rootDesc.xml" || request.path == "/" ? HttpReply(200, description_)
                                                                     : HttpReply(404, "");
    // Copied so that it can run without the lock; a script may then call the gateway's own
    // methods, such as Mappings, without deadlock.
    script = script_;
  }
  if (script) {
    // An empty optional passes the request on to the table, while an optional holding an empty
    // string sends nothing and the connection just closes.
    std::optional<std::string> scripted = script(request);
    if (scripted) return *scripted;
  }
  std::lock_guard<std::mutex> g(lock_);
  const std::string& a = request.action;
  // A missing or non-numeric argument gives 0.
  int external = std::atoi(request.Arg("NewExternalPort").c_str());
  std::string protocol = request.Arg("NewProtocol");
  // A mapping is identified by external port and protocol together, so 8000 TCP and 8000 UDP are
  // two entries. Gives the index, or -1; the caller must already hold the lock.
  auto find = [&]() {
    for (size_t i = 0; i < mappings_.size(); ++i)
      if (mappings_[i].externalPort == external && mappings_[i].protocol == protocol) return static_cast<int>(i);
    return -1;
  };
  if (a == "AddPortMapping") {
    int at = find();
    FakeMapping m{external, protocol, std::atoi(request.Arg("NewInternalPort").c_str()),
                  request.Arg("NewInternalClient"), request.Arg("NewPortMappingDescription")};
    // A port mapped to another client is a conflict; the same client may add it again, which
    // replaces the entry and its internal port and description.
    if (at >= 0 && mappings_[at].client != m.client) return SoapError(718, "ConflictInMappingEntry");
    if (at >= 0)
      mappings_[at] = m;
    else
      mappings_.push_back(m);
    return SoapOk(a, "");
  }
  if (a == "DeletePortMapping") {
    int at = find();
    if (at < 0) return SoapError(714, "NoSuchEntryInArray");
    // Later entries move down by one, so a client that deletes while it lists by index would skip
    // one.
    mappings_.erase(mappings_.begin() + at);
    return SoapOk(a, "");
  }
  if (a == "GetSpecificPortMappingEntry") {
    int at = find();
    if (at < 0) return SoapError(714, "NoSuchEntryInArray");
    const FakeMapping& m = mappings_[at];
    // Lets a test have the router name another client than the one stored, without changing the
    // table.
    std::string client = reported_client_.empty() ? m.client : reported_client_;
    return SoapOk(a, "<NewInternalPort>" + std::to_string(m.internalPort) + "</NewInternalPort><NewInternalClient>" +
                         client + "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>" +
                         m.description + "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>");
  }
  if (a == "GetGenericPortMappingEntry") {
    int index = std::atoi(request.Arg("NewPortMappingIndex").c_str());
    // An index equal to the number of entries already gives this error, which is how a client
    // reading 0, 1, 2 and so on learns that the list has ended.
    if (index < 0 || index >= static_cast<int>(mappings_.size())) return SoapError(713, "SpecifiedArrayIndexInvalid");
    const FakeMapping& m = mappings_[index];
    return SoapOk(a, "<NewRemoteHost></NewRemoteHost><NewExternalPort>" + std::to_string(m.externalPort) +
                         "</NewExternalPort><NewProtocol>" + m.protocol + "</NewProtocol><NewInternalPort>" +
                         std::to_string(m.internalPort) + "</NewInternalPort><NewInternalClient>" + m.client +
                         "</NewInternalClient><NewEnabled>1</NewEnabled><NewPortMappingDescription>" +
                         m.description +
                         "</NewPortMappingDescription><NewLeaseDuration>0</NewLeaseDuration>");
  }
  // Also the answer for a request without a SOAPAction header, whose action is empty.
  return SoapError(401, "Invalid Action");
}

}  // namespace natwell::test
