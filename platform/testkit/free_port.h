// A loopback port that is free for TCP and UDP both, for tests that start a
// server taking one port on both transports (the file server) or that need
// a port nothing listens on.
#pragma once

#include <functional>

namespace dvr::testkit {

// 0 when none was found.
int FreeLoopbackPort();

// A port found free can be taken by another test before the server binds
// it: tries `start` on fresh free ports until it succeeds. The port it
// started on, or 0 after 20 tries.
int StartOnFreePort(const std::function<bool(int port)>& start);

}  // namespace dvr::testkit
