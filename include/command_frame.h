// The command and file protocol's frame, shared by the file server and its
// clients: a 32-bit command, a 32-bit length and 512 bytes of payload,
// little-endian, no magic and no checksum. On TCP every frame is exactly 520
// bytes; on UDP shorter datagrams stand for a frame padded with zeros.
//
// Sequenced UDP frames carry the code in the command's low byte and the
// sequence number plus one in bits 8 and up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The records are plain C layouts, also named in the server's callbacks.
#pragma pack(push, 1)
struct PacketFrame {
  int32_t command;
  int32_t length;
  uint8_t payload[512];
};

// Payload of 110: the low 32 bits of the size and the path as requested.
struct FileInfoPayload {
  uint32_t size;
  char path[260];
};

// Payload of 167. The fields are NUL-padded, not necessarily terminated.
struct LoginPayload {
  char user[50];
  char password[50];
};
#pragma pack(pop)

static_assert(sizeof(PacketFrame) == 520);
static_assert(offsetof(PacketFrame, length) == 4);
static_assert(offsetof(PacketFrame, payload) == 8);
static_assert(sizeof(FileInfoPayload) == 264);
static_assert(sizeof(LoginPayload) == 100);

namespace dvr {

constexpr size_t kFramePayloadBytes = 512;
constexpr size_t kFrameHeaderBytes = 8;
constexpr size_t kFrameBytes = kFrameHeaderBytes + kFramePayloadBytes;  // 520
// A received length above this ends a TCP connection and drops a datagram.
constexpr uint32_t kFileFrameLengthLimit = 516;

enum FileCommand : int32_t {
  kCmdUdpAckUpTo = 3,        // C->S, UDP, sequenced: everything before the sequence arrived
  kCmdUdpAck = 20,           // C->S, UDP, sequenced: the file packet with the sequence arrived
  kCmdUdpCustomAck = 21,     // C->S, UDP, sequenced: the custom payload with the sequence arrived
  kCmdUdpKeepAlive = 22,     // C->S, UDP
  kCmdFileRequest = 100,     // C->S: download the file at the path
  kCmdUploadOpen = 102,      // C->S: create the upload file at the path
  kCmdUploadEndClose = 103,  // C->S: close the upload file (TCP: and the connection)
  kCmdFileInfo = 110,        // S->C: size and path
  kCmdFileEnd = 111,         // both: the transfer is complete
  kCmdFileData = 112,        // both: 1..512 bytes of file data
  kCmdFileError = 113,       // S->C: -1 no such path, 0 cannot be opened
  kCmdLogin = 167,           // C->S: user and password
  kCmdLoginReply = 168,      // S->C: the host's verdict
  kCmdKeepAlive = 222,       // S->C, TCP: after 10 s of silence
  kCmdCustom = 254,          // both: a payload for or from the host
};



// Download and upload requests carry the NUL-terminated path at payload
// offset 4, at most 259 characters.
constexpr size_t kRequestPathOffset = 4;
constexpr size_t kRequestPathMax = 259;

// Datagram sizes the server takes; each stands for a frame padded to 520.
constexpr bool IsAcceptedDatagramSize(size_t n) {
  return n == 8 || n == 136 || n == 276 || n == 292 || n == 520;
}

constexpr bool IsSequenced(int32_t command) { return uint32_t(command) >= 256; }
constexpr int32_t SequencedCode(int32_t command) { return int32_t(uint32_t(command) % 256); }
constexpr int32_t SequenceOf(int32_t command) { return int32_t(uint32_t(command) / 256) - 1; }
constexpr int32_t MakeSequenced(int32_t code, int32_t sequence) { return code + (sequence + 1) * 256; }

// A frame with the command, the length and up to 512 bytes of payload; the
// rest of the payload is zero.
inline PacketFrame MakeFileFrame(int32_t command, const void* payload = nullptr, size_t length = 0) {
  PacketFrame f;
  std::memset(&f, 0, sizeof f);
  if (length > kFramePayloadBytes) length = kFramePayloadBytes;
  f.command = command;
  f.length = int32_t(length);
  if (payload && length) std::memcpy(f.payload, payload, length);
  return f;
}

inline PacketFrame MakeFileIntFrame(int32_t command, int32_t value) { return MakeFileFrame(command, &value, 4); }

// A received length as the payload may be used: over-long lengths are refused
// earlier, so this only clamps 513..516 (and treats a negative length as 0).
inline size_t UsableLength(int32_t length) {
  if (length < 0) return 0;
  return size_t(length) > kFramePayloadBytes ? kFramePayloadBytes : size_t(length);
}

// Reads the path of a download or upload request. False when the payload
// holds no NUL within the path field.
inline bool RequestPath(const uint8_t* payload, size_t payload_bytes, char* out, size_t out_size) {
  if (payload_bytes <= kRequestPathOffset || out_size == 0) return false;
  const char* p = reinterpret_cast<const char*>(payload + kRequestPathOffset);
  size_t room = payload_bytes - kRequestPathOffset;
  if (room > kRequestPathMax + 1) room = kRequestPathMax + 1;
  const void* nul = std::memchr(p, 0, room);
  if (!nul) return false;
  size_t n = size_t(static_cast<const char*>(nul) - p);
  if (n + 1 > out_size) return false;
  std::memcpy(out, p, n + 1);
  return true;
}

}  // namespace dvr
