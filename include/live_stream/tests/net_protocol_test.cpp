// The live-stream codec: offsets, byte orders, packet cutting and units.
#include "live_stream/net_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace castrel {
namespace {

// Checks the codec against literal byte offsets and then by round trips. Numbers are decoded here
// by a separate little-endian reader, so a mistake shared by the codec's own reader and writer
// would still show. Many tests build a message, compare raw bytes, parse it back and then damage
// single bytes to see what the parser refuses or tolerates. The video test runs the whole path
// from frame to unit to packets and back, with a helper that cuts as a sender would. Tests share
// helpers but no state, so their order does not matter.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A valid header with width 704, above the limit of ReducedHeader; tests that need other values
// overwrite the fields.
dvr::SystemHeader SampleHeader() { return dvr::BuildSystemHeader(704, 576, 25, dvr::kCompressModeZ264, true); }

TEST(NetProtocol, RequestOffsetsAndBoundedText) {
  RequestMsg r;
  r.connectType = kConnectUdp;
  r.channel = 7;
  r.clientId = 0x33;
  std::strcpy(r.user, "admin");
  // Fills 50 of the 51 bytes; the last one keeps its zero from the initializer, so the struct
  // still holds a terminated string.
  std::memset(r.password, 'p', kPasswordSize);  // a field filled to the brim
  CommandMessage m = BuildRequest(r);
  EXPECT_EQ(Le32(&m[0]), 0x9101u);
  EXPECT_EQ(m[4], 0);
  EXPECT_EQ(m[5], 7);
  EXPECT_EQ(m[6], 0x33);
  EXPECT_EQ(0, std::memcmp(&m[8], "admin", 5));
  // The first byte behind the five letters at 8 to 12 shows the NUL padding.
  EXPECT_EQ(m[13], 0);
  EXPECT_EQ(m[60], 'p');
  // The last password byte: 60 + 50 - 1 = 109. Everything behind it has to be zero.
  EXPECT_EQ(m[109], 'p');
  for (int i = 110; i < 128; ++i) EXPECT_EQ(m[i], 0) << i;

  RequestMsg back;
  ASSERT_TRUE(ParseRequest(m.data(), m.size(), &back));
  EXPECT_STREQ(back.user, "admin");
  EXPECT_EQ(std::strlen(back.password), kPasswordSize);  // terminated although the field was full
  // One byte short of a full message is refused, even though the fields of a request end at offset
  // 109.
  EXPECT_FALSE(ParseRequest(m.data(), 127, &back));
  // Changing the low byte turns 0x9101 into 0x9102, the code of another message.
  m[0] = 0x02;
  EXPECT_FALSE(ParseRequest(m.data(), m.size(), &back));
}

TEST(NetProtocol, AcceptCarriesStreamHeadAtOffset36) {
  AcceptMsg a;
  std::strcpy(a.groupText, "234.3.2.2");
  a.port = 5057;
  a.userIndex = 12;
  a.clientId = 9;
  a.result = kAcceptMulticast;
  a.head.clientId = 9;
  a.head.header = SampleHeader();
  CommandMessage m = BuildAccept(a);
  EXPECT_EQ(Le32(&m[0]), 0x9104u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&m[4]), "234.3.2.2");
  EXPECT_EQ(Le32(&m[20]), 5057u);
  EXPECT_EQ(m[24], 12);
  EXPECT_EQ(m[25], 9);
  EXPECT_EQ(m[26], 2);
  // The gap between the result and the head has to stay zero.
  for (int i = 27; i < 36; ++i) EXPECT_EQ(m[i], 0) << i;
  EXPECT_EQ(Le32(&m[36]), 0x9106u);
  // Inside an accept the head's offsets shift by 36: client id 4 becomes 40, size 8 becomes 44 and
  // the header 12 becomes 48.
  EXPECT_EQ(m[40], 9);
  EXPECT_EQ(Le32(&m[44]), 40u);
  EXPECT_EQ(0, std::memcmp(&m[48], &a.head.header, 40));
  for (int i = 88; i < 128; ++i) EXPECT_EQ(m[i], 0) << i;

