// A process-wide switch for tests on one host: with it on, every multicast
// group socket the server opens from then on sends through the loopback
// interface with multicast loop-back on, so a viewer on this host hears the
// group and no datagram can leave by a real network interface. Off by
// default: a recorder sends its groups on the default interface and does not
// hear itself.
//
// Not exported from libCastrel.so. Only code that links the server's inner
// parts (castrel_server) into its own binary reaches it, and it then governs
// that binary's copy of the server alone.
#pragma once

namespace castrel {

void SetMulticastThroughLoopback(bool on);
bool MulticastThroughLoopback();

}  // namespace castrel
