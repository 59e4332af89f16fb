// StreamReader: the reader thread's loop, one packet per round.

#include "stream_reader.h"

#include <cstring>

#include "platform/message_box.h"
#include "stream_packet.h"

namespace encoril {

namespace {
constexpr DWORD kIdleSleepMs = 20;
constexpr DWORD kBadTagSleepMs = 40;
constexpr DWORD kPayloadWaitMs = 5;
constexpr size_t kInitialCopyBuffer = 10240;

// A tag the encoder writes: one of its packet types, bits 16..23 zero
// (bits 0..7 are not looked at).
bool IsKnownTag(uint32_t tag) {
  if (dvr::StreamTagUpperHalf(tag) & 0xFFu) return false;
  switch (dvr::StreamTagType(tag)) {
    case dvr::kPacketMainKey:
    case dvr::kPacketMainOther:
    case dvr::kPacketSubKey:
    case dvr::kPacketSubOther:
    case dvr::kPacketMotion:
      return true;
    default:
      return false;
  }
}
}  // namespace

StreamReader::~StreamReader() { Stop(); }

bool StreamReader::Start(const ReaderBinding& binding) {
  if (!stopped_.load()) {
    // Already running: rebinding a live thread is not done; only the ring
    // is emptied, as at every start.
    if (binding_.ring) binding_.ring->Reset();
    return true;
  }
  binding_ = binding;
  if (binding_.ring) binding_.ring->Reset();
  forwarded_bytes_ = 0;
  waiting_for_key_ = false;
  stopped_.store(false);
  thread_ = CreateThread(nullptr, 0, &StreamReader::ThreadMain, this, 0, nullptr);
  if (thread_ == nullptr) {
    stopped_.store(true);
    return false;
  }
  return true;
}

void StreamReader::Stop() {
  if (stopped_.exchange(true)) return;
  if (thread_ != nullptr) {
    if (WaitForSingleObject(thread_, INFINITE) == WAIT_FAILED) {
      MessageBox(nullptr, "WaitForSingleObject!!\n", "", MB_OK);
    }
    CloseHandle(thread_);
    thread_ = nullptr;
  }
}

DWORD WINAPI StreamReader::ThreadMain(void* self) {
  static_cast<StreamReader*>(self)->Run();
  return 0;
}

void StreamReader::Run() {
  copy_.assign(kInitialCopyBuffer, 0);
  while (!stopped_.load()) {
    if (!Round()) break;
  }
  copy_.clear();
  copy_.shrink_to_fit();
}

bool StreamReader::WaitFor(int bytes) {
  while (binding_.ring->Waiting() < bytes) {
    if (stopped_.load()) return false;
    Sleep(kPayloadWaitMs);
  }
  return true;
}

void StreamReader::ResetRing() {
  binding_.ring->Reset();
  waiting_for_key_ = true;
  resets_.fetch_add(1);
  // Everything in flight is gone; a key frame soon lets the host's stream
  // resume without waiting out the whole key interval.
  if (binding_.request_key_frames) binding_.request_key_frames();
}

void StreamReader::Deliver(int channel, int offset, int length, uint32_t type) {
  StreamReadCallback callback = binding_.callback->load();
  if (callback == nullptr) return;
  const uint8_t* data = binding_.ring->Contiguous(offset, length);
  if (data == nullptr && length > 0) {
    if (copy_.size() < size_t(length)) copy_.resize(size_t(length));
    if (!binding_.ring->PeekCopy(offset, copy_.data(), length)) return;
    data = copy_.data();
  }
  callback(channel, data, length, type);
  delivered_.fetch_add(1);
}

// The read position moves only once a packet is done with, so the packet
// at the head of the ring is always whole (ZRReadStreamData peeks at it).
bool StreamReader::Round() {
  StreamRing& ring = *binding_.ring;
  if (ring.Waiting() < 8) {
    Sleep(kIdleSleepMs);
    return true;
  }
  uint8_t header[8];
  if (!ring.PeekCopy(0, header, 8)) return true;
  uint32_t tag;
  int32_t length;
  std::memcpy(&tag, header, 4);
  std::memcpy(&length, header + 4, 4);

  // The host's callback gets the tag's upper half in place (type << 24).
  const uint32_t upper = dvr::StreamTagUpperHalf(tag) << 16;
  const uint8_t type = dvr::StreamTagType(tag);
  const int channel = dvr::StreamTagChannel(tag);
  if (!IsKnownTag(tag)) {
    ResetRing();
    Sleep(kBadTagSleepMs);
    return true;
  }
  if (channel > 32) {
    ring.Skip(8 + (length > 0 ? length : 0));
    return true;
  }

  if (type == dvr::kPacketMotion) {
    if (length != int(dvr::kMotionReportSize)) {
      ResetRing();
      return true;
    }
    if (!WaitFor(8 + length)) return false;
    // Motion reports reach the host even between reader and encoder start.
    Deliver(channel, 8, length, upper);
    ring.Skip(8 + length);
    return true;
  }

  forwarded_bytes_ += length;
  if (type == dvr::kPacketMainKey) waiting_for_key_ = false;
  if (length < 0 || uint32_t(length) > dvr::kPacketMaxPayload) {
    ResetRing();
    return true;
  }
  if (!WaitFor(8 + length)) return false;
  if (waiting_for_key_) {
    ring.Skip(8 + length);
    return true;
  }
  // What waits behind this packet's header.
  if (ring.Waiting() - 8 > kReaderBacklogLimit) {
    ResetRing();
    return true;
  }
  if (binding_.callback->load() == nullptr) {
    ring.Skip(8 + length);
    return true;
  }
  if (binding_.started->load() == 0) {
    ResetRing();
    return true;
  }
  Deliver(channel, 8, length, upper);
  ring.Skip(8 + length);
  return true;
}

}  // namespace encoril
