#pragma once
// Text and encoding helpers without state. Narrow strings hold UTF-8 (or raw
// bytes); wide strings hold Unicode code points (wchar_t is 32-bit here).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// UTF-8 <-> code points. Both stop at the first NUL. Ill-formed input is not
// refused: every ill-formed UTF-8 sequence and every code point that cannot
// be encoded (surrogates, values above U+10FFFF) becomes U+FFFD.
std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);

// Standard Base64 alphabet with "=" padding, no line breaks.
std::string Base64Encode(const std::vector<unsigned char>& data);
// Skips characters outside the alphabet; "=" ends the text; an unfinished
// final group yields nothing. Never fails (null text: empty result).
std::vector<unsigned char> Base64Decode(const char* text);

// Repeating-key XOR over the whole data; an empty key returns the data.
std::string XorString(std::string data, const std::string& key);

// Percent escapes, then folding of two- and three-unit UTF-8 runs into one
// code point. A lone continuation unit, a lead of four or more bytes, or a
// lead whose continuation units are missing gives an empty result.
std::wstring UrlDecodeUtf8(const std::wstring& text);

// IPv4 addresses in host order, first dotted number in the top byte.
std::string IpToString(uint32_t ip);
// Reads "%d.%d.%d.%d"; 0 when fewer than four numbers are read.
uint32_t StringToIp(const std::string& text);

// Legacy display link buffers.
int RemoveCarriageReturns(const char* source, char* destination, int destination_size);
char* NextColonToken(char* text, char** position);
// Writes every line feed as CR LF; at most size - 1 characters and a NUL.
// Source and destination may be the same buffer.
int AddCarriageReturns(const char* source, char* destination, int destination_size);

// Character-wise upper-casing with the run-time library (ASCII in the
// default locale).
void ToUpper(std::string& text);
void ToUpper(std::wstring& text);
bool StartsWithNoCase(std::string text, std::string prefix);
bool StartsWithNoCase(std::wstring text, std::wstring prefix);
bool EqualsNoCase(const std::string& a, const std::string& b);
bool EqualsNoCase(const std::wstring& a, const std::wstring& b);

// Pieces between delimiters as a line reader yields them: no piece for an
// empty text, no trailing empty piece. The output is cleared first.
void Split(const std::string& text, char delimiter, std::vector<std::string>& pieces);
// The wide form splits on "." only.
void Split(const std::wstring& text, std::vector<std::wstring>& pieces);

// Seven lower-case letters, least significant digit first.
std::string EncodeBase26(uint32_t value);
// Inverse of EncodeBase26 (case-insensitive); 0 for any length other than 7.
uint32_t DecodeBase26(std::string text);

// Fills `length` characters of [0-9A-Za-z] from the run-time library's
// pseudo-random generator; writes no terminator. Not for secrets.
void GenerateRandomString(char* buffer, size_t length);
// The same alphabet from the system's cryptographic generator, each
// character equally likely (bytes that would favour some are drawn again);
// false when the generator fails, the buffer then holds no secret.
bool GenerateSecretString(char* buffer, size_t length);

// Form encoding: letters, digits and "-_.~" stay, a blank becomes "+",
// every other byte "%XX".
std::string UrlEncode(const std::string& text);
// "+" becomes a blank and "%" with two letters or digits becomes one byte;
// any other "%" (too near the end, or not followed by two letters or digits)
// is kept as it stands.
std::string UrlDecode(const std::string& text);

// Backslash escapes for \b \t \n \f \r " / and backslash (no \u escapes).
std::string JsonEscape(const std::string& text);
std::string JsonUnescape(const std::string& text);

// The text as one double-quoted JSON string literal that is also safe inside
// a script of an HTML page: quotes included; '"', '\\' and control
// characters escaped, and also '<' (so "</script>" cannot end the script) and
// U+2028/U+2029 (line ends to older script parsers). Bytes that are not
// well-formed UTF-8 pass unchanged.
std::string JsStringLiteral(const std::string& text);

// Whole seconds since 1970-01-01 00:00 UTC.
int64_t GetUnixTime();

// One "[JL_INFO]" line: label "[" number "]" then each byte as "XX ".
void PrintHexLog(const std::string& label, int number, const unsigned char* data, size_t length);

// One-shot AES with PKCS#7 padding: CBC with a 16-byte IV, ECB without one.
// Keys of 16, 24 or 32 bytes. Empty on any failure (logged, except for a
// null data pointer).
std::vector<unsigned char> WinAESPKCS7(const unsigned char* key, int key_size, const unsigned char* iv,
                                       const unsigned char* data, int data_length, bool encrypt);
// AES-128 over the first 16 bytes of `key` (a shorter key is refused): CBC
// with a zero IV, or ECB. Empty for empty data and on any failure.
std::string AES128PKCS7(bool cbc, const std::string& key, const std::string& data, bool encrypt);
