/*
 * Conversions between text encodings and formats, each a free function with no shared state: UTF-8
 * and code points, Base64, percent and form encoding, JSON and script-literal escaping, dotted
 * IPv4, a seven-letter base-26 code, random strings, and one-shot AES with PKCS#7 padding. Small
 * helpers in the anonymous namespaces do the work for one character, such as AppendUtf8 for
 * WideToUtf8 and Base64Value for Base64Decode. The two carriage-return routines write a NUL-ended
 * result into a caller buffer of a given size. Both AES entry points check their arguments and
 * then share RunPkcs7, which logs each failure and returns an empty result.
 */
#include "core/string_util.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <sstream>
#include <utility>

#include "core/Logger.h"
#include "core/WinAES.h"
#include "platform/crypto.h"

namespace {

// Indexed by a six-bit value from 0 to 63; Base64Value is its inverse.
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// U+FFFD is written for every code point or byte sequence that cannot be carried over.
constexpr wchar_t kReplacement = 0xFFFD;

// Encodes one code point as 1 to 4 bytes, with the count chosen by range. Its only caller has
// already replaced surrogates and values above U+10FFFF. For U+20AC the three-byte branch gives
// E2, 82, AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Six-bit value of a Base64 character, or -1 for anything outside the alphabet; Base64Decode skips
// those characters.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Plain ASCII ranges, so the locale cannot change which bytes count as letters or digits.
bool IsAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Letters count from 10 upward, so "G" is 16: the value is cut to a byte.
int AlnumValue(char c) {
  // Callers check IsAsciiAlnum first, so only digits and letters arrive here; "%41" gives 4 * 16 +
  // 1 = 65.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return c - 'a' + 10;
}

// Digit value of a wide unit in a percent escape; deliberately unchecked, as
// receivers have always been read this way.
int64_t LooseHexValue(wchar_t unit) {
  // For 'f', 'F' and '9' the branches give 102 - 87, 70 - 55 and 57 - 48, that is 15, 15 and 9.
  // Any other unit gets a value from the same arithmetic, which can be negative or above 15.
  int64_t x = unit;
  if (x >= 'a') return x - 87;
  if (x >= 'A') return x - 55;
  return x - 48;
}

}  // namespace

// Each unit is taken as a whole code point, so the two halves of a surrogate pair are not joined.
// Each half becomes its own U+FFFD, which is EF BF BD twice.
std::string WideToUtf8(const std::wstring& wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t w : wide) {
    if (w == 0) break;
    uint32_t cp = static_cast<uint32_t>(w);
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    AppendUtf8(out, cp);
  }
  return out;
}

// Reads byte by byte. ASCII is copied. A lead byte sets how many continuation bytes follow and the
// range the next byte may take. Lead bytes C0, C1 and F5 to FF, and a stray continuation byte,
// each give one U+FFFD and move on one byte.
std::wstring Utf8ToWide(const std::string& utf8) {
  std::wstring out;
  out.reserve(utf8.size());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b == 0) break;
    if (b < 0x80) {
      out += static_cast<wchar_t>(b);
      ++i;
      continue;
    }
    // Continuation count and the range allowed for the second byte, which
    // excludes overlong forms, surrogates and values above U+10FFFF.
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    uint32_t cp;
    // For C3 A9 the count is 1 and cp starts at 3, then (3 << 6) | 0x29 = 0xE9.
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      // E0 80 would start an overlong form of a value below U+0800, so after E0 the next byte must
      // be A0 or above. ED A0 and above would give surrogates, so after ED the next byte stops at
      // 9F.
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      // After F0, a byte below 90 would be overlong (below U+10000). After F4, a byte above 8F
      // would exceed U+10FFFF.
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // A broken sequence becomes one U+FFFD for its longest valid start, and
    // reading resumes at the byte that broke it.
    size_t j = i + 1;
    bool complete = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        complete = false;
        break;
      }
      const unsigned char c = static_cast<unsigned char>(utf8[j]);
      if (c < lo || c > hi) {
        complete = false;
        break;
      }
      cp = (cp << 6) | (c & 0x3F);
      // Only the byte right after the lead has the narrowed range; later bytes may be any
      // continuation byte.
      lo = 0x80;
      hi = 0xBF;
    }
    out += complete ? static_cast<wchar_t>(cp) : kReplacement;
    // For E2 82 41 the check fails at 41 with j pointing there. One U+FFFD is written, and 41 is
    // then read as 'A'.
    i = j;
  }
  return out;
}

