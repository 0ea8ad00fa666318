#pragma once
// Text and encoding helpers without state. Narrow strings hold UTF-8 (or raw
// bytes); wide strings hold Unicode code points (wchar_t is 32-bit here).
#include <cstdint>
#include <string>
#include <vector>

std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);

std::string Base64Encode(const std::vector<unsigned char>& data);
std::vector<unsigned char> Base64Decode(const char* text);

std::string XorString(std::string data, const std::string& key);

std::wstring UrlDecodeUtf8(const std::wstring& text);

std::string IpToString(uint32_t ip);
uint32_t StringToIp(const std::string& text);

int RemoveCarriageReturns(const char* source, char* destination, int destination_size);
char* NextColonToken(char* text, char** position);
