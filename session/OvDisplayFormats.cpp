/*
 * Encodes and decodes the legacy display link's wire formats, with every multi-byte field
 * little-endian. A binary record is an 8-byte frame header (sequence, then length) followed by the
 * 24-byte record head and any payload; Control and Heartbeat fill a head and hand it to Build. A
 * text datagram starts with "version:packet:user:host:command:" and may carry a NUL, a 16-byte
 * piece header and data. Resolve parses such a datagram back into an OvDisplayMessage, reading
 * trailing key=value items.
 */
#include "session/OvDisplayFormats.h"

#include <cstdlib>
#include <cstring>

#include "platform/byte_order.h"

namespace {

using platform::LoadLE16;
using platform::LoadLE32;
using platform::StoreLE16;
using platform::StoreLE32;

// User, host and item values are cut to kNameLimit characters both when written and when read.
std::string Cut(const std::string& text) { return text.substr(0, ovdisplay::kNameLimit); }

// Decimal or hexadecimal text as a 32-bit C library reads it: leading
// blanks and a sign allowed, saturating at the 32-bit limits.
long long ParseNumber(const std::string& text, int base) { return std::strtoll(text.c_str(), nullptr, base); }

// Values below INT32_MIN clamp there, and negatives keep their two's-complement bits, so -5
// becomes 0xFFFFFFFB. Anything above UINT32_MAX becomes UINT32_MAX.
uint32_t Saturate32(long long v) {
  if (v < 0) return static_cast<uint32_t>(static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v));
  return v > static_cast<long long>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Fields of a datagram's text: runs of ':' separate, so empty fields vanish.
class FieldScanner {
 public:
  explicit FieldScanner(const std::string& text) : text_(text) {}
  // Skips separators before reading, so "a::b:" yields "a", then "b", then false once only colons
  // remain.
  bool Next(std::string* field) {
    while (pos_ < text_.size() && text_[pos_] == ':') ++pos_;
    if (pos_ >= text_.size()) return false;
    size_t end = text_.find(':', pos_);
    if (end == std::string::npos) end = text_.size();
    *field = text_.substr(pos_, end - pos_);
    // Leaves pos_ on the separator, which the next call skips.
    pos_ = end;
    return true;
  }

 private:
  // Holds a reference, so the scanner must not outlive the scanned string.
  const std::string& text_;
  size_t pos_ = 0;
};

}  // namespace

// The byte offsets written below are literals that rely on these sizes.
static_assert(ovdisplay::kRecordHeadSize == 24 && ovdisplay::kFrameHeaderSize == 8, "record layout");
static_assert(ovdisplay::kPieceHeaderSize == 16, "piece header layout");

// out must hold kRecordHeadSize bytes; the fields sit at offsets 0, 4, 6, 8, 12, 16 and 20.
void OvDisplayRecordHead::Write(uint8_t* out) const {
  StoreLE32(out, tag);
  StoreLE16(out + 4, flags);
  StoreLE16(out + 6, reserved);
  StoreLE32(out + 8, p1);
  StoreLE32(out + 12, p2);
  StoreLE32(out + 16, p3);
  StoreLE32(out + 20, p4);
}

// On null or short input it returns false and leaves *head untouched.
bool OvDisplayRecordHead::Read(const uint8_t* data, size_t length, OvDisplayRecordHead* head) {
  if (data == nullptr || length < ovdisplay::kRecordHeadSize) return false;
  head->tag = LoadLE32(data);
  head->flags = LoadLE16(data + 4);
  head->reserved = LoadLE16(data + 6);
  head->p1 = LoadLE32(data + 8);
  head->p2 = LoadLE32(data + 12);
  head->p3 = LoadLE32(data + 16);
  head->p4 = LoadLE32(data + 20);
  return true;
}

OvDisplayRecordHead OvDisplayStartRecord::Request() {
  OvDisplayRecordHead head;
  head.tag = ovdisplay::kStartTag;
  return head;
}

// The last four bytes are always written as zero.
void OvDisplayPieceHeader::Write(uint8_t* out) const {
  StoreLE16(out, total);
  StoreLE16(out + 2, index);
  StoreLE32(out + 4, offset);
  StoreLE32(out + 8, length);
  StoreLE32(out + 12, 0);
}

// The length field counts the head and payload but not the 8-byte frame header, so a 10-byte
// payload gives a 42-byte record whose length field is 34.
std::vector<uint8_t> OvDisplayRecord::Build(uint32_t sequence, const OvDisplayRecordHead& head, const uint8_t* data,
                                            size_t length) {
  std::vector<uint8_t> record(ovdisplay::kFrameHeaderSize + ovdisplay::kRecordHeadSize + length);
  StoreLE32(record.data(), sequence);
  StoreLE32(record.data() + 4, static_cast<uint32_t>(ovdisplay::kRecordHeadSize + length));
  head.Write(record.data() + ovdisplay::kFrameHeaderSize);
  if (length > 0) std::memcpy(record.data() + ovdisplay::kFrameHeaderSize + ovdisplay::kRecordHeadSize, data, length);
  return record;
}

