/*
 * Builds the SOAP requests for the gateway actions, sends them and turns the replies into
 * structures. Each action passes its argument text to SoapCall, which wraps it with SoapEnvelope
 * and SoapRequest, using the control URL and service type from State(), and hands it to
 * HttpExchange. Discovery must therefore have filled that state first. Results are 0 or a negative
 * code; after a router error the details are in State().lastRouterError.
 */
#include "core/soap.h"

#include <cstdio>
#include <new>

#include "core/http.h"
#include "core/mapping_list.h"
#include "core/state.h"
#include "core/text.h"

namespace natwell {

std::string TextArgument(const char* name, const std::string& value) {
  return std::string("<") + name + ">" + value + "</" + name + ">";
}

std::string NumberArgument(const char* name, int value) {
  return std::string("<") + name + ">" + std::to_string(value) + "</" + name + ">";
}

std::string EmptyArgument(const char* name) { return std::string("<") + name + "></" + name + ">"; }

// The service type becomes the namespace of the action element and appears again in the SOAPAction
// header, so SoapCall passes the same value to both builders.
std::string SoapEnvelope(const std::string& action, const std::string& arguments, const std::string& serviceType) {
  std::string body;
  body += "<?xml version=\"1.0\"?><s:Envelope\r\n";
  body += std::string("    xmlns:s=\"") + kSoapEnvelopeUri + "\"\r\n";
  body += std::string("    s:encodingStyle=\"") + kSoapEncodingUri + "\">\r\n";
  body += "  <s:Body>\r\n";
  body += "    <u:" + action + " xmlns:u=\"" + serviceType + "\">\r\n";
  body += arguments;
  body += "    </u:" + action + ">\r\n";
  body += "  </s:Body>\r\n";
  body += "</s:Envelope>\r\n\r\n";
  return body;
}

std::string SoapRequest(const std::string& path, const std::string& hostPort, const std::string& action,
                        const std::string& body, const std::string& serviceType) {
  std::string request;
  // SplitUrl leaves the path empty for a URL that ends after the host, while a request line needs
  // at least a slash.
  request += "POST " + (path.empty() ? std::string("/") : path) + " HTTP/1.1\r\n";
  // Uses host and port as written in the URL, so a control URL on port 5000 also names 5000 here.
  request += "HOST: " + hostPort + "\r\n";
  // Counts the bytes of the whole body, including the line breaks after the closing envelope tag;
  // a body changed after this point would no longer match.
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  request += "Content-Type: text/xml; charset=\"utf-8\"\r\n";
  request += "SOAPAction: \"" + serviceType + "#" + action + "\"\r\n";
  request += "\r\n";
  request += body;
  return request;
}

std::string AddMappingArguments(const std::string& remoteHost, uint16_t externalPort, const std::string& protocol,
                                uint16_t internalPort, const std::string& internalClient,
                                const std::string& description, int enabled, int leaseDuration) {
  return TextArgument("NewRemoteHost", remoteHost) + NumberArgument("NewExternalPort", externalPort) +
         TextArgument("NewProtocol", protocol) + NumberArgument("NewInternalPort", internalPort) +
         TextArgument("NewInternalClient", internalClient) +
         TextArgument("NewPortMappingDescription", description) + NumberArgument("NewEnabled", enabled) +
         NumberArgument("NewLeaseDuration", leaseDuration);
}

// Remote host, external port and protocol together identify one mapping, so SoapGetSpecificEntry
// uses this same text to look an entry up.
std::string DeleteMappingArguments(const std::string& remoteHost, uint16_t externalPort, const std::string& protocol) {
  return TextArgument("NewRemoteHost", remoteHost) + NumberArgument("NewExternalPort", externalPort) +
         TextArgument("NewProtocol", protocol);
}

// Only the index selects the entry. The fields the router is to return are sent along too, empty
// except NewEnabled, which is 1.
std::string GenericEntryArguments(int index) {
  return NumberArgument("NewPortMappingIndex", index) + EmptyArgument("NewRemoteHost") +
         EmptyArgument("NewExternalPort") + EmptyArgument("NewProtocol") + EmptyArgument("NewInternalPort") +
         EmptyArgument("NewInternalClient") + EmptyArgument("NewPortMappingDescription") +
         NumberArgument("NewEnabled", 1) + EmptyArgument("NewLeaseDuration");
}

// Runs one action from state lookup to checked reply. The caller's reply is written only once
// HttpExchange has succeeded, so on a negative result from there it keeps its old content. A null
// reply is allowed.
int32_t SoapCall(const std::string& action, const std::string& arguments, std::string* reply) {
  // Held by reference; the service type is read from it again below, so the state must not change
  // during the call.
  const GatewayState& state = State();
  if (state.controlUrl.empty()) return -1;
  UrlParts url = SplitUrl(state.controlUrl);
  if (url.host.empty()) return -1;
  std::string body = SoapEnvelope(action, arguments, state.serviceType);
  std::string request = SoapRequest(url.path, url.hostPort, action, body, state.serviceType);
  // The request contains the body and the body contains the arguments, so the last test is the
  // widest. Nothing is sent in this case, and lastRouterError keeps its earlier value.
  if (arguments.size() > kMaxMessage || body.size() > kMaxMessage || request.size() > kMaxMessage)
    return NATWELL_E_NO_REPLY;
  std::string answer;
  int32_t result = HttpExchange(url.host, url.port, request, &answer);
  if (result < 0) return result;
  if (reply) *reply = answer;
  return IsHttpSuccess(answer) ? 0 : NATWELL_E_ROUTER;
}

int32_t SoapAddMapping(const std::string& remoteHost, uint16_t externalPort, const std::string& protocol,
                       uint16_t internalPort, const std::string& internalClient, const std::string& description,
                       int enabled, int leaseDuration) {
  std::string reply;
  return SoapCall("AddPortMapping",
                  AddMappingArguments(remoteHost, externalPort, protocol, internalPort, internalClient, description,
                                      enabled, leaseDuration),
                  &reply);
}

int32_t SoapDeleteMapping(const std::string& remoteHost, uint16_t externalPort, const std::string& protocol) {
  std::string reply;
  return SoapCall("DeletePortMapping", DeleteMappingArguments(remoteHost, externalPort, protocol), &reply);
}

// The entry is left untouched on failure, and may be null when only the code matters. An element
// absent from the reply reads as empty text, which gives 0 for the numbers and false for enabled.
int32_t SoapGetSpecificEntry(const std::string& remoteHost, uint16_t externalPort, const std::string& protocol,
                             SpecificEntry* entry) {
  std::string reply;
  int32_t result =
      SoapCall("GetSpecificPortMappingEntry", DeleteMappingArguments(remoteHost, externalPort, protocol), &reply);
  if (result == 0 && entry) {
    entry->internalPort = ParseInt(XmlElementText(reply, "NewInternalPort"));
    entry->leaseDuration = ParseInt(XmlElementText(reply, "NewLeaseDuration"));
    entry->enabled = ParseInt(XmlElementText(reply, "NewEnabled")) != 0;
    entry->internalClient = XmlElementText(reply, "NewInternalClient");
    entry->description = XmlElementText(reply, "NewPortMappingDescription");
  }
  return result;
}

// The initial reset also overwrites next, so an entry has to be filled before PushMappingEntry
// links it; filling a linked entry would cut off the rest of the list. CopyField shortens texts
// that exceed their field.
void FillMappingEntry(const std::string& reply, int index, PortMappingEntry* entry) {
  *entry = PortMappingEntry{};
  CopyField(entry->internalPort, sizeof entry->internalPort, XmlElementText(reply, "NewInternalPort"));
  CopyField(entry->externalPort, sizeof entry->externalPort, XmlElementText(reply, "NewExternalPort"));
  CopyField(entry->internalClient, sizeof entry->internalClient, XmlElementText(reply, "NewInternalClient"));
  CopyField(entry->protocol, sizeof entry->protocol, XmlElementText(reply, "NewProtocol"));
  CopyField(entry->description, sizeof entry->description, XmlElementText(reply, "NewPortMappingDescription"));
  CopyField(entry->remoteHost, sizeof entry->remoteHost, XmlElementText(reply, "NewRemoteHost"));
  CopyField(entry->leaseDuration, sizeof entry->leaseDuration, XmlElementText(reply, "NewLeaseDuration"));
  CopyField(entry->enabled, sizeof entry->enabled, XmlElementText(reply, "NewEnabled"));
  // Taken from the argument, because the router does not return the index it was asked for.
  CopyField(entry->index, sizeof entry->index, std::to_string(index));
}

// Any nonzero result adds nothing to the list and makes ReadMappingList stop. On success the list
// owns the new entry.
int32_t ReadMappingEntry(int index) {
  std::string reply;
  int32_t result = SoapCall("GetGenericPortMappingEntry", GenericEntryArguments(index), &reply);
  if (result != 0) return result;
  PortMappingEntry* entry = new (std::nothrow) PortMappingEntry;
  if (!entry) return NATWELL_E_PARAMETER;
  FillMappingEntry(reply, index, entry);
  PushMappingEntry(entry);
  return 0;
}

}  // namespace natwell