  AcceptMsg back;
  ASSERT_TRUE(ParseAccept(m.data(), m.size(), &back));
  EXPECT_TRUE(back.hasHead);
  EXPECT_EQ(back.head.header.width, 704);
  EXPECT_STREQ(back.groupText, "234.3.2.2");
  // Fills bytes 4 to 19 right up to the port, which our builder would not do, since it terminates
  // the field. An unbounded read would run on into the port bytes.
  std::memset(&m[4], '2', 16);  // no terminator in the field
  ASSERT_TRUE(ParseAccept(m.data(), m.size(), &back));
  EXPECT_EQ(std::strlen(back.groupText), 16u);
  EXPECT_EQ(back.port, 5057u);
}

TEST(NetProtocol, RefusalsCarryNoHead) {
  // The four refusals of AcceptResult, and 9 for an unknown connect type that is passed through.
  for (uint8_t result : {3, 4, 5, 6, 9}) {
    AcceptMsg a;
    a.result = result;
    a.userIndex = result == kAcceptChannelFull ? kNoUserIndex : 0;
    // A header is supplied on purpose, so the zero check below shows that the builder left it out.
    a.head.header = SampleHeader();
    CommandMessage m = BuildAccept(a);
    // Starts behind the result at 26, because the user index at 24 and the result itself may be
    // nonzero.
    for (int i = 27; i < 128; ++i) ASSERT_EQ(m[i], 0) << "result " << int(result) << " byte " << i;
    AcceptMsg back;
    ASSERT_TRUE(ParseAccept(m.data(), m.size(), &back));
    EXPECT_FALSE(back.hasHead);
    EXPECT_EQ(back.result, result);
  }
}

TEST(NetProtocol, AffirmUdpPortIsBigEndian) {
  AffirmMsg a;
  a.clientId = 1;
  a.userIndex = 2;
  a.channel = 3;
  a.kind = kConnectUdp;
  std::strcpy(a.addressText, "10.1.2.3");
  a.portWord = MakeUdpPortWord(0x1F90);  // 8080
  a.furtherChannels = 3;
  // The two bytes differ, so a swapped byte order would be seen at offsets 32 and 33.
  a.udpLocalPort = 0x1234;
  a.clientHasHead = true;
  CommandMessage m = BuildAffirm(a);
  EXPECT_EQ(Le32(&m[0]), 0x9102u);
  EXPECT_EQ(m[4], 1);
  EXPECT_EQ(m[5], 2);
  EXPECT_EQ(m[6], 3);
  EXPECT_EQ(m[7], 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(&m[8]), "10.1.2.3");
  EXPECT_EQ(m[24], 0x1F);  // network byte order: high byte first
  EXPECT_EQ(m[25], 0x90);
  EXPECT_EQ(m[26], 0);
  EXPECT_EQ(Le32(&m[28]), 3u);
  EXPECT_EQ(m[32], 0x34);  // host order, little-endian
  EXPECT_EQ(m[33], 0x12);
  EXPECT_EQ(Le32(&m[36]), 0x9106u);

  AffirmMsg back;
  ASSERT_TRUE(ParseAffirm(m.data(), m.size(), &back));
  EXPECT_EQ(UdpPortWordToHost(back.portWord), 8080);
  uint16_t net = UdpPortWordToNet(back.portWord);
  // Looks at memory and not at the number, because sin_port is defined by its byte order. The
  // expected first byte relies on a little-endian host.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(&net)[0], 0x1F);  // as sin_port holds it
  EXPECT_TRUE(back.clientHasHead);
  // Leaves 0x9100 in the word: nonzero, but not the mark, so the flag has to come back false.
  m[36] = 0;
  ASSERT_TRUE(ParseAffirm(m.data(), m.size(), &back));
  EXPECT_FALSE(back.clientHasHead);

  // An address field filled to the brim is read as 16 characters, no more.
  std::memset(&m[8], '9', 16);
  ASSERT_TRUE(ParseAffirm(m.data(), m.size(), &back));
  EXPECT_EQ(std::strlen(back.addressText), 16u);
  // The port begins at offset 24, directly behind the full address field, and has to be unaffected
  // by it.
  EXPECT_EQ(UdpPortWordToHost(back.portWord), 8080);
}

