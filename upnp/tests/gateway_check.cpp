// A command-line driver of the exports for the real-gateway test
// (real_gateway_test.sh). It runs in the client network namespace with the
// product's own discovery (the namespace's default route); no test hook.
//   gateway_check map INTERNAL EXTERNAL TCP   -> "result R port P error E"
//   gateway_check unmap EXTERNAL TCP          -> "result R"
//   gateway_check list                        -> "list 0x..." then "entry INDEX EXTPORT PROTO CLIENT"
//   gateway_check router                      -> "router 0x..."
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Natwell.h"
#include "core/state.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* command = argv[1];
  if (!std::strcmp(command, "map") && argc == 5) {
    int result = MapPort(0, 0, std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    std::printf("result %d port %d error %d\n", result, g_pUpnpCObj ? g_pUpnpCObj->lastMappedPort : -1,
                natwell::State().lastRouterError);
  } else if (!std::strcmp(command, "unmap") && argc == 4) {
    std::printf("result %d\n", UnMapPort(0, 0, std::atoi(argv[2]), std::atoi(argv[3])));
  } else if (!std::strcmp(command, "list")) {
    std::printf("list 0x%08x\n", static_cast<unsigned>(CreateUpnpPortMappingList()));
    for (PortMappingEntry* e = GetHeadList()->next; e; e = e->next)
      std::printf("entry %s %s %s %s\n", e->index, e->externalPort, e->protocol, e->internalClient);
    CleanUpUpnpPortMappingList();
  } else if (!std::strcmp(command, "router")) {
    std::printf("router 0x%08x\n", static_cast<unsigned>(RouterIsExist()));
  } else {
    return 2;
  }
  freeUpnp();
  return 0;
}
