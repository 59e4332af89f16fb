// A loopback port that is free for TCP and UDP both, for tests that start a
// server taking one port on both transports (the file server) or that need
// a port nothing listens on.
#pragma once

namespace dvr::testkit {

// 0 when none was found.
int FreeLoopbackPort();

}  // namespace dvr::testkit