TEST(NetProtocol, DataConnectExitStopRoundTrip) {
  DataConnectMsg d;
  d.channel = 4;
  // The highest index for 64 users per channel.
  d.userIndex = 63;
  d.clientId = 200;
  d.furtherChannels = 2;
  CommandMessage m = BuildDataConnect(d);
  EXPECT_EQ(Le32(&m[0]), 0x9105u);
  EXPECT_EQ(m[4], 4);
  EXPECT_EQ(m[5], 1);
  EXPECT_EQ(m[6], 63);
  EXPECT_EQ(m[7], 200);
  EXPECT_EQ(Le32(&m[8]), 2u);
  EXPECT_EQ(Le32(&m[12]), 0u);
  DataConnectMsg db;
  ASSERT_TRUE(ParseDataConnect(m.data(), m.size(), &db));
  EXPECT_FALSE(db.clientHasHead);

  // Filled by position: user index, channel, kind. A reordering of the struct's members would
  // change what this line means.
  CommandMessage e = BuildExit(ExitMsg{5, 6, kConnectMulticast});
  EXPECT_EQ(Le32(&e[0]), 0x9103u);
  EXPECT_EQ(e[4], 0);
  EXPECT_EQ(e[5], 5);
  EXPECT_EQ(e[6], 6);
  EXPECT_EQ(e[7], 2);

  CommandMessage s = BuildSendStop(SendStopMsg{1, 2, 3, kConnectTcp, 1});
  EXPECT_EQ(Le32(&s[0]), 0x9113u);
  // The range ends before s[9], so it covers the five bytes at 4 to 8. User index 3 and kind 1
  // differ, which would reveal swapped fields.
  EXPECT_EQ(std::vector<uint8_t>(&s[4], &s[9]), (std::vector<uint8_t>{1, 2, 3, 1, 1}));
  SendStopMsg sb;
  ASSERT_TRUE(ParseSendStop(s.data(), s.size(), &sb));
  EXPECT_EQ(sb.userIndex, 3);
}

TEST(NetProtocol, ClientStatusBothSubtypes) {
  ClientStatusMsg r;
  r.userIndex = 3;
  r.channel = 1;
  r.kind = kConnectUdp;
  r.subtype = kStatusReport;
  r.recvFrames = 25;
  r.recvPackets = 300;
  r.lostFrames = 1;
  r.lostPackets = 7;
  // The reserved word is carried as given, not forced to zero.
  r.reserved = 99;
  CommandMessage m = BuildClientStatus(r);
  EXPECT_EQ(m[5], 3);
  EXPECT_EQ(m[28], 1);
  EXPECT_EQ(Le32(&m[32]), 25u);
  EXPECT_EQ(Le32(&m[36]), 300u);
  EXPECT_EQ(Le32(&m[40]), 1u);
  EXPECT_EQ(Le32(&m[44]), 7u);
  EXPECT_EQ(Le32(&m[48]), 99u);

  ClientStatusMsg a;
  a.subtype = kStatusAck;
  a.ackFrame = 17;
  a.ackPackets = 9;
  a.ackLostCount = 2;
  a.lostList[0] = 3;
  a.lostList[1] = 5;
  m = BuildClientStatus(a);
  EXPECT_EQ(Le32(&m[32]), 17u);
  EXPECT_EQ(Le32(&m[36]), 9u);
  EXPECT_EQ(Le32(&m[44]), 2u);
  EXPECT_EQ(m[52], 3);
  EXPECT_EQ(m[53], 5);
  // Only as many list bytes as the count says are written; the third stays zero.
  EXPECT_EQ(m[54], 0);

  // A count beyond the list reads only the ten entries there are.
  m[44] = 200;
  // Fills everything from 52 to the end of the message (76 bytes), so the copied entries are
  // recognisable and a read at the wrong place is less likely to pass unnoticed.
  std::memset(&m[52], 0xEE, 76);
  ClientStatusMsg back;
  ASSERT_TRUE(ParseClientStatus(m.data(), m.size(), &back));
  EXPECT_EQ(back.ackLostCount, 200u);
  // The raw count of 200 is kept, while the usable count is limited to the size of lostList.
  EXPECT_EQ(back.LostEntries(), 10);
  EXPECT_EQ(back.lostList[9], 0xEE);
}

