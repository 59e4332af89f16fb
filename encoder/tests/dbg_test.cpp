/*
 * Feeds one moving frame to a started encoder and prints the packet count beside the encoder's
 * counters. Only the start is asserted; a failed encode shows just in the printed line.
 */
#include <gtest/gtest.h>
#include <thread>
#include "encoder_harness.h"
#include "platform/clock.h"
using namespace dvr::encoril; using namespace dvr::encoril::test;
TEST(Dbg, One) {
  HarnessOptions o; o.settings.key_interval = 25;
  EncoderHarness h(o);
  ASSERT_TRUE(h.Start());
  auto p = h.Feed(MovingFrame(352,288,1), 40);
  auto& s = h.encoder().stats();
  printf("packets %zu frames %ld enc %ld skip %ld fail %ld drops %ld waiting %d\n", p.size(), (long)s.frames, (long)s.encoded, (long)s.skipped, (long)s.encode_failures, (long)h.encoder().ring_drops(), h.encoder().ring().Waiting());
}
