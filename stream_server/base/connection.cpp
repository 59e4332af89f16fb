// A user's connection: a listener slot's TCP connection or a UDP user's record.
#include "base/connection.h"

#include <cstring>

namespace castrel {

Connection::Connection(int index, uint32_t generation, std::shared_ptr<NetSocket> socket)
    : index_(index), generation_(generation), socket_(std::move(socket)) {}

int Connection::Send(const void* bytes, size_t n) {
  if (!attached() || !socket_) return 0;
  return socket_->BlockingSend(bytes, n);
}

int Connection::Receive(void* buffer, size_t n, int firstWaitMs) {
  if (!attached() || !socket_) return -1;
  return socket_->Receive(buffer, n, firstWaitMs);
}

void Connection::Hold() {
  if (!attached()) return;
  held_ = true;
}

void Connection::Release() {
  if (!attached()) return;
  held_ = false;
  idle_checks_ = 0;
}

std::string Connection::peerText() const { return socket_ ? socket_->peerText() : std::string("0.0.0.0"); }

uint16_t Connection::peerPortHost() const { return socket_ ? socket_->peerPortHost() : 0; }

bool Connection::AddBytes(const uint8_t* bytes, size_t n, size_t* used, CommandMessage* message) {
  size_t take = kCommandSize - partial_length_;
  if (take > n) take = n;
  std::memcpy(partial_ + partial_length_, bytes, take);
  partial_length_ += take;
  *used = take;
  if (partial_length_ < kCommandSize) return false;
  std::memcpy(message->data(), partial_, kCommandSize);
  partial_length_ = 0;
  return true;
}

void Connection::Detach() {
  attached_ = false;
  held_ = false;
  if (socket_) socket_->Close();
}

}  // namespace castrel