TEST(NetProtocol, ChannelCountAnswer) {
  CommandMessage q = BuildAskChannelCount();
  EXPECT_EQ(Le32(&q[0]), 0x9108u);
  // The question is nothing but its code.
  for (int i = 4; i < 128; ++i) EXPECT_EQ(q[i], 0);
  CommandMessage a = BuildChannelCountAnswer(16);
  // Shows the byte order in full: 0x9108 goes out as 08 91 00 00, and 16 as 10 00 00 00 in hex.
  EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 8), (std::vector<uint8_t>{0x08, 0x91, 0, 0, 16, 0, 0, 0}));
  uint32_t count = 0;
  ASSERT_TRUE(ParseChannelCountAnswer(a.data(), a.size(), &count));
  EXPECT_EQ(count, 16u);
}

TEST(NetProtocol, PauseResumeAllRefusesMoreThan32Entries) {
  PauseResumeAllMsg p;
  p.kind = kConnectTcp;
  p.resume = 1;
  p.count = 32;
  // Each entry gets three different numbers, so lists written to each other's places would show.
  // Entry 31 holds 31, 32 and 33.
  for (int i = 0; i < 32; ++i) p.entries[i] = PauseResumeEntry{uint8_t(i), uint8_t(i + 1), uint8_t(i + 2)};
  CommandMessage m = BuildPauseResumeAll(p);
  EXPECT_EQ(m[6], 32);
  EXPECT_EQ(m[8 + 31], 31);
  EXPECT_EQ(m[40 + 31], 32);
  EXPECT_EQ(m[72 + 31], 33);
  PauseResumeAllMsg back;
  ASSERT_TRUE(ParsePauseResumeAll(m.data(), m.size(), &back));
  EXPECT_EQ(back.entries[31].clientId, 33);
  // One above the limit; together with the 32 accepted before, this pins the boundary.
  m[6] = 33;
  EXPECT_FALSE(ParsePauseResumeAll(m.data(), m.size(), &back));
  // An empty list is valid, and the earlier 32 entries in `back` must not keep their count.
  m[6] = 0;
  ASSERT_TRUE(ParsePauseResumeAll(m.data(), m.size(), &back));
  EXPECT_EQ(back.count, 0);
}

// Cuts a unit into packets as a sender does and checks every packet.
std::vector<DataPacket> Cut(const std::vector<uint8_t>& unit, uint8_t type, uint8_t seq) {
  std::vector<DataPacket> out;
  // An empty unit gives 0 and an oversized one gives -1; in both cases the loop does not run and
  // the result is empty.
  int n = PacketCountFor(unit.size());
  for (int j = 0; j < n; ++j) {
    DataPacket p;
    p.fill(0xAA);  // the builder must overwrite the whole tail
    PacketHeader h;
    h.unitType = type;
    h.payloadLength = uint16_t(PacketPayloadFor(unit.size(), j));
    h.sequence = seq;
    h.index = uint8_t(j);
    h.count = uint8_t(n);
    h.clientId = 5;
    // EXPECT and not ASSERT, because the fatal form needs a function returning void. The payload
    // starts at j * 504, the same start that PacketPayloadFor computes.
    EXPECT_TRUE(BuildDataPacket(p.data(), h, unit.data() + size_t(j) * kPacketPayload));
    out.push_back(p);
  }
  return out;
}

// One row of the table: the frame, whether the counter is appended, the expected unit length and
// the expected payload length of each packet in order.
struct CutCase {
  size_t frameLength;
  bool withCounter;
  size_t unitLength;
  std::vector<int> payloads;
};

