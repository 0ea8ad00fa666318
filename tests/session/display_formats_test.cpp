// The legacy display link's bytes, checked against hand-written expectations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/OvDisplayFormats.h"
#include "test_support.h"

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) { return testsupport::HexText(bytes.data(), bytes.size()); }

// Copies every char, embedded NULs included, so expectations built from strings with an explicit
// length keep their terminating NUL.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

TEST(DisplayFormats, EntryDatagram) {
  // Fields are version 2, packet 5, user, host, command 1 and the extra text, joined by ':' and
  // ended by one NUL; the length 12 keeps that NUL, which a plain literal would drop.
  auto entry = OvDisplayDatagram::Entry(5, "u", "H", "u");
  EXPECT_EQ(entry, Bytes(std::string("2:5:u:H:1:u\0", 12)));
  // Carriage returns leave the extra text; names are cut to 79 bytes.
  std::string longName(100, 'n');
  auto cut = OvDisplayDatagram::Entry(7, longName, "H", "a\r\nb");
  // The 100-byte name comes out as 79 bytes and "a\r\nb" as "a\nb"; std::string(1, '\0') appends
  // the NUL a "\0" literal could not.
  EXPECT_EQ(cut, Bytes("2:7:" + std::string(79, 'n') + ":H:1:a\nb" + std::string(1, '\0')));
}

TEST(DisplayFormats, StartRequestDatagram) {
  std::vector<uint8_t> request(48, 0);
  OvDisplayStartRecord::Request().Write(request.data());
  OvDisplayStartRecord::Request().Write(request.data() + 24);
  OvDisplayPieceHeader piece;
  piece.length = 48;
  auto datagram = OvDisplayDatagram::Data(9, "me", "box", piece, request.data(), request.size());
  // Header text with command 34 and its NUL, then the 16-byte piece header with the length 48 as
  // 0x30 in its third word, then each record as a 01 byte and 23 zero bytes.
  std::string expected = testsupport::HexText(std::string("2:9:me:box:34:\0", 15)) +
                         "01000000000000003000000000000000" + "01" + std::string(46, '0') + "01" + std::string(46, '0');
  EXPECT_EQ(Hex(datagram), expected);
}

TEST(DisplayFormats, DataDatagramLimit) {
  // Header text, its NUL and the piece header leave the rest of 32768 bytes.
  size_t overhead = OvDisplayDatagram::Header(1, "u", "h", 34).size() + 1 + 16;
  // One byte more than fits, so size() - 1 fills the datagram exactly and size() overflows it.
  std::vector<uint8_t> data(32768 - overhead + 1, 0xab);
  OvDisplayPieceHeader piece;
  EXPECT_EQ(OvDisplayDatagram::Data(1, "u", "h", piece, data.data(), data.size() - 1).size(), 32768u);
  // Data past the limit gives an empty datagram, not a cut one.
  EXPECT_TRUE(OvDisplayDatagram::Data(1, "u", "h", piece, data.data(), data.size()).empty());
}

TEST(DisplayFormats, Records) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    std::string hex;
  } cases[] = {
      {"heartbeat", OvDisplayRecord::Heartbeat(),
       "00000000"
       "18000000"
       "04000000" +
           std::string(40, '0')},
      {"volume up", OvDisplayRecord::Control(8, 16),
       "00000000"
       "18000000"
       "08000000"
       "00100000"
       "10000000" +
           std::string(24, '0')},
      {"request stream", OvDisplayRecord::Control(6, 1, 2, 1, 7),
       "00000000"
       "18000000"
       "06000000"
       "00100000"
       "01000000"
       "02000000"
       "01000000"
       "07000000"},
  };
  for (const auto& c : cases) {
    // Each record is an 8-byte frame header (sequence 0, length 0x18 = 24) and a 24-byte head of
    // tag, flags and p1 to p4; the heartbeat alone leaves flags at 0.
    EXPECT_EQ(c.record.size(), 32u) << c.name;
    EXPECT_EQ(Hex(c.record), c.hex) << c.name;
  }
  OvDisplayRecordHead head;
  head.tag = 2;
  head.flags = 0x1000;
  head.p1 = 7;
  head.p4 = 1000;
  std::vector<uint8_t> h264(1000, 0x11);
  auto frame = OvDisplayRecord::Build(3, head, h264.data(), h264.size());
  ASSERT_EQ(frame.size(), 1032u);
  // 1032 is 8 + 24 + 1000; the frame header holds sequence 3 and length 0x400 = 1024, counting
  // head and payload but not itself.
  EXPECT_EQ(Hex(std::vector<uint8_t>(frame.begin(), frame.begin() + 8)), "0300000000040000");
}

