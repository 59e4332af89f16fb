// Speed of the sender's own work, without sockets: a unit put into the
// queue, cut by the sender into 512-byte packets straight from the queue
// slot and handed to a port that only counts them (a frame's packets in one
// call); and the codec's message building and parsing.
#include <benchmark/benchmark.h>

#include <vector>

#include "live_stream/net_protocol.h"
#include "base/ring_queue.h"
#include "sender/client_sender.h"

namespace {

class CountingPort : public castrel::SenderPort {
 public:
  int SendPacket(int, uint8_t* packet, size_t n) override {
    packets++;
    checksum += packet[n - 1] + packet[8];
    return 1;
  }
  // A frame's packets in one call, as the user list's TCP send takes them.
  castrel::SendOutcome SendPackets(int, uint8_t* packets, int count, size_t size) override {
    packets_calls++;
    for (int i = 0; i < count; ++i) checksum += packets[size_t(i) * size + size - 1] + packets[size_t(i) * size + 8];
    this->packets += uint64_t(count);
    return castrel::SendOutcome{count, 1};
  }
  void Pause(DWORD) override {}
  uint64_t packets_calls = 0;
  uint64_t packets = 0;
  uint64_t checksum = 0;
};

// One unit of state.range(0) bytes through an unacknowledged sender.
void BM_PutAndSendUnit(benchmark::State& state) {
  const size_t bytes = size_t(state.range(0));
  std::vector<uint8_t> frame(bytes, 0x5A);
  CountingPort port;
  castrel::ClientSender sender(dvr::BuildSystemHeader(704, 576, 25, dvr::kCompressModeZ264, false));
  sender.StartManual(&port, 1, 200, false, 0);
  int i = 0;
  for (auto _ : state) {
    sender.Put(0, 0, frame.data(), frame.size(), (i++ % 25) == 0 ? 0 : 1);
    sender.RunOnce();
  }
  benchmark::DoNotOptimize(port.checksum);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.counters["packets/s"] = benchmark::Counter(double(port.packets), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PutAndSendUnit)->Arg(600)->Arg(8000)->Arg(60000)->Arg(128000);

void BM_QueueHandOver(benchmark::State& state) {
  castrel::RingQueue q;
  q.Create(200, 0);
  castrel::ByteBuffer out;
  castrel::QueueSlot meta;
  std::vector<uint8_t> unit(2000, 1);
  for (auto _ : state) {
    castrel::QueueSlot* s = q.PeekWrite();
    s->buffer->Reserve(unit.size());
    s->buffer->Append(unit.data(), unit.size());
    q.Commit();
    q.TakeCopy(&out, &meta);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_QueueHandOver);

void BM_BuildAndParseStatus(benchmark::State& state) {
  castrel::ClientStatusMsg m;
  m.subtype = castrel::kStatusAck;
  m.ackFrame = 17;
  m.ackPackets = 9;
  m.ackLostCount = 3;
  castrel::ClientStatusMsg back;
  for (auto _ : state) {
    castrel::CommandMessage bytes = castrel::BuildClientStatus(m);
    castrel::ParseClientStatus(bytes.data(), bytes.size(), &back);
    benchmark::DoNotOptimize(back.ackPackets);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_BuildAndParseStatus);

}  // namespace

BENCHMARK_MAIN();