TEST(NetProtocol, VideoUnitsAndPacketCutting) {
  // The rows cover a type word pushed alone into another packet (504 and 1008), an odd frame
  // without and with counter (99), an empty frame, and a short frame with the full 8-byte trailer.
  const CutCase cases[] = {
      {504, false, 508, {504, 4}},
      {99, false, 104, {104}},
      {99, true, 108, {108}},
      {1008, false, 1012, {504, 504, 4}},
      {0, false, 4, {4}},
      {4, true, 12, {12}},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.frameLength);
    std::vector<uint8_t> frame(c.frameLength);
    // The pattern repeats after 256 bytes, which does not divide 504, so packets joined in the
    // wrong order would not match.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint8_t(i * 7 + 1);
    EXPECT_EQ(VideoUnitLength(c.frameLength, c.withCounter), c.unitLength);
    // The 16 spare bytes make the capacity differ from the length, so the returned length cannot
    // simply be the buffer size.
    std::vector<uint8_t> unit(c.unitLength + 16);
    size_t len = BuildVideoUnit(unit.data(), unit.size(), frame.data(), frame.size(), 1, 0x01020384, c.withCounter);
    ASSERT_EQ(len, c.unitLength);
    // Drops the spare bytes; otherwise they would be cut into packets as well.
    unit.resize(len);
    if (c.frameLength & 1) {
      EXPECT_EQ(unit[c.frameLength], 0x84);  // pad: low byte of the video counter
    }
    std::vector<DataPacket> packets = Cut(unit, 1, 42);
    ASSERT_EQ(packets.size(), c.payloads.size());
    std::vector<uint8_t> rebuilt;
    // The payloads are joined in packet order, as a receiver has to do before it can find the
    // trailer at the end.
    for (size_t j = 0; j < packets.size(); ++j) {
      PacketHeader h;
      const uint8_t* payload = nullptr;
      ASSERT_TRUE(ParseDataPacket(packets[j].data(), kPacketSize, &h, &payload));
      EXPECT_EQ(packets[j][0], 0x7F);
      EXPECT_EQ(h.payloadLength, c.payloads[j]);
      EXPECT_EQ(h.index, j);
      EXPECT_EQ(h.count, packets.size());
      EXPECT_EQ(h.sequence, 42);
      // Cut filled the packets with 0xAA, so a zero tail proves that the builder cleared it.
      for (size_t t = kPacketHeaderSize + h.payloadLength; t < kPacketSize; ++t) ASSERT_EQ(packets[j][t], 0) << t;
      rebuilt.insert(rebuilt.end(), payload, payload + h.payloadLength);
    }
    EXPECT_EQ(rebuilt, unit);
    VideoUnitView v;
    ASSERT_TRUE(ParseVideoUnit(rebuilt.data(), rebuilt.size(), c.withCounter, &v));
    EXPECT_EQ(v.type, 1u);
    // The pad byte counts as part of the frame: 100 for a frame of 99 bytes.
    EXPECT_EQ(v.framePartLength, c.frameLength + (c.frameLength & 1));
    // An empty vector may hand out a null pointer, which memcmp should not be given.
    if (!frame.empty()) {
      EXPECT_EQ(0, std::memcmp(v.framePart, frame.data(), frame.size()));
    }
    if (c.withCounter) {
      EXPECT_EQ(v.videoCounter, 0x01020384u);
    }
  }
}

TEST(NetProtocol, UnitsOfMoreThan255PacketsAreRefused) {
  EXPECT_EQ(PacketCountFor(kMaxUnitBytes), 255);
  EXPECT_EQ(PacketCountFor(kMaxUnitBytes + 1), -1);
  EXPECT_EQ(PacketCountFor(0), 0);
  std::vector<uint8_t> frame(kMaxUnitBytes);
  // The spare room rules out capacity as the reason for the refusal tested below.
  std::vector<uint8_t> unit(kMaxUnitBytes + 16);
  // An even frame of 128,516 bytes plus 4 fills the 255 packets exactly. One byte more makes it
  // odd, so a pad joins in: 128,517 + 1 + 4 = 128,522, which is over the limit.
  EXPECT_EQ(BuildVideoUnit(unit.data(), unit.size(), frame.data(), kMaxUnitBytes - 4, 0, 0, false), kMaxUnitBytes);
  EXPECT_EQ(BuildVideoUnit(unit.data(), unit.size(), frame.data(), kMaxUnitBytes - 3, 0, 0, false), 0u);
  EXPECT_EQ(BuildVideoUnit(unit.data(), 10, frame.data(), 99, 0, 0, false), 0u);  // no room
}

