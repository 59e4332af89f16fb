// The library's entry points (C calling convention). The application calls
// one export at a time; the state behind them is process-wide.
#include <string>

#include "Natwell.h"
#include "core/discovery.h"
#include "core/mapper.h"
#include "core/mapping_list.h"
#include "core/state.h"

using namespace natwell;

DVR_API UpnpPortMapper* iniUpnp(void) { return CreateMapper(); }

// Releases the object through its own operations table. Clearing the pointer afterwards makes a
// second call find null and do nothing.
DVR_API void freeUpnp(void) {
  UpnpPortMapper* mapper = g_pUpnpCObj;
  if (mapper && mapper->ops && mapper->ops->destroy) mapper->ops->destroy(mapper);
  g_pUpnpCObj = nullptr;
}

DVR_API int MapPort(int reserved1, int reserved2, int internalPort, int externalPort, int tcp) {
  return RunMapPort(internalPort, externalPort, tcp);
}

DVR_API int UnMapPort(int reserved1, int reserved2, int externalPort, int tcp) {
  return RunUnMapPort(externalPort, tcp);
}

// The old entries go before the new read, so a repeated call starts from an empty list.
DVR_API int CreateUpnpPortMappingList(void) {
  MapperOrCreate();
  FreeMappingEntries();
  return ReadMappingList();
}

DVR_API void CleanUpUpnpPortMappingList(void) {
  MapperOrCreate();
  FreeMappingEntries();
}

// The node returned is the sentinel, not a mapping: the entries start at its next.
DVR_API PortMappingEntry* GetHeadList(void) { return ListExists() ? ListSentinel() : nullptr; }

// Looks only in the list already read and compares decimal text, so 8080 matches "8080" but not
// "08080".
DVR_API int ExternalPortIsExist(int port) {
  if (!ListExists()) return 0;
  std::string text = std::to_string(port);
  for (const PortMappingEntry* e = ListSentinel()->next; e; e = e->next)
    if (text == e->externalPort) return 1;
  return 0;
}

// Gives 0 when a gateway is found, so the result is not a truth value. The flag is cleared even
// after a failed search, which also leaves it set.
DVR_API int RouterIsExist(void) {
  int32_t result = DiscoverGatewayOnce(true);
  State().discovered = false;
  return result;
}