std::vector<uint8_t> OvDisplayRecord::Control(uint32_t tag, uint32_t p1, uint32_t p2, uint32_t p3, uint32_t p4) {
  OvDisplayRecordHead head;
  head.tag = tag;
  head.flags = ovdisplay::kSenderFlags;
  head.p1 = p1;
  head.p2 = p2;
  head.p3 = p3;
  head.p4 = p4;
  return Build(0, head);
}

std::vector<uint8_t> OvDisplayRecord::Heartbeat() {
  OvDisplayRecordHead head;
  head.tag = ovdisplay::kHeartbeatTag;
  return Build(0, head);
}

// The trailing colon lets Entry's extra text or Resolve's key=value items follow directly.
std::string OvDisplayDatagram::Header(uint32_t packetNumber, const std::string& user, const std::string& host,
                                      uint32_t command) {
  return std::to_string(ovdisplay::kDatagramVersion) + ":" + std::to_string(packetNumber) + ":" + Cut(user) + ":" +
         Cut(host) + ":" + std::to_string(command) + ":";
}

// Carriage returns are dropped from extra, and the text is cut to kMaxDatagram - 1 bytes so the
// terminating NUL always fits.
std::vector<uint8_t> OvDisplayDatagram::Entry(uint32_t packetNumber, const std::string& user, const std::string& host,
                                              const std::string& extra) {
  std::string text = Header(packetNumber, user, host, ovdisplay::kEntryCommand);
  for (char c : extra) {
    if (c != '\r') text.push_back(c);
  }
  if (text.size() > ovdisplay::kMaxDatagram - 1) text.resize(ovdisplay::kMaxDatagram - 1);
  std::vector<uint8_t> datagram(text.begin(), text.end());
  datagram.push_back(0);
  return datagram;
}

// Unlike Entry, an oversized datagram is not cut: the result is empty. The buffer starts zeroed,
// so the byte after the text is the NUL that Resolve splits on.
std::vector<uint8_t> OvDisplayDatagram::Data(uint32_t packetNumber, const std::string& user, const std::string& host,
                                             const OvDisplayPieceHeader& piece, const uint8_t* data, size_t length) {
  std::string text = Header(packetNumber, user, host, ovdisplay::kDataCommand);
  size_t total = text.size() + 1 + ovdisplay::kPieceHeaderSize + length;
  if (total > ovdisplay::kMaxDatagram) return {};
  std::vector<uint8_t> datagram(total, 0);
  std::memcpy(datagram.data(), text.data(), text.size());
  piece.Write(datagram.data() + text.size() + 1);
  if (length > 0) std::memcpy(datagram.data() + text.size() + 1 + ovdisplay::kPieceHeaderSize, data, length);
  return datagram;
}

// The text runs up to the first NUL, or over the whole input capped at kMaxDatagram. Bytes after
// that NUL become message->data.
bool OvDisplayDatagram::Resolve(const uint8_t* datagram, size_t length, OvDisplayMessage* message) {
  if (datagram == nullptr) return false;
  if (length > ovdisplay::kMaxDatagram) length = ovdisplay::kMaxDatagram;
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(datagram, 0, length));
  size_t textLength = nul != nullptr ? static_cast<size_t>(nul - datagram) : length;
  std::string text(reinterpret_cast<const char*>(datagram), textLength);
  FieldScanner fields(text);
  std::string version, packet, user, host, command;
  if (!fields.Next(&version)) return false;
  message->version = static_cast<int>(Saturate32(ParseNumber(version, 10)));
  // A newer version is refused, though message->version has already been written.
  if (message->version > ovdisplay::kDatagramVersion) return false;
  if (!fields.Next(&packet) || !fields.Next(&user) || !fields.Next(&host) || !fields.Next(&command)) return false;
  message->packetNumber = Saturate32(ParseNumber(packet, 10));
  message->user = Cut(user);
  message->host = Cut(host);
  message->command = Saturate32(ParseNumber(command, 10));
  message->data.clear();
  // Without a NUL, data stays empty.
  if (nul != nullptr) message->data.assign(nul + 1, datagram + length);
  // Service and the strings are reset before the items, so a datagram lacking an item leaves its
  // default.
  message->service = ovdisplay::kServiceAbsent;
  message->model.clear();
  message->passcode.clear();
  message->vendor.clear();
  std::string item;
  while (fields.Next(&item)) {
    size_t eq = item.find('=');
    // Items without '=' or with an empty value are skipped, and unknown keys are ignored. A
    // repeated key keeps the last value. service is read as hexadecimal, so "service=1f" gives 31.
    if (eq == std::string::npos || eq + 1 >= item.size()) continue;
    std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "model")
      message->model = Cut(value);
    else if (key == "passcode")
      message->passcode = Cut(value);
    else if (key == "vendor")
      message->vendor = Cut(value);
    else if (key == "service")
      message->service = Saturate32(ParseNumber(value, 16));
  }
  return true;
}
