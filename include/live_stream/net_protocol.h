// The live-stream protocol between the recorder's stream server and its
// remote viewers: every 128-byte command message and every 512-byte data
// packet, built and parsed here and nowhere else. The server, the viewer-side
// client library and the tests all go through this one codec, so a layout
// can only be wrong in one place.
//
// Numbers on the wire are little-endian; the one exception is the UDP port
// word of Affirm, which holds the port in network byte order (as a socket
// address does). Text fields are NUL-padded; they are read with bounded
// copies and always come out NUL-terminated. Every byte a message does not
// use is zero in what we build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "stream_header.h"

namespace castrel {

// ---- Sizes -----------------------------------------------------------------

constexpr size_t kCommandSize = 128;
constexpr size_t kPacketSize = 512;
constexpr size_t kPacketHeaderSize = 8;
constexpr size_t kPacketPayload = 504;
constexpr int kMaxPacketsPerUnit = 255;  // index and count are single bytes
constexpr size_t kMaxUnitBytes = kMaxPacketsPerUnit * kPacketPayload;  // 128,520
constexpr size_t kUserNameSize = 50;
constexpr size_t kPasswordSize = 50;
constexpr size_t kAddressTextSize = 16;  // "255.255.255.255" and its NUL
constexpr int kMaxUsersPerChannel = 64;
constexpr uint8_t kNoUserIndex = 0xFF;
constexpr uint8_t kMulticastClientId = 0xFF;
constexpr int kMaxPauseEntries = 32;
constexpr int kMaxLostEntries = 10;
constexpr size_t kAudioBlockBytes = 320;
constexpr size_t kAudioUnitBytes = 324;  // block + 4-byte block counter
constexpr uint8_t kPacketMark = 0x7F;

using CommandMessage = std::array<uint8_t, kCommandSize>;
using DataPacket = std::array<uint8_t, kPacketSize>;

// ---- Codes -----------------------------------------------------------------

enum CommandCode : uint32_t {
  kCmdRequest = 0x9101,
  kCmdAffirm = 0x9102,
  kCmdExit = 0x9103,
  kCmdAccept = 0x9104,
  kCmdDataConnect = 0x9105,
  kCmdStreamHead = 0x9106,  // also the "I hold the header" mark
  kCmdClientStatus = 0x9107,
  kCmdAskChannelCount = 0x9108,
  kCmdRequestSendStop = 0x9113,
  kCmdPauseResumeAll = 0x9115,
};

enum ConnectType : uint8_t {
  kConnectUdp = 0,
  kConnectTcp = 1,
  kConnectMulticast = 2,
};

enum AcceptResult : uint8_t {
  kAcceptUdp = 0,
  kAcceptTcp = 1,
  kAcceptMulticast = 2,
  kAcceptBadChannel = 3,
  kAcceptChannelFull = 4,
  kAcceptAddressRefused = 5,
  kAcceptPasswordRefused = 6,
};

// Unit types of data packets (offset 1).
enum UnitType : uint8_t {
  kUnitKeyFrame = 0,
  kUnitOtherFrame = 1,
  kUnitAudio4 = 4,
  kUnitAudio5 = 5,
};

enum StatusSubtype : uint8_t {
  kStatusReport = 1,
  kStatusAck = 2,
};

// The code at offset 0; 0 when fewer than 4 bytes are given.
uint32_t CommandCodeOf(const uint8_t* message, size_t n);

// ---- Command messages ------------------------------------------------------
// Each message has a plain struct, a Build that returns the 128 bytes and a
// Parse that returns false when the bytes are not this message (short, other
// code, or a field out of its range as noted).

// Request (0x9101): login for one channel.
struct RequestMsg {
  uint8_t connectType = kConnectTcp;
  uint8_t channel = 0;
  uint8_t clientId = 0;
  char user[kUserNameSize + 1] = {};
  char password[kPasswordSize + 1] = {};
};
CommandMessage BuildRequest(const RequestMsg& m);
bool ParseRequest(const uint8_t* msg, size_t n, RequestMsg* out);

// Stream head (0x9106): the channel's 40-byte header. Inside CMD_ACCEPT the
// same 52 bytes sit at offset 36.
struct StreamHeadMsg {
  uint8_t clientId = 0;
  alignas(4) dvr::SystemHeader header = {};  // aligned so its fields can be bound by reference
};
constexpr size_t kStreamHeadBytes = 52;
constexpr size_t kAcceptHeadOffset = 36;
CommandMessage BuildStreamHead(const StreamHeadMsg& m);
bool ParseStreamHead(const uint8_t* msg, size_t n, StreamHeadMsg* out);
// Writes/reads the 52 bytes at `at` (offset 0 of a stream head, 36 of an accept).
void PutStreamHead(uint8_t* at, const StreamHeadMsg& m);
bool GetStreamHead(const uint8_t* at, StreamHeadMsg* out);

// CMD_ACCEPT (0x9104): the answer to every Request. Build puts the stream
// head at offset 36 only for results 0 to 2 (hasHead is then ignored);
// Parse sets hasHead when offset 36 carries 0x9106.
struct AcceptMsg {
  char groupText[kAddressTextSize + 1] = {};  // multicast only
  uint32_t port = 0;                           // TCP: P + 1; UDP: 0; multicast: group port
  uint8_t userIndex = 0;
  uint8_t clientId = 0;
  uint8_t result = kAcceptTcp;  // AcceptResult, or an unknown connect type passed through
  bool hasHead = false;
  StreamHeadMsg head;
};
CommandMessage BuildAccept(const AcceptMsg& m);
bool ParseAccept(const uint8_t* msg, size_t n, AcceptMsg* out);

// Affirm (0x9102): start UDP (kind 0) or multicast (kind 2) delivery.
// portWord holds, for UDP, the client's receiving port in network byte order
// in its low 16 bits (use MakeUdpPortWord / UdpPortWordToNet); for multicast
// the local port of the channel's multicast socket in host order (0 = any).
struct AffirmMsg {
  uint8_t clientId = 0;
  uint8_t userIndex = 0;
  uint8_t channel = 0;
  uint8_t kind = kConnectUdp;
  char addressText[kAddressTextSize + 1] = {};
  uint32_t portWord = 0;
  uint32_t furtherChannels = 0;
  uint16_t udpLocalPort = 0;  // port the server binds this user's UDP socket to, 0 = any
  bool clientHasHead = false;
};
CommandMessage BuildAffirm(const AffirmMsg& m);
bool ParseAffirm(const uint8_t* msg, size_t n, AffirmMsg* out);
uint32_t MakeUdpPortWord(uint16_t hostOrderPort);
// The 16-bit value to put unchanged into sockaddr_in::sin_port.
inline uint16_t UdpPortWordToNet(uint32_t portWord) { return uint16_t(portWord & 0xFFFFu); }
uint16_t UdpPortWordToHost(uint32_t portWord);

// DataConnect (0x9105): the first 128 bytes on a TCP data connection.
struct DataConnectMsg {
  uint8_t channel = 0;
  uint8_t connectType = kConnectTcp;
  uint8_t userIndex = 0;
  uint8_t clientId = 0;
  uint32_t furtherChannels = 0;
  bool clientHasHead = false;
};
CommandMessage BuildDataConnect(const DataConnectMsg& m);
bool ParseDataConnect(const uint8_t* msg, size_t n, DataConnectMsg* out);

// Exit (0x9103).
struct ExitMsg {
  uint8_t userIndex = 0;
  uint8_t channel = 0;
  uint8_t kind = kConnectTcp;
};
CommandMessage BuildExit(const ExitMsg& m);
bool ParseExit(const uint8_t* msg, size_t n, ExitMsg* out);

// ClientStatus (0x9107): a status report (subtype 1) or an acknowledgement
// (subtype 2). Parse keeps the raw lost-entry count in ackLostCount and
// copies at most 10 entries; use LostEntries() for the count to read.
struct ClientStatusMsg {
  uint8_t userIndex = 0;
  uint8_t channel = 0;
  uint8_t kind = kConnectUdp;
  uint8_t subtype = kStatusReport;
  // subtype 1
  uint32_t recvFrames = 0;
  uint32_t recvPackets = 0;
  uint32_t lostFrames = 0;
  uint32_t lostPackets = 0;
  uint32_t reserved = 0;
  // subtype 2
  uint32_t ackFrame = 0;
  uint32_t ackPackets = 0;
  uint32_t ackLostCount = 0;
  uint8_t lostList[kMaxLostEntries] = {};
  int LostEntries() const { return ackLostCount > uint32_t(kMaxLostEntries) ? kMaxLostEntries : int(ackLostCount); }
};
CommandMessage BuildClientStatus(const ClientStatusMsg& m);
bool ParseClientStatus(const uint8_t* msg, size_t n, ClientStatusMsg* out);

// AskforChnnum (0x9108): question (code only) and answer (count at offset 4).
CommandMessage BuildAskChannelCount();
CommandMessage BuildChannelCountAnswer(uint32_t channelCount);
bool ParseChannelCountAnswer(const uint8_t* msg, size_t n, uint32_t* channelCount);

// REQUESTSENDSTOP (0x9113).
struct SendStopMsg {
  uint8_t channel = 0;
  uint8_t clientId = 0;
  uint8_t userIndex = 0;
  uint8_t kind = kConnectUdp;
  uint8_t send = 0;  // 0 stop sending, 1 send
};
CommandMessage BuildSendStop(const SendStopMsg& m);
bool ParseSendStop(const uint8_t* msg, size_t n, SendStopMsg* out);

// CMD_REQPAUSERESUMEALL (0x9115). Parse refuses (false) a count above 32.
struct PauseResumeEntry {
  uint8_t channel = 0;
  uint8_t userIndex = 0;
  uint8_t clientId = 0;
};
struct PauseResumeAllMsg {
  uint8_t kind = kConnectUdp;
  uint8_t resume = 0;  // 0 pause, 1 resume
  uint8_t count = 0;
  PauseResumeEntry entries[kMaxPauseEntries] = {};
};
CommandMessage BuildPauseResumeAll(const PauseResumeAllMsg& m);
bool ParsePauseResumeAll(const uint8_t* msg, size_t n, PauseResumeAllMsg* out);

// ---- Data packets ------------------------------------------------------------

struct PacketHeader {
  uint8_t unitType = kUnitKeyFrame;
  uint16_t payloadLength = 0;  // 1 to 504
  uint8_t sequence = 0;        // video: frame sequence; audio: 1 or 5
  uint8_t index = 0;           // video: packet index; audio: 0
  uint8_t count = 0;           // video: packets of the frame; audio: 0
  uint8_t clientId = 0;
};

// Writes one 512-byte packet into out (header, payload, zero tail). False,
// with nothing written, when payloadLength is 0 or above 504.
bool BuildDataPacket(uint8_t* out, const PacketHeader& h, const uint8_t* payload);
// Checks the mark, the length (1 to 504) and, for video packets, index < count.
// payload points into the packet.
bool ParseDataPacket(const uint8_t* packet, size_t n, PacketHeader* h, const uint8_t** payload);
// Changes the client id byte (offset 7) of a built packet.
inline void SetPacketClientId(uint8_t* packet, uint8_t clientId) { packet[7] = clientId; }

// Packets needed for a unit of `unitLength` bytes: ceil(L / 504); 0 for an
// empty unit and -1 for a unit of more than 255 packets (refused).
int PacketCountFor(size_t unitLength);
// Payload bytes of packet `index` of a unit of `unitLength` bytes.
size_t PacketPayloadFor(size_t unitLength, int index);

// ---- Units -------------------------------------------------------------------

// Bytes of the video unit of a frame of frameLength bytes: the frame, one pad
// byte when odd, the 4-byte type word, and the 4-byte video counter when the
// header announces audio.
size_t VideoUnitLength(size_t frameLength, bool withCounter);
// Builds the unit into out (capacity outCap). Returns its length, or 0 when
// out is too small or the unit would need more than 255 packets.
size_t BuildVideoUnit(uint8_t* out, size_t outCap, const uint8_t* frame, size_t frameLength, uint32_t type,
                      uint32_t videoCounter, bool withCounter);
// Splits a received video unit. framePart is the frame plus its pad byte when
// the frame had odd length (the wire cannot tell those apart; decoders ignore
// the byte). False when the unit is shorter than its trailer.
struct VideoUnitView {
  const uint8_t* framePart = nullptr;
  size_t framePartLength = 0;
  uint32_t type = 0;
  uint32_t videoCounter = 0;  // 0 without counter
};
bool ParseVideoUnit(const uint8_t* unit, size_t length, bool withCounter, VideoUnitView* out);

// The 324-byte audio unit: 320 bytes of audio, then the block counter.
void BuildAudioUnit(uint8_t* out, const uint8_t* block320, uint32_t blockCounter);

// Whether the header announces audio to the packets (bit 0 of byte 36: the
// video counter follows each frame) and whether audio packets carry 5 in
// offset 4 (bit 1 of byte 36).
bool HeaderHasVideoCounter(const dvr::SystemHeader& h);
bool HeaderAudioMarkFive(const dvr::SystemHeader& h);

// ---- Header, groups -----------------------------------------------------------

// Width above 600 becomes 352, height above 400 becomes 288; else unchanged.
dvr::SystemHeader ReducedHeader(const dvr::SystemHeader& h);

// "234.<channel>.<c>.<d>" where c.d is the text behind the second dot of the
// local address. At most 15 characters; a local address without two dots
// gives "234.<channel>.0.0".
std::string MulticastGroupText(int channel, const char* localAddress);

}  // namespace castrel