// Every three bytes become four characters, taken from the top bits down. One or two trailing
// bytes are zero-filled on the right and padded with "==" or "=". For "Ma" (4D 61) the indices 19,
// 22 and 4 give "TWE=".
std::string Base64Encode(const std::vector<unsigned char>& data) {
  std::string out;
  // (size + 2) / 3 * 4 is the exact output length; for example, 5 bytes give 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const unsigned b0 = data[i], b1 = data[i + 1], b2 = data[i + 2];
    out += kBase64Alphabet[b0 >> 2];
    out += kBase64Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out += kBase64Alphabet[((b1 & 0x0F) << 2) | (b2 >> 6)];
    out += kBase64Alphabet[b2 & 0x3F];
  }
  const size_t rest = data.size() - i;
  if (rest == 1) {
    const unsigned b0 = data[i];
    out += kBase64Alphabet[b0 >> 2];
    out += kBase64Alphabet[(b0 & 0x03) << 4];
    out += "==";
  } else if (rest == 2) {
    const unsigned b0 = data[i], b1 = data[i + 1];
    out += kBase64Alphabet[b0 >> 2];
    out += kBase64Alphabet[((b0 & 0x03) << 4) | (b1 >> 4)];
    out += kBase64Alphabet[(b1 & 0x0F) << 2];
    out += "=";
  }
  return out;
}

// Collects six-bit values four at a time and turns each group into three bytes. At "=", the values
// gathered so far give the last bytes: two values give one byte, three give two, and a single
// value gives none. "TWE=" gathers 19, 22 and 4 and yields 4D 61.
std::vector<unsigned char> Base64Decode(const char* text) {
  std::vector<unsigned char> out;
  if (text == nullptr) return out;
  int v[4];
  int n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p == '=') {
      // The cast cuts shifted results above 255 to a byte; the low bits of the last value are
      // padding and are dropped.
      if (n >= 2) out.push_back(static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)));
      if (n == 3) out.push_back(static_cast<unsigned char>(((v[1] & 0x0F) << 4) | (v[2] >> 2)));
      return out;
    }
    const int value = Base64Value(*p);
    if (value < 0) continue;
    v[n++] = value;
    if (n == 4) {
      out.push_back(static_cast<unsigned char>((v[0] << 2) | (v[1] >> 4)));
      out.push_back(static_cast<unsigned char>(((v[1] & 0x0F) << 4) | (v[2] >> 2)));
      out.push_back(static_cast<unsigned char>(((v[2] & 0x03) << 6) | v[3]));
      n = 0;
    }
  }
  return out;
}

// Byte i is XORed with key byte i % key size, so running it twice with the same key gives the data
// back.
std::string XorString(std::string data, const std::string& key) {
  if (key.empty()) return data;
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ key[i % key.size()]);
  return data;
}

// Works in two passes: the first turns each "%" escape into one unit, and the second joins UTF-8
// runs of units into code points. "%C3%A9" gives units C3 and A9, then ((C3 & 1F) << 6) | (A9 &
// 3F) = E9.
std::wstring UrlDecodeUtf8(const std::wstring& text) {
  // Percent escapes; a decoded "%" is not decoded again.
  std::wstring units;
  units.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // An escape is taken only when two more units follow it; its digits go through LooseHexValue
    // unchecked.
    if (text[i] == L'%' && i + 2 < text.size()) {
      const int64_t value = LooseHexValue(text[i + 1]) * 16 + LooseHexValue(text[i + 2]);
      units += static_cast<wchar_t>(value & 0xFFFF);
      i += 3;
    } else {
      units += text[i++];
    }
  }

  // Fold UTF-8 runs held one byte per unit. Only the low eight bits of a
  // lead decide its length; a run cut short by the end of the text is as
  // unreadable as a stray continuation unit.
  std::wstring out;
  out.reserve(units.size());
  const size_t n = units.size();
  for (size_t j = 0; j < n;) {
    const uint32_t lead = static_cast<uint32_t>(units[j]);
    if ((lead & 0x80) == 0) {
      out += units[j++];
      continue;
    }
    const uint32_t low = lead & 0xFF;
    if ((low & 0xE0) == 0xC0) {
      // Returning here discards everything decoded so far, not just this run.
      if (j + 1 >= n) return std::wstring();
      const uint32_t second = static_cast<uint32_t>(units[j + 1]);
      out += static_cast<wchar_t>(((lead & 0x1F) << 6) | (second & 0x3F));
      j += 2;
    } else if ((low & 0xF0) == 0xE0) {
      if (j + 2 >= n) return std::wstring();
      const uint32_t second = static_cast<uint32_t>(units[j + 1]);
      const uint32_t third = static_cast<uint32_t>(units[j + 2]);
      out += static_cast<wchar_t>(((lead << 12) | ((second & 0x3F) << 6) | (third & 0x3F)) & 0xFFFF);
      j += 3;
    } else {
      return std::wstring();
    }
  }
  return out;
}

