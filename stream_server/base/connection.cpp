// A user's connection: a listener slot's TCP connection or a UDP user's record.
#include "base/connection.h"

#include <errno.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/clock.h"

namespace castrel {

// Puts one socket behind an attached flag, so that once Detach has run, calls made through a kept
// pointer fail or do nothing. Outgoing messages enter a deque in QueueMessage, and both it and
// FlushMessages drain that deque through FlushLocked under queue_lock_. front_sent_ marks the
// place inside a partly written message, so the next flush resumes at the right byte. AddBytes
// does the reverse for input, joining pieces from several reads into whole messages.
Connection::Connection(int index, uint32_t generation, std::shared_ptr<NetSocket> socket)
    : index_(index), generation_(generation), socket_(std::move(socket)) {}

int Connection::Send(const void* bytes, size_t n) {
  if (!attached() || !socket_) return 0;
  return socket_->BlockingSend(bytes, n);
}

bool Connection::QueueMessage(const uint8_t* bytes, size_t n) {
  if (!attached() || !socket_ || n != kCommandSize) return false;
  // A UDP record has no stream to keep in step: one datagram, as ever.
  if (socket_->kind() != NetSocket::kTcp) return socket_->BlockingSend(bytes, n) == 1;
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    if (queue_.size() >= kMessageQueueLimit) {
      queue_.clear();
    } else {
      // The stall clock starts when the queue stops being empty. With an old tick from before a
      // quiet spell, a full socket could close the connection at once.
      if (queue_.empty()) last_progress_tick_ = GetTickCount();
      queue_.emplace_back();
      std::memcpy(queue_.back().data(), bytes, kCommandSize);
      if (FlushLocked()) return true;
    }
  }
  Detach();
  return false;
}

bool Connection::FlushMessages() {
  {
    std::lock_guard<std::mutex> guard(queue_lock_);
    if (!attached()) return false;
    if (FlushLocked()) return true;
  }
  Detach();
  return false;
}

// Under the queue lock. Every write to the peer of a command connection goes
// through here, so messages never interleave on the stream.
bool Connection::FlushLocked() {
  const uint32_t now = GetTickCount();
  while (!queue_.empty()) {
    const CommandMessage& m = queue_.front();
    const ssize_t r = ::send(socket_->fd(), m.data() + front_sent_, kCommandSize - front_sent_,
                             MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r > 0) {
      last_progress_tick_ = now;
      front_sent_ += size_t(r);
      if (front_sent_ == kCommandSize) {
        queue_.pop_front();
        front_sent_ = 0;
      }
      continue;
    }
    // A full socket or an interrupted call keeps the messages for a later flush; other errors drop
    // the queue and make the caller detach.
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
    queue_.clear();
    return false;
  }
  if (queue_.empty()) return true;
  // Unsigned subtraction survives the wrap of the tick count: now = 1000 and a last tick of
  // 4294966296 give 2000 ms, still below the limit.
  if (now - last_progress_tick_ < kMessageStallMs) return true;
  queue_.clear();
  return false;
}

bool Connection::hasQueuedMessages() const {
  std::lock_guard<std::mutex> guard(queue_lock_);
  return !queue_.empty();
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
  // Takes no more than the current message lacks. With 100 bytes held and 60 arriving, 28 are used
  // and the message is complete; the caller must pass the other 32 in again.
  size_t take = kCommandSize - partial_length_;
  if (take > n) take = n;
  std::memcpy(partial_ + partial_length_, bytes, take);
  partial_length_ += take;
  *used = take;
  if (partial_length_ < kCommandSize) return false;
  std::memcpy(message->data(), partial_, kCommandSize);
  partial_length_ = 0;
  had_message_ = true;
  return true;
}

void Connection::Detach() {
  attached_ = false;
  held_ = false;
  // The socket object itself is kept, so peerText and peerPortHost still answer after this.
  if (socket_) socket_->Close();
}

}  // namespace castrel
