#pragma once
// The bytes of the legacy display link (UDP and TCP on the receiver's port
// 2425): the datagram's text header, the piece header of a data datagram, the
// 24-byte record head (a start record is one on its own) and the TCP record.
// Integers are little-endian and written and read field by field.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ovdisplay {

constexpr uint16_t kDisplayPort = 2425;
constexpr size_t kMaxDatagram = 32768;
constexpr size_t kMaxPiece = 8192;
constexpr size_t kPieceHeaderSize = 16;
constexpr size_t kRecordHeadSize = 24;
constexpr size_t kFrameHeaderSize = 8;
// Names in a datagram header: at most this many bytes.
constexpr size_t kNameLimit = 79;
constexpr int kDatagramVersion = 2;
// Flags of every TCP record the sender writes, except the heartbeat.
constexpr uint16_t kSenderFlags = 0x1000;
// Bit of a codec answer's "service" item: the receiver takes H.264.
constexpr uint32_t kServiceH264 = 0x1000;
constexpr uint32_t kServiceAbsent = 255;

enum DatagramCommand : uint32_t { kEntryCommand = 1, kCodecAnswerCommand = 3, kDataCommand = 34 };

enum RecordTag : uint32_t {
  kStartTag = 1,
  kFrameDataTag = 2,
  kHeartbeatTag = 4,
  kRequestStreamTag = 6,
  kNotificationTag = 7,
  kMediaCommandTag = 8,
  kHostNameTag = 9,
};

// p4 of a stream request, chosen by the hub's video mode.
enum StreamFormat : uint32_t { kJpegStream = 1, kMpeg2Stream = 4, kH264Stream = 7 };

// Media commands the hub sends itself (p1 of a tag-8 record).
enum MediaCommand : uint32_t { kVolumeUp = 16, kVolumeDown = 17 };

}  // namespace ovdisplay

// The 24-byte head of every TCP record (after the 8-byte frame header).
struct OvDisplayRecordHead {
  uint32_t tag = 0;
  uint16_t flags = 0;  // from a receiver: low byte the reply mark, high byte a count
  uint16_t reserved = 0;
  uint32_t p1 = 0;
  uint32_t p2 = 0;
  uint32_t p3 = 0;
  uint32_t p4 = 0;

  void Write(uint8_t* out) const;
  // False (head untouched) when fewer than 24 bytes are given.
  static bool Read(const uint8_t* data, size_t length, OvDisplayRecordHead* head);
  // The receiver's reply mark (byte 4), 1 in every record it sends.
  uint8_t ReplyMark() const { return static_cast<uint8_t>(flags & 0xff); }
  uint8_t ReplyCount() const { return static_cast<uint8_t>(flags >> 8); }
};

// A start record is a record head with tag 1 on its own; the request is tag 1
// and zeros, the reply carries the receiver's picture size in p1 and p2.
struct OvDisplayStartRecord {
  static constexpr size_t kSize = ovdisplay::kRecordHeadSize;
  static OvDisplayRecordHead Request();
};

struct OvDisplayPieceHeader {
  uint16_t total = 1;
  uint16_t index = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  void Write(uint8_t* out) const;
};

struct OvDisplayRecord {
  // The whole record: sequence, length (24 + data), head, data.
  static std::vector<uint8_t> Build(uint32_t sequence, const OvDisplayRecordHead& head, const uint8_t* data = nullptr,
                                    size_t length = 0);
  // A record of the sender with only a head: flags 0x1000, sequence 0.
  static std::vector<uint8_t> Control(uint32_t tag, uint32_t p1, uint32_t p2 = 0, uint32_t p3 = 0, uint32_t p4 = 0);
  // The heartbeat: sequence 0, tag 4, everything else 0.
  static std::vector<uint8_t> Heartbeat();
};

// A received datagram, parsed.
struct OvDisplayMessage {
  int version = 0;
  uint32_t packetNumber = 0;
  uint32_t command = 0;
  std::string user, host;
  std::string model, passcode, vendor;
  uint32_t service = ovdisplay::kServiceAbsent;
  std::vector<uint8_t> data;  // everything after the text's NUL
};

struct OvDisplayDatagram {
  // "2:<packet>:<user>:<host>:<command>:" with the names cut to 79 bytes.
  static std::string Header(uint32_t packetNumber, const std::string& user, const std::string& host, uint32_t command);
  // The entry: header, the extra text without carriage returns, one NUL; at
  // most kMaxDatagram bytes.
  static std::vector<uint8_t> Entry(uint32_t packetNumber, const std::string& user, const std::string& host,
                                    const std::string& extra);
  // A data datagram: header, NUL, piece header, data; empty when it would
  // exceed kMaxDatagram bytes.
  static std::vector<uint8_t> Data(uint32_t packetNumber, const std::string& user, const std::string& host,
                                   const OvDisplayPieceHeader& piece, const uint8_t* data, size_t length);
  // False for a version above 2 or fewer than five header fields.
  static bool Resolve(const uint8_t* datagram, size_t length, OvDisplayMessage* message);
};