TEST(NetProtocol, BadPacketsAreRejected) {
  DataPacket p{};
  uint8_t payload[504] = {1};
  PacketHeader h;
  h.payloadLength = 0;
  EXPECT_FALSE(BuildDataPacket(p.data(), h, payload));
  h.payloadLength = 505;
  EXPECT_FALSE(BuildDataPacket(p.data(), h, payload));
  h.payloadLength = 10;
  h.index = 0;
  h.count = 1;
  ASSERT_TRUE(BuildDataPacket(p.data(), h, payload));
  PacketHeader back;
  // A null payload pointer is allowed when only the header is wanted.
  EXPECT_TRUE(ParseDataPacket(p.data(), p.size(), &back, nullptr));
  EXPECT_FALSE(ParseDataPacket(p.data(), 511, &back, nullptr));
  // Each case starts again from the good packet, so a refusal comes from the one byte changed.
  DataPacket bad = p;
  bad[0] = 0x7E;
  EXPECT_FALSE(ParseDataPacket(bad.data(), bad.size(), &back, nullptr));
  bad = p;
  // 505 is 0x01F9, low byte first, and one more than a packet can carry.
  bad[2] = 0xF9;  // 505 bytes claimed
  bad[3] = 0x01;
  EXPECT_FALSE(ParseDataPacket(bad.data(), bad.size(), &back, nullptr));
  bad = p;
  // The packet's count is 1, so 0 is its only valid index.
  bad[5] = 1;  // index not below count
  EXPECT_FALSE(ParseDataPacket(bad.data(), bad.size(), &back, nullptr));
}

TEST(NetProtocol, AudioUnit) {
  uint8_t block[320];
  // Values wrap after 255; the counter's four bytes all differ, so its byte order is checked too.
  for (int i = 0; i < 320; ++i) block[i] = uint8_t(i);
  uint8_t unit[kAudioUnitBytes];
  BuildAudioUnit(unit, block, 0x0A0B0C0D);
  EXPECT_EQ(0, std::memcmp(unit, block, 320));
  EXPECT_EQ(Le32(unit + 320), 0x0A0B0C0Du);
  // 324 bytes fit into the 504 of one payload, so an audio unit needs no cutting.
  EXPECT_EQ(PacketCountFor(kAudioUnitBytes), 1);
}

TEST(NetProtocol, ReducedHeader) {
  struct Case {
    // Width and height given, then the width and height expected. The rows include both limits,
    // one above each, and two sizes where only one side is replaced.
    uint16_t w, h, rw, rh;
  } cases[] = {{704, 576, 352, 288}, {600, 400, 600, 400}, {601, 401, 352, 288}, {352, 480, 352, 288}, {640, 240, 352, 240}};
  for (const Case& c : cases) {
    dvr::SystemHeader h = SampleHeader();
    h.width = c.w;
    h.height = c.h;
    dvr::SystemHeader r = ReducedHeader(h);
    EXPECT_EQ(r.width, c.rw);
    EXPECT_EQ(r.height, c.rh);
    // Skips the first 4 bytes, where the two changed sizes lie, and requires the other 36 to be
    // the same as before.
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<uint8_t*>(&r) + 4, reinterpret_cast<uint8_t*>(&h) + 4, 36));
  }
}

TEST(NetProtocol, MulticastGroupText) {
  EXPECT_EQ(MulticastGroupText(0, "192.168.1.20"), "234.0.1.20");
  EXPECT_EQ(MulticastGroupText(15, "10.0.0.5"), "234.15.0.5");
  // The longest regular result, exactly 15 characters.
  EXPECT_EQ(MulticastGroupText(255, "255.255.255.255"), "234.255.255.255");
  EXPECT_EQ(MulticastGroupText(3, "0.0.0.0"), "234.3.0.0");
  // No dots and no address at all both fall back to "0.0".
  EXPECT_EQ(MulticastGroupText(3, "garbage"), "234.3.0.0");
  EXPECT_EQ(MulticastGroupText(3, nullptr), "234.3.0.0");
  // The part behind the second dot is far too long here and has to be cut to fit the field.
  EXPECT_LE(MulticastGroupText(255, "1.2.333333333333.4444444").size(), 15u);
}

TEST(NetProtocol, HeaderAudioBits) {
  dvr::SystemHeader h = SampleHeader();
  // Points into h, so each write below changes the header that the next check reads.
  uint8_t* b = reinterpret_cast<uint8_t*>(&h);
  b[36] = 0;
  EXPECT_FALSE(HeaderHasVideoCounter(h));
  b[36] = 1;
  EXPECT_TRUE(HeaderHasVideoCounter(h));
  // Each bit answers for itself: with only bit 0 set, the audio mark stays off.
  EXPECT_FALSE(HeaderAudioMarkFive(h));
  b[36] = 2;
  EXPECT_TRUE(HeaderAudioMarkFive(h));
}

}  // namespace
}  // namespace castrel