std::string IpToString(uint32_t ip) {
  in_addr addr{};
  addr.s_addr = htonl(ip);
  char buffer[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &addr, buffer, sizeof buffer);
  return buffer;
}

uint32_t StringToIp(const std::string& text) {
  int a = 0, b = 0, c = 0, d = 0;
  if (std::sscanf(text.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return 0;
  // Numbers are not range-checked: one above 255 spills into the next byte.
  return (static_cast<uint32_t>(a) << 24) | (static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(c) << 8) |
         static_cast<uint32_t>(d);
}

// Copies source without any '\r' and stops once destination_size - 1 characters are written; a
// null source gives an empty string. Returns the count without the NUL. With no destination, or a
// size below 1, nothing is written and 0 is returned.
int RemoveCarriageReturns(const char* source, char* destination, int destination_size) {
  if (destination == nullptr || destination_size < 1) return 0;
  int written = 0;
  for (const char* p = source; p != nullptr && *p && written < destination_size - 1; ++p) {
    if (*p != '\r') destination[written++] = *p;
  }
  destination[written] = '\0';
  return written;
}

// Splits on ':' in the manner of strtok_r: the first call passes text, and later calls pass null
// and go on from *position. A run of colons counts as one separator and never yields an empty
// token. The text is changed, because each colon that ends a token becomes a NUL.
char* NextColonToken(char* text, char** position) {
  if (text != nullptr) *position = text;
  char* p = *position;
  if (p == nullptr) return nullptr;
  while (*p == ':') ++p;
  // For "a::b" the calls return "a", then "b" (the second colon is skipped here), then null.
  if (*p == '\0') {
    *position = p;
    return nullptr;
  }
  char* token = p;
  while (*p && *p != ':') ++p;
  // *position moves past the NUL written over the colon, or stays on the final NUL so that the
  // next call returns null.
  if (*p == ':') {
    *p = '\0';
    *position = p + 1;
  } else {
    *position = p;
  }
  return token;
}

// The source is copied before any write because the output grows as it goes; writing in place
// would overwrite source text not yet read. Returns the count written without the NUL.
int AddCarriageReturns(const char* source, char* destination, int destination_size) {
  if (destination == nullptr || destination_size < 1) return 0;
  const std::string copy = source != nullptr ? source : "";  // source may be the destination
  const int limit = destination_size - 1;
  int written = 0;
  for (char c : copy) {
    if (written >= limit) break;
    if (c == '\n') {
      destination[written++] = '\r';
      // When only one slot is left, the '\r' takes it and the '\n' is left out. With limit 3 and
      // source "ab\n" the output is "ab\r".
      if (written >= limit) break;
    }
    destination[written++] = c;
  }
  destination[written] = '\0';
  return written;
}

// The cast to unsigned char keeps bytes above 0x7F from reaching toupper as negative values.
void ToUpper(std::string& text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

void ToUpper(std::wstring& text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
}

namespace {

// Both copies are upper-cased before they are compared. A prefix longer than text compares
// unequal, because compare takes at most the whole of text.
template <typename Text>
bool StartsWithUpper(Text text, Text prefix) {
  ToUpper(text);
  ToUpper(prefix);
  return text.compare(0, prefix.size(), prefix) == 0;
}

template <typename Text>
bool EqualsUpper(Text a, Text b) {
  // The size check comes first, so strings of unequal length skip the upper-casing.
  if (a.size() != b.size()) return false;
  ToUpper(a);
  ToUpper(b);
  return a == b;
}

}  // namespace

bool StartsWithNoCase(std::string text, std::string prefix) {
  return StartsWithUpper(std::move(text), std::move(prefix));
}
bool StartsWithNoCase(std::wstring text, std::wstring prefix) {
  return StartsWithUpper(std::move(text), std::move(prefix));
}
bool EqualsNoCase(const std::string& a, const std::string& b) { return EqualsUpper(a, b); }
bool EqualsNoCase(const std::wstring& a, const std::wstring& b) { return EqualsUpper(a, b); }

// Uses getline with the delimiter, so "a,,b," gives "a", "" and "b".
void Split(const std::string& text, char delimiter, std::vector<std::string>& pieces) {
  pieces.clear();
  std::istringstream in(text);
  std::string piece;
  while (std::getline(in, piece, delimiter)) pieces.push_back(piece);
}

void Split(const std::wstring& text, std::vector<std::wstring>& pieces) {
  pieces.clear();
  std::wistringstream in(text);
  std::wstring piece;
  while (std::getline(in, piece, L'.')) pieces.push_back(piece);
}

// Writes value % 26 as a letter and divides by 26, seven times. 26^7 is larger than 2^32, so every
// uint32_t fits; 27 gives "bbaaaaa".
std::string EncodeBase26(uint32_t value) {
  std::string out(7, 'a');
  for (char& c : out) {
    c = static_cast<char>('a' + value % 26);
    value /= 26;
  }
  return out;
}

uint32_t DecodeBase26(std::string text) {
  if (text.size() != 7) return 0;
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  uint32_t value = 0;
  // Reads from the last letter back because it is the most significant: "bbaaaaa" gives 1 * 26 + 1
  // = 27.
  for (size_t i = 7; i-- > 0;) value = value * 26 + static_cast<uint32_t>(text[i] - 'a');
  return value;
}

void GenerateRandomString(char* buffer, size_t length) {
  static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // rand() % 62 indexes only the 62 characters, so the NUL that ends kChars is never chosen.
  for (size_t i = 0; i < length; ++i) buffer[i] = kChars[std::rand() % 62];
}

// Draws 64 random bytes at a time, drops each byte of 248 or more, and maps the rest with byte %
// 62 until length characters are filled. A length of 0 returns true without drawing.
bool GenerateSecretString(char* buffer, size_t length) {
  static constexpr char kChars[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // 248 = 4 * 62: bytes from 248 up would make the first eight letters likelier.
  constexpr unsigned kLimit = 248;
  size_t filled = 0;
  unsigned char random[64];
  while (filled < length) {
    if (!platform::RandomBytes(random, sizeof random)) {
      // On failure the whole buffer is overwritten with '0', including any characters already
      // drawn.
      std::fill(buffer, buffer + length, '0');
      return false;
    }
    for (unsigned char byte : random) {
      if (byte >= kLimit) continue;
      buffer[filled++] = kChars[byte % 62];
      if (filled == length) break;
    }
  }
  return true;
}

// A byte such as '/' becomes "%2F" with upper-case hex. Bytes above 0x7F are escaped one at a
// time, so the UTF-8 for "é" gives "%C3%A9".
std::string UrlEncode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char c : text) {
    if (IsAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      const unsigned char b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
  return out;
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && IsAsciiAlnum(text[i + 1]) && IsAsciiAlnum(text[i + 2])) {
      out += static_cast<char>((AlnumValue(text[i + 1]) * 16 + AlnumValue(text[i + 2])) & 0xFF);
      // Together with the loop's ++i, this moves past all three characters of the escape.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string JsStringLiteral(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == '<' || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xa8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Each listed character becomes a two-character escape, and all other bytes, control bytes
// included, pass through. The reserve allows for about one escape per eight bytes.
std::string JsonEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '/':
        out += "\\/";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Reverses JsonEscape. The five letter escapes give their control characters, and any other
// escaped character stands for itself, so "\/", "\"" and "\\" give '/', '"' and '\'.
std::string JsonUnescape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) break;  // a lone final backslash is dropped
    switch (text[i]) {
      case 'b':
        out += '\b';
        break;
      case 't':
        out += '\t';
        break;
      case 'n':
        out += '\n';
        break;
      case 'f':
        out += '\f';
        break;
      case 'r':
        out += '\r';
        break;
      default:
        out += text[i];
    }
  }
  return out;
}

int64_t GetUnixTime() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// byte holds two hex digits, a blank and the NUL. A null data pointer logs the label and number
// with no bytes.
void PrintHexLog(const std::string& label, int number, const unsigned char* data, size_t length) {
  std::string hex;
  hex.reserve(length * 3);
  char byte[4];
  for (size_t i = 0; data != nullptr && i < length; ++i) {
    std::snprintf(byte, sizeof byte, "%02X ", data[i]);
    hex += byte;
  }
  TOVANA_LOG_AS("[JL_INFO]", "PrintHexLog", label << "[" << number << "]" << hex);
}

namespace {

// Shared by the one-shot functions; `method` names the log lines' origin.
std::vector<unsigned char> RunPkcs7(const char* method, const char* exception_suffix, const unsigned char* key,
                                    int key_size, const unsigned char* iv, const unsigned char* data, int data_length,
                                    bool encrypt) {
  // Installs the key (with the IV for CBC), checks the length, runs the class into the work area
  // and copies out the number of bytes reported in result. Encryption sizes the output to the next
  // whole block above the input: 20 bytes give 32 and 32 bytes give 48, because PKCS#7 always adds
  // padding. Decryption needs a whole number of blocks.
  try {
    WinAES aes;
    // A key that fails to install shows up as a failure of the run below.
    if (iv != nullptr) {
      aes.SetKeyWithIv(key, static_cast<size_t>(key_size), iv, WinAES::kBlockSize);
    } else {
      aes.SetKey(key, static_cast<size_t>(key_size));
    }
    if (data_length < 0 || (!encrypt && data_length % WinAES::kBlockSize != 0)) {
      TOVANA_LOG_AS("[JL_ERROR]", method, "Failed to get size of cipher buffer");
      return {};
    }
    const size_t length = static_cast<size_t>(data_length);
    const size_t size = encrypt ? length / WinAES::kBlockSize * WinAES::kBlockSize + WinAES::kBlockSize : length;
    // Never a null buffer, even for no data: the class tells that apart. The
    // class refuses buffers that merely touch, and a fresh allocation may sit
    // right next to the caller's data, so the work area keeps a spare byte on
    // either side.
    std::vector<unsigned char> buffer((size > 0 ? size : 1) + 2, 0);
    unsigned char* const work = buffer.data() + 1;
    size_t result = size;
    // result holds the capacity on entry; the copy below takes its value afterwards as the output
    // length.
    const bool ok = encrypt ? aes.Encrypt(data, length, work, result) : aes.Decrypt(data, length, work, result);
    if (!ok) {
      TOVANA_LOG_AS("[JL_ERROR]", method, "Failed to do Encryption/Decryption");
      return {};
    }
    return std::vector<unsigned char>(work, work + result);
  } catch (const WinAESException& e) {
    TOVANA_LOG_AS("[JL_ERROR]", method, e.what() << exception_suffix);
    return {};
  }
}

}  // namespace

// Checks only the data pointer and the key length here. An IV, if given, is read as
// WinAES::kBlockSize bytes.
std::vector<unsigned char> WinAESPKCS7(const unsigned char* key, int key_size, const unsigned char* iv,
                                       const unsigned char* data, int data_length, bool encrypt) {
  if (data == nullptr) return {};
  if (key_size != 16 && key_size != 24 && key_size != 32) {
    TOVANA_LOG_AS("[JL_ERROR]", "WinAESPKCS7", "Wrong AES key size");
    return {};
  }
  return RunPkcs7("WinAESPKCS7", " - AES failed", key, key_size, iv, data, data_length, encrypt);
}

// Key bytes past the first 16 are ignored. The INT32_MAX check keeps the conversion to int for
// RunPkcs7 from overflowing.
std::string AES128PKCS7(bool cbc, const std::string& key, const std::string& data, bool encrypt) {
  if (data.empty()) return std::string();
  if (key.size() < 16) {
    TOVANA_LOG_AS("[JL_ERROR]", "AES128PKCS7", "Wrong AES key size");
    return std::string();
  }
  static const unsigned char kZeroIv[WinAES::kBlockSize] = {};
  if (data.size() > static_cast<size_t>(INT32_MAX)) {
    TOVANA_LOG_AS("[JL_ERROR]", "AES128PKCS7", "Failed to get size of cipher buffer");
    return std::string();
  }
  auto out = RunPkcs7("AES128PKCS7", " - AES128 failed", reinterpret_cast<const unsigned char*>(key.data()), 16,
                      cbc ? kZeroIv : nullptr, reinterpret_cast<const unsigned char*>(data.data()),
                      static_cast<int>(data.size()), encrypt);
  return std::string(out.begin(), out.end());
}
