// Filling the core's start and user blocks.
#include "start_blocks.h"

#include <cstring>

namespace vantor {

namespace {

// Copies at most size - 1 characters and a NUL into a zero-filled field.
template <size_t N>
void CopyText(char (&field)[N], const char* text) {
  if (!text) return;
  std::memcpy(field, text, strnlen(text, N - 1));
}

}  // namespace

CoreStartBlock BuildStartBlock(const ClientStartInfoEx& info) {
  CoreStartBlock block;
  std::memset(&block, 0, sizeof(block));
  block.channel = info.channel;
  block.connectType = info.connectType;
  block.clientId = info.clientId;
  CopyText(block.serverAddress, info.serverAddress);
  CopyText(block.password, info.password);
  CopyText(block.localAddress, info.localAddress);
  block.answerTimeoutMs = info.answerTimeoutMs;
  return block;
}

CoreUserBlock BuildUserBlock(const ClientUserInfo& user) {
  CoreUserBlock block;
  std::memset(&block, 0, sizeof(block));
  std::memcpy(block.user, user.user, strnlen(user.user, sizeof(user.user) - 1));
  block.port = user.port;
  block.requestOverUdp = user.requestOverUdp;
  block.holdsHeader = user.holdsHeader;
  return block;
}

}  // namespace vantor