TEST(DisplayFormats, RecordHeadRead) {
  auto bytes = OvDisplayRecord::Control(7, 1, 3, 2, 0);
  OvDisplayRecordHead head;
  // Reading starts past the frame header and needs the whole 24-byte head.
  EXPECT_FALSE(OvDisplayRecordHead::Read(bytes.data() + 8, 23, &head));
  ASSERT_TRUE(OvDisplayRecordHead::Read(bytes.data() + 8, 24, &head));
  EXPECT_EQ(head.tag, 7u);
  EXPECT_EQ(head.ReplyMark(), 0u);
  // The flags word 0x1000 that Control writes reads back as mark 0 and count 0x10.
  EXPECT_EQ(head.ReplyCount(), 0x10u);
  EXPECT_EQ(head.p2, 3u);
  EXPECT_EQ(head.p3, 2u);
}

TEST(DisplayFormats, ResolveDatagrams) {
  struct Case {
    std::string text;
    bool ok;
    uint32_t command;
    uint32_t service;
  } cases[] = {
      {std::string("2:100:rx:HOST:3:model=A:service=1000\0", 37), true, 3, 0x1000},
      {std::string("2:100:rx:HOST:3:model=A:service=800\0", 36), true, 3, 0x800},
      {std::string("2:100:rx:HOST:3:model=A\0", 24), true, 3, 255},
      {std::string("2:100:rx:HOST:3:service=FFF:junk:x=\0", 36), true, 3, 0xfff},
      {"3:100:rx:HOST:3:service=1000", false, 0, 0},
      {"2:100:rx:HOST", false, 0, 0},
      {std::string("2::::34:\0", 9), false, 0, 0},
      {"", false, 0, 0},
  };
  // The service is read as hex and is 255 when absent, unknown fields are skipped; version 3, too
  // few fields, "2::::34:" and empty input fail.
  for (const auto& c : cases) {
    OvDisplayMessage message;
    bool ok = OvDisplayDatagram::Resolve(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), &message);
    EXPECT_EQ(ok, c.ok) << c.text;
    // Field checks run only when both sides agree on success, so a failed parse is reported once.
    if (!ok || !c.ok) continue;
    EXPECT_EQ(message.command, c.command) << c.text;
    EXPECT_EQ(message.service, c.service) << c.text;
    EXPECT_EQ(message.user, "rx");
    EXPECT_EQ(message.host, "HOST");
  }
  // Runs of ':' are one separator; the binary section follows the NUL.
  std::string reply = std::string("2:::7:rx:RX:34:\0", 16) + std::string("\x01\x00\x00\x00\x01", 5);
  OvDisplayMessage message;
  ASSERT_TRUE(OvDisplayDatagram::Resolve(reinterpret_cast<const uint8_t*>(reply.data()), reply.size(), &message));
  EXPECT_EQ(message.packetNumber, 7u);
  EXPECT_EQ(message.command, 34u);
  // The three colons count as one separator, so 7 is the packet number; the five bytes after the
  // NUL are the data.
  EXPECT_EQ(message.data, std::vector<uint8_t>({1, 0, 0, 0, 1}));
}
