// The loopback switch of the server's multicast group sockets.
#include "server/multicast_loopback.h"

#include <atomic>

namespace castrel {

namespace {
// Read by the join workers while a test thread may set it.
std::atomic<bool> gThroughLoopback{false};
}  // namespace

void SetMulticastThroughLoopback(bool on) { gThroughLoopback.store(on); }

bool MulticastThroughLoopback() { return gThroughLoopback.load(); }

}  // namespace castrel
