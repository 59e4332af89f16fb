// The four Internet-gateway actions as SOAP 1.1 requests over HTTP POST to
// the control URL, and the fields read from their replies.
#pragma once

#include <cstdint>
#include <string>

#include "Natwell.h"

namespace natwell {

constexpr const char* kSoapEnvelopeUri = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr const char* kSoapEncodingUri = "http://schemas.xmlsoap.org/soap/encoding/";

// Argument elements.
std::string TextArgument(const char* name, const std::string& value);
std::string NumberArgument(const char* name, int value);
std::string EmptyArgument(const char* name);

// The envelope (request body) of an action with its argument text, for a
// service type.
std::string SoapEnvelope(const std::string& action, const std::string& arguments, const std::string& serviceType);
// The whole HTTP request.
std::string SoapRequest(const std::string& path, const std::string& hostPort, const std::string& action,
                        const std::string& body, const std::string& serviceType);

// Argument texts of the actions.
std::string AddMappingArguments(const std::string& remoteHost, uint16_t externalPort, const std::string& protocol,
                                uint16_t internalPort, const std::string& internalClient,
                                const std::string& description, int enabled, int leaseDuration);
std::string DeleteMappingArguments(const std::string& remoteHost, uint16_t externalPort, const std::string& protocol);
std::string GenericEntryArguments(int index);

// 0 for a 2xx answer; -1 without a control URL or with an empty host in it;
// else the code of HttpExchange (0x80040211 with the last router error set).
// A request longer than kMaxMessage is not sent (0x80040203).
int32_t SoapCall(const std::string& action, const std::string& arguments, std::string* reply);

int32_t SoapAddMapping(const std::string& remoteHost, uint16_t externalPort, const std::string& protocol,
                       uint16_t internalPort, const std::string& internalClient, const std::string& description,
                       int enabled, int leaseDuration);
int32_t SoapDeleteMapping(const std::string& remoteHost, uint16_t externalPort, const std::string& protocol);

struct SpecificEntry {
  int internalPort = 0;
  std::string internalClient;
  bool enabled = false;
  std::string description;
  int leaseDuration = 0;
};
// On 0 the entry is filled from the reply.
int32_t SoapGetSpecificEntry(const std::string& remoteHost, uint16_t externalPort, const std::string& protocol,
                             SpecificEntry* entry);

// Fills one entry from a GetGenericPortMappingEntry reply for the index.
void FillMappingEntry(const std::string& reply, int index, PortMappingEntry* entry);
// On 0 a new entry filled from the reply is put at the head of the list.
int32_t ReadMappingEntry(int index);

}  // namespace natwell
