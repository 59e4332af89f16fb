// Builders and parsers of the live-stream protocol's messages and packets.
#include "live_stream/net_protocol.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "live_stream/wire.h"

namespace castrel {

using wire::Get16;
using wire::Get32;
using wire::GetText;
using wire::Put16;
using wire::Put32;
using wire::PutText;

namespace {

// Converts between plain structs and bytes on the wire, writing fields at fixed offsets and
// reading them back from the same ones, so both halves of a pair have to change together. A
// command starts as a zeroed array with its code in the first four bytes, and its parser checks
// length and code before it touches a field. Frames take a longer path: BuildVideoUnit appends a
// trailer, PacketCountFor and PacketPayloadFor plan the cut, BuildDataPacket wraps each piece, and
// the rejoined payloads go to ParseVideoUnit. No state is kept between calls.
CommandMessage Blank(uint32_t code) {
  CommandMessage m{};
  Put32(m.data(), code);
  return m;
}

// The gate in front of the command parsers. Once it passes, 128 bytes are readable, so the parsers
// use fixed offsets without further length checks. Bytes beyond 128 are accepted and ignored.
bool Is(const uint8_t* msg, size_t n, uint32_t code) {
  return msg != nullptr && n >= kCommandSize && Get32(msg) == code;
}

// The whole word has to match; any other nonzero value counts as "no header held".
bool MarksHead(uint32_t word) { return word == kCmdStreamHead; }

}  // namespace

// Needs just the four code bytes, so a caller can pick a parser before the rest of the message is
// there. The 0 for short or null input is none of the CommandCode values.
uint32_t CommandCodeOf(const uint8_t* message, size_t n) {
  if (!message || n < 4) return 0;
  return Get32(message);
}

// ---- Request -------------------------------------------------------------

CommandMessage BuildRequest(const RequestMsg& r) {
  // Byte 7 and the gaps behind the text fields are not written below; they stay zero because Blank
  // cleared the array.
  CommandMessage m = Blank(kCmdRequest);
  m[4] = r.connectType;
  m[5] = r.channel;
  m[6] = r.clientId;
  PutText(&m[8], kUserNameSize, r.user);
  PutText(&m[60], kPasswordSize, r.password);
  return m;
}

// On false, out is untouched. The text targets are one byte longer than the wire fields, which
// leaves room for the NUL when all 50 bytes are in use.
bool ParseRequest(const uint8_t* msg, size_t n, RequestMsg* out) {
  if (!Is(msg, n, kCmdRequest)) return false;
  out->connectType = msg[4];
  out->channel = msg[5];
  out->clientId = msg[6];
  GetText(msg + 8, kUserNameSize, out->user);
  GetText(msg + 60, kPasswordSize, out->password);
  return true;
}

// ---- Stream head -------------------------------------------------------------

void PutStreamHead(uint8_t* at, const StreamHeadMsg& h) {
  // Clears just the 52 bytes of the head, so inside an accept the fields in front of offset 36
  // survive. Bytes 5 to 7 are left zero by this.
  std::memset(at, 0, kStreamHeadBytes);
  Put32(at, kCmdStreamHead);
  at[4] = h.clientId;
  // The header's size travels with it, and GetStreamHead refuses a head whose size differs from
  // its own.
  Put32(at + 8, uint32_t(dvr::kSystemHeaderSize));
  std::memcpy(at + 12, &h.header, dvr::kSystemHeaderSize);
}

// Does no null or length check: the caller guarantees 52 readable bytes at `at`. In an accept that
// is bytes 36 to 87, well inside the 128 that Is has established.
bool GetStreamHead(const uint8_t* at, StreamHeadMsg* out) {
  if (Get32(at) != kCmdStreamHead || Get32(at + 8) != dvr::kSystemHeaderSize) return false;
  out->clientId = at[4];
  std::memcpy(&out->header, at + 12, dvr::kSystemHeaderSize);
  return true;
}

CommandMessage BuildStreamHead(const StreamHeadMsg& h) {
  // No Blank here, since PutStreamHead writes the code itself.
  CommandMessage m{};
  PutStreamHead(m.data(), h);
  return m;
}

bool ParseStreamHead(const uint8_t* msg, size_t n, StreamHeadMsg* out) {
  // The code is tested again inside GetStreamHead; what this adds is the null and length check. A
  // message with the right code but another header size still fails.
  if (!Is(msg, n, kCmdStreamHead)) return false;
  return GetStreamHead(msg, out);
}

// ---- Accept --------------------------------------------------------------------

CommandMessage BuildAccept(const AcceptMsg& a) {
  CommandMessage m = Blank(kCmdAccept);
  PutText(&m[4], kAddressTextSize, a.groupText);
  // Overwrites the sixteenth character if there is one, so at most 15 characters of the group go
  // out and the text cannot run into the port at offset 20.
  m[4 + kAddressTextSize - 1] = 0;  // the group text is always terminated
  Put32(&m[20], a.port);
  m[24] = a.userIndex;
  m[25] = a.clientId;
  m[26] = a.result;
  // Relies on the three successful results being the lowest values, 0 to 2. A refusal, or an
  // unknown connect type such as 9, leaves bytes 36 to 127 zero, which the parser sees as "no
  // head".
  if (a.result <= kAcceptMulticast) PutStreamHead(&m[kAcceptHeadOffset], a.head);
  return m;
}

bool ParseAccept(const uint8_t* msg, size_t n, AcceptMsg* out) {
  if (!Is(msg, n, kCmdAccept)) return false;
  GetText(msg + 4, kAddressTextSize, out->groupText);
  out->port = Get32(msg + 20);
  out->userIndex = msg[24];
  out->clientId = msg[25];
  out->result = msg[26];
  // Decided by the bytes at offset 36 and not by the result. Without a head the accept still
  // parses, and out->head keeps what it held before, so check hasHead before using it.
  out->hasHead = GetStreamHead(msg + kAcceptHeadOffset, &out->head);
  return true;
}

// ---- Affirm ----------------------------------------------------------------------

uint32_t MakeUdpPortWord(uint16_t hostOrderPort) {
  // Bytes 24..25 hold the port as a socket address holds it: high byte first.
  uint8_t b[4] = {uint8_t(hostOrderPort >> 8), uint8_t(hostOrderPort), 0, 0};
  // Get32 reads little-endian and Put32 writes the same way, so the bytes reach the wire in the
  // order laid out above. Port 8080 (0x1F90) gives bytes 1F 90 00 00 and the word 0x0000901F.
  return Get32(b);
}

// Undoes MakeUdpPortWord: 0x901F is laid out as 1F 90 and read high byte first as 8080. The upper
// 16 bits of the word are ignored.
uint16_t UdpPortWordToHost(uint32_t portWord) {
  uint8_t b[4];
  Put32(b, portWord);
  return uint16_t((b[0] << 8) | b[1]);
}

CommandMessage BuildAffirm(const AffirmMsg& a) {
  CommandMessage m = Blank(kCmdAffirm);
  m[4] = a.clientId;
  m[5] = a.userIndex;
  m[6] = a.channel;
  m[7] = a.kind;
  PutText(&m[8], kAddressTextSize, a.addressText);
  m[8 + kAddressTextSize - 1] = 0;
  // Written as it stands, whatever the kind is. The caller has to choose the port order that fits
  // UDP or multicast.
  Put32(&m[24], a.portWord);
  Put32(&m[28], a.furtherChannels);
  Put16(&m[32], a.udpLocalPort);
  // The flag travels as the stream head code or as zero, not as 0 or 1.
  Put32(&m[36], a.clientHasHead ? uint32_t(kCmdStreamHead) : 0u);
  return m;
}

bool ParseAffirm(const uint8_t* msg, size_t n, AffirmMsg* out) {
  if (!Is(msg, n, kCmdAffirm)) return false;
  out->clientId = msg[4];
  out->userIndex = msg[5];
  out->channel = msg[6];
  out->kind = msg[7];
  GetText(msg + 8, kAddressTextSize, out->addressText);
  out->portWord = Get32(msg + 24);
  out->furtherChannels = Get32(msg + 28);
  out->udpLocalPort = Get16(msg + 32);
  out->clientHasHead = MarksHead(Get32(msg + 36));
  return true;
}

// ---- DataConnect -----------------------------------------------------------------

CommandMessage BuildDataConnect(const DataConnectMsg& d) {
  // The four identification bytes stand in another order here than in Affirm: channel first and
  // client id last.
  CommandMessage m = Blank(kCmdDataConnect);
  m[4] = d.channel;
  m[5] = d.connectType;
  m[6] = d.userIndex;
  m[7] = d.clientId;
  Put32(&m[8], d.furtherChannels);
  Put32(&m[12], d.clientHasHead ? uint32_t(kCmdStreamHead) : 0u);
  return m;
}

bool ParseDataConnect(const uint8_t* msg, size_t n, DataConnectMsg* out) {
  if (!Is(msg, n, kCmdDataConnect)) return false;
  out->channel = msg[4];
  out->connectType = msg[5];
  out->userIndex = msg[6];
  out->clientId = msg[7];
  out->furtherChannels = Get32(msg + 8);
  out->clientHasHead = MarksHead(Get32(msg + 12));
  return true;
}

// ---- Exit --------------------------------------------------------------------------

CommandMessage BuildExit(const ExitMsg& e) {
  // Byte 4 is not used by this message and stays zero; the fields begin at 5.
  CommandMessage m = Blank(kCmdExit);
  m[5] = e.userIndex;
  m[6] = e.channel;
  m[7] = e.kind;
  return m;
}

bool ParseExit(const uint8_t* msg, size_t n, ExitMsg* out) {
  if (!Is(msg, n, kCmdExit)) return false;
  out->userIndex = msg[5];
  out->channel = msg[6];
  out->kind = msg[7];
  return true;
}

// ---- ClientStatus ----------------------------------------------------------------------

CommandMessage BuildClientStatus(const ClientStatusMsg& s) {
  CommandMessage m = Blank(kCmdClientStatus);
  m[5] = s.userIndex;
  m[6] = s.channel;
  m[7] = s.kind;
  m[28] = s.subtype;
  // The two subtypes share offsets 32 to 51 with different meanings: offset 44 is the length of
  // the lost list here and the number of lost packets in a report. The subtype at 28 decides how
  // to read them.
  if (s.subtype == kStatusAck) {
    Put32(&m[32], s.ackFrame);
    Put32(&m[36], s.ackPackets);
    // The clamped count is sent, so it agrees with the list behind it: an ackLostCount of 200 goes
    // out as 10 with ten entries.
    Put32(&m[44], uint32_t(s.LostEntries()));
    std::memcpy(&m[52], s.lostList, size_t(s.LostEntries()));
  } else {
    Put32(&m[32], s.recvFrames);
    Put32(&m[36], s.recvPackets);
    Put32(&m[40], s.lostFrames);
    Put32(&m[44], s.lostPackets);
    Put32(&m[48], s.reserved);
  }
  return m;
}

bool ParseClientStatus(const uint8_t* msg, size_t n, ClientStatusMsg* out) {
  // After this check the output is reset, so fields of the other subtype read as zero. An unknown
  // subtype is still accepted, with its raw value kept and all counters zero.
  if (!Is(msg, n, kCmdClientStatus)) return false;
  *out = ClientStatusMsg{};
  out->userIndex = msg[5];
  out->channel = msg[6];
  out->kind = msg[7];
  out->subtype = msg[28];
  if (out->subtype == kStatusAck) {
    out->ackFrame = Get32(msg + 32);
    out->ackPackets = Get32(msg + 36);
    out->ackLostCount = Get32(msg + 44);
    // LostEntries depends on ackLostCount, so this copy has to come after the count is read. The
    // clamp keeps it within the ten bytes of lostList.
    std::memcpy(out->lostList, msg + 52, size_t(out->LostEntries()));
  } else if (out->subtype == kStatusReport) {
    out->recvFrames = Get32(msg + 32);
    out->recvPackets = Get32(msg + 36);
    out->lostFrames = Get32(msg + 40);
    out->lostPackets = Get32(msg + 44);
    out->reserved = Get32(msg + 48);
  }
  return true;
}

// ---- AskforChnnum ------------------------------------------------------------------------

CommandMessage BuildAskChannelCount() { return Blank(kCmdAskChannelCount); }

CommandMessage BuildChannelCountAnswer(uint32_t channelCount) {
  CommandMessage m = Blank(kCmdAskChannelCount);
  Put32(&m[4], channelCount);
  return m;
}

bool ParseChannelCountAnswer(const uint8_t* msg, size_t n, uint32_t* channelCount) {
  // Question and answer share one code, so a question also passes here and yields a count of 0.
  if (!Is(msg, n, kCmdAskChannelCount)) return false;
  *channelCount = Get32(msg + 4);
  return true;
}

// ---- REQUESTSENDSTOP ---------------------------------------------------------------------

CommandMessage BuildSendStop(const SendStopMsg& s) {
  CommandMessage m = Blank(kCmdRequestSendStop);
  m[4] = s.channel;
  m[5] = s.clientId;
  m[6] = s.userIndex;
  m[7] = s.kind;
  m[8] = s.send;
  return m;
}

bool ParseSendStop(const uint8_t* msg, size_t n, SendStopMsg* out) {
  if (!Is(msg, n, kCmdRequestSendStop)) return false;
  out->channel = msg[4];
  out->clientId = msg[5];
  out->userIndex = msg[6];
  out->kind = msg[7];
  out->send = msg[8];
  return true;
}

// ---- CMD_REQPAUSERESUMEALL -----------------------------------------------------------------

CommandMessage BuildPauseResumeAll(const PauseResumeAllMsg& p) {
  CommandMessage m = Blank(kCmdPauseResumeAll);
  // Building cuts a larger count down to 32 entries, while parsing refuses it.
  int count = p.count > kMaxPauseEntries ? kMaxPauseEntries : p.count;
  m[4] = p.kind;
  m[5] = p.resume;
  m[6] = uint8_t(count);
  // The entries are spread over three parallel lists of 32 bytes, at 8, 40 and 72. Entry 31 lands
  // at 39, 71 and 103, the last byte of each list.
  for (int i = 0; i < count; ++i) {
    m[8 + i] = p.entries[i].channel;
    m[40 + i] = p.entries[i].userIndex;
    m[72 + i] = p.entries[i].clientId;
  }
  return m;
}

bool ParsePauseResumeAll(const uint8_t* msg, size_t n, PauseResumeAllMsg* out) {
  if (!Is(msg, n, kCmdPauseResumeAll)) return false;
  // The message has room for 32 entries; a larger count would read the
  // lists of the other fields as entries.
  if (msg[6] > kMaxPauseEntries) return false;
  *out = PauseResumeAllMsg{};
  out->kind = msg[4];
  out->resume = msg[5];
  out->count = msg[6];
  for (int i = 0; i < out->count; ++i) {
    out->entries[i].channel = msg[8 + i];
    out->entries[i].userIndex = msg[40 + i];
    out->entries[i].clientId = msg[72 + i];
  }
  return true;
}

// ---- Data packets ------------------------------------------------------------------------

bool BuildDataPacket(uint8_t* out, const PacketHeader& h, const uint8_t* payload) {
  // The checks come before the first write. Index and count are not compared here, although
  // ParseDataPacket refuses a video packet whose index is not below its count.
  if (h.payloadLength == 0 || h.payloadLength > kPacketPayload || !payload) return false;
  out[0] = kPacketMark;
  out[1] = h.unitType;
  Put16(out + 2, h.payloadLength);
  out[4] = h.sequence;
  out[5] = h.index;
  out[6] = h.count;
  out[7] = h.clientId;
  std::memcpy(out + kPacketHeaderSize, payload, h.payloadLength);
  // Packets have a fixed size, so the rest is cleared to keep old buffer contents off the wire. A
  // payload of 10 bytes leaves 494 zeros from offset 18.
  std::memset(out + kPacketHeaderSize + h.payloadLength, 0, kPacketPayload - h.payloadLength);
  return true;
}

bool ParseDataPacket(const uint8_t* p, size_t n, PacketHeader* h, const uint8_t** payload) {
  if (!p || n < kPacketSize || p[0] != kPacketMark) return false;
  // Fields are gathered in a local copy, so *h stays unchanged when a later check fails.
  PacketHeader r;
  r.unitType = p[1];
  r.payloadLength = Get16(p + 2);
  r.sequence = p[4];
  r.index = p[5];
  r.count = p[6];
  r.clientId = p[7];
  if (r.payloadLength == 0 || r.payloadLength > kPacketPayload) return false;
  // Audio packets carry index 0 and count 0 and would fail the index test, hence the exemption.
  // Any other unit type is held to the video rule.
  bool audio = r.unitType == kUnitAudio4 || r.unitType == kUnitAudio5;
  if (!audio && r.index >= r.count) return false;
  *h = r;
  // The payload pointer borrows from the packet and is valid only as long as that buffer is.
  if (payload) *payload = p + kPacketHeaderSize;
  return true;
}

int PacketCountFor(size_t unitLength) {
  // Rounds up: 504 bytes give 1007 / 504 = 1 packet, 508 give 1011 / 504 = 2. The limit is tested
  // before the value is narrowed to int.
  size_t n = (unitLength + kPacketPayload - 1) / kPacketPayload;
  if (n > size_t(kMaxPacketsPerUnit)) return -1;
  return int(n);
}

size_t PacketPayloadFor(size_t unitLength, int index) {
  size_t start = size_t(index) * kPacketPayload;
  // An index outside the unit gives 0. For 508 bytes, index 0 gives 504, index 1 gives 4 and index
  // 2 gives 0.
  if (index < 0 || start >= unitLength) return 0;
  size_t rest = unitLength - start;
  return rest < kPacketPayload ? rest : kPacketPayload;
}

// ---- Units ---------------------------------------------------------------------------------

size_t VideoUnitLength(size_t frameLength, bool withCounter) {
  // A frame of 99 bytes takes 99 + 1 + 4 = 104, or 108 with the counter. BuildVideoUnit has to
  // append exactly these parts, because it checks its capacity against this sum.
  return frameLength + (frameLength & 1) + 4 + (withCounter ? 4 : 0);
}

size_t BuildVideoUnit(uint8_t* out, size_t outCap, const uint8_t* frame, size_t frameLength, uint32_t type,
                      uint32_t videoCounter, bool withCounter) {
  size_t total = VideoUnitLength(frameLength, withCounter);
  // A null frame is fine when its length is 0; the unit is then just the trailer. As a unit has at
  // least 4 bytes, 0 can only mean refusal.
  if (total > outCap || total > kMaxUnitBytes || (frameLength > 0 && !frame)) return 0;
  if (frameLength) std::memcpy(out, frame, frameLength);
  size_t at = frameLength;
  // The pad takes the low byte of the counter, even when the counter itself is not appended.
  if (frameLength & 1) out[at++] = uint8_t(videoCounter);
  Put32(out + at, type);
  at += 4;
  if (withCounter) {
    Put32(out + at, videoCounter);
    at += 4;
  }
  return at;
}

bool ParseVideoUnit(const uint8_t* unit, size_t length, bool withCounter, VideoUnitView* out) {
  // The trailer is located from the end, so withCounter has to match the way the unit was built.
  // With false on a unit that has a counter, the counter would be read as the type.
  size_t trailer = withCounter ? 8 : 4;
  if (!unit || length < trailer) return false;
  size_t typeAt = length - trailer;
  out->framePart = unit;
  out->framePartLength = typeAt;
  out->type = Get32(unit + typeAt);
  out->videoCounter = withCounter ? Get32(unit + typeAt + 4) : 0;
  return true;
}

// Does no checks: block320 must supply 320 bytes and out must hold 324.
void BuildAudioUnit(uint8_t* out, const uint8_t* block320, uint32_t blockCounter) {
  std::memcpy(out, block320, kAudioBlockBytes);
  Put32(out + kAudioBlockBytes, blockCounter);
}

bool HeaderHasVideoCounter(const dvr::SystemHeader& h) {
  // Reads the header as raw bytes, so the result depends on its memory layout being the wire
  // layout.
  return (reinterpret_cast<const uint8_t*>(&h)[36] & 0x01) != 0;
}

bool HeaderAudioMarkFive(const dvr::SystemHeader& h) {
  return (reinterpret_cast<const uint8_t*>(&h)[36] & 0x02) != 0;
}

// ---- Header, groups ------------------------------------------------------------------------

dvr::SystemHeader ReducedHeader(const dvr::SystemHeader& h) {
  dvr::SystemHeader r = h;
  // Width and height are judged separately, so the shape can change: 640 x 240 becomes 352 x 240.
  // The limits themselves, 600 and 400, pass unchanged.
  if (r.width > 600) r.width = 352;
  if (r.height > 400) r.height = 288;
  return r;
}

std::string MulticastGroupText(int channel, const char* localAddress) {
  const char* tail = "0.0";
  if (localAddress) {
    const char* first = std::strchr(localAddress, '.');
    const char* second = first ? std::strchr(first + 1, '.') : nullptr;
    // An address that ends right at its second dot has nothing to append and keeps the "0.0"
    // default.
    if (second && second[1] != 0) tail = second + 1;
  }
  char text[kAddressTextSize + 16];
  std::snprintf(text, sizeof(text), "234.%d.%s", channel, tail);
  text[kAddressTextSize - 1] = 0;  // a group text fits the 16-byte field
  return text;
}

}  // namespace castrel
