// Text helpers checked against python3's standard library where it has the
// same operation, and against pinned cases where our rules are our own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <sstream>

#include "core/string_util.h"
#include "test_support.h"

namespace {

using testsupport::HexText;

// Formats each code point as lower-case hex with no leading zeros, separated by single blanks, to
// match python's '%x' output. An empty string gives "".
std::string CodePoints(const std::wstring& w) {
  std::ostringstream out;
  for (size_t i = 0; i < w.size(); ++i) out << (i ? " " : "") << std::hex << static_cast<uint32_t>(w[i]);
  return out.str();
}

// Runs a python3 script that reads one case per input line and writes one
// result per line.
std::vector<std::string> Python(const std::string& script, const std::vector<std::string>& inputs) {
  std::string input;
  for (const auto& line : inputs) input += line + "\n";
  auto result = testsupport::RunProcess({"python3", "-c", script}, input);
  // A python failure is reported but does not stop the test. The line-count check and the per-case
  // comparisons then show what went wrong.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  std::vector<std::string> lines;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  EXPECT_EQ(lines.size(), inputs.size()) << result.err;
  // Pads or trims to one result per input, so callers can index the result by case number even
  // when python printed too few lines.
  lines.resize(inputs.size());
  return lines;
}

std::string RandomBytes(std::mt19937& rng, size_t n, const std::string& pool = "") {
  std::string s(n, '\0');
  for (auto& c : s) {
    // With no pool every byte value 0 to 255 can occur. Otherwise bytes are drawn from the pool by
    // modulo. The fixed seeds make the cases repeat from run to run.
    c = pool.empty() ? static_cast<char>(rng() & 0xFF) : pool[rng() % pool.size()];
  }
  return s;
}

class StringUtil : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests that compare against python are skipped, not failed, on hosts without it.
    if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 is needed as the reference";
  }
};

TEST_F(StringUtil, Utf8ToWideMatchesPythonReplaceDecoding) {
  std::vector<std::string> cases = {
      "",
      "abc",
      "caf\xc3\xa9",
      "\xe2\x82\xac",
      "\xf0\x9f\x98\x80",
      "\xff",
      "\xc3",
      "a\xe2\x82",
      "\xed\xa0\x80",  // an encoded surrogate
      "\xc0\xaf",
      "\xe0\x80\xaf",
      "\xf0\x80\x80\x80",  // overlong forms
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf8\x88\x80\x80\x80",
      "a\x80"
      "b",
      "\xe2\x82"
      "A",
      "\xf0\x9f\x98",
      std::string("a\0b", 3),
      std::string("\xe2\0\x82", 3),
      "\xef\xbf\xbf\xf4\x8f\xbf\xbf",
  };
  // Random mixes of well-formed leads, continuations and stray bytes.
  std::mt19937 rng(7);
  const std::string pool = "a\x7f\x80\x8f\x90\x9f\xa0\xbf\xc0\xc2\xdf\xe0\xed\xef\xf0\xf4\xf5\xff";
  // Lengths run from 0 to 8 bytes, so most cases are short runs of broken sequences.
  for (int i = 0; i < 300; ++i) cases.push_back(RandomBytes(rng, rng() % 9, pool));

  std::vector<std::string> hex;
  for (const auto& c : cases) hex.push_back(HexText(c));
  // Cases travel as hex so that NUL and newline bytes cannot break the one-line-per-case protocol.
  // The script cuts at the first NUL because the converter stops there. For example, "a\0b" must
  // give just "61".
  auto expected = Python(
      "import sys\n"
      "for line in sys.stdin:\n"
      "  b = bytes.fromhex(line.strip()).split(b'\\0')[0]\n"
      "  print(' '.join('%x' % ord(ch) for ch in b.decode('utf-8', 'replace')))\n",
      hex);
  for (size_t i = 0; i < cases.size(); ++i) {
    // Python's 'replace' decoding sets the expected count and placement of U+FFFD for each
    // malformed run.
    EXPECT_EQ(CodePoints(Utf8ToWide(cases[i])), expected[i]) << "input " << hex[i];
  }
}

TEST_F(StringUtil, WideToUtf8MatchesPythonAndRoundTrips) {
  std::vector<std::wstring> cases = {
      L"",
      L"abc",
      L"caf\u00e9",
      L"\u20ac",
      std::wstring(1, 0x1F600),
      std::wstring(1, 0x10FFFF),
      std::wstring(1, 0x7FF) + std::wstring(1, 0x800) + std::wstring(1, 0xFFFF) + std::wstring(1, 0x10000),
  };
  std::mt19937 rng(11);
  const uint32_t bounds[] = {0x80, 0x800, 0xD800, 0x10000, 0x110000};
  for (int i = 0; i < 200; ++i) {
    std::wstring w;
    for (size_t n = rng() % 6; n > 0; --n) {
      // Each code point is drawn under a randomly picked bound, so one-, two-, three- and
      // four-byte encodings all occur. The added 1 keeps NUL out, since it would end the text.
      uint32_t cp = 1 + rng() % (bounds[rng() % 5] - 1);
      // Surrogates have no UTF-8 form and python's strict encode would raise on them, so they are
      // moved to U+E000.
      if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xE000;
      w += static_cast<wchar_t>(cp);
    }
    cases.push_back(w);
  }
  std::vector<std::string> lines;
  for (const auto& w : cases) lines.push_back(CodePoints(w));
  auto expected = Python(
      "import sys\n"
      "for line in sys.stdin:\n"
      "  s = ''.join(chr(int(x, 16)) for x in line.split())\n"
      "  print(s.encode('utf-8').hex())\n",
      lines);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(HexText(WideToUtf8(cases[i])), expected[i]) << "code points " << lines[i];
    // Encoding and then decoding must give back exactly the input for every valid code point.
    EXPECT_EQ(Utf8ToWide(WideToUtf8(cases[i])), cases[i]) << "code points " << lines[i];
  }

  // What cannot be encoded becomes U+FFFD; the text stops at a NUL.
  const std::pair<std::wstring, std::string> pinned[] = {
      {std::wstring(1, 0xD800), "\xef\xbf\xbd"},
      {L"a" + std::wstring(1, 0xDFFF) + L"b",
       "a\xef\xbf\xbd"
       "b"},
      {std::wstring(1, 0x110000), "\xef\xbf\xbd"},
      {std::wstring(1, static_cast<wchar_t>(-1)), "\xef\xbf\xbd"},
      {std::wstring(L"ab\0cd", 5), "ab"},
      {std::wstring(1, 0), ""},
  };
  for (const auto& p : pinned) EXPECT_EQ(HexText(WideToUtf8(p.first)), HexText(p.second)) << CodePoints(p.first);
}

TEST_F(StringUtil, Base64MatchesPython) {
  std::mt19937 rng(3);
  std::vector<std::string> cases;
  // Lengths 0 to 40 cover every remainder mod 3, and with it every padding case. The 1000-byte
  // case makes the MIME form span many lines.
  for (size_t n = 0; n <= 40; ++n) cases.push_back(RandomBytes(rng, n));
  cases.push_back(RandomBytes(rng, 1000));
  std::vector<std::string> hex;
  for (const auto& c : cases) hex.push_back(HexText(c));
  // Each line: the plain encoding, then the MIME form with line breaks.
  auto expected = Python(
      "import sys, base64\n"
      "for line in sys.stdin:\n"
      "  b = bytes.fromhex(line.strip())\n"
      "  print(base64.b64encode(b).decode(), base64.encodebytes(b).decode().replace('\\n', '\\\\n'))\n",
      hex);
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::vector<unsigned char> bytes(cases[i].begin(), cases[i].end());
    std::istringstream fields(expected[i]);
    std::string plain, mime;
    // For the empty input both forms are empty, so both reads fail and leave plain and mime empty,
    // which is the expected result.
    fields >> plain >> mime;
    EXPECT_EQ(Base64Encode(bytes), plain) << "bytes " << hex[i];
    EXPECT_EQ(Base64Decode(plain.c_str()), bytes) << plain;
    // The MIME form arrives with real line breaks (and CR LF from some peers).
    std::string broken;
    for (size_t p = 0; p < mime.size(); ++p) {
      // Replaces each escaped "\n" with CR LF and skips its second character. The decoder must
      // ignore line breaks of either kind.
      if (mime.compare(p, 2, "\\n") == 0) {
        broken += "\r\n";
        ++p;
      } else {
        broken += mime[p];
      }
    }
    EXPECT_EQ(Base64Decode(broken.c_str()), bytes) << broken;
  }
}

TEST(StringUtilPinned, Base64DecodeOddInput) {
  const std::pair<const char*, std::string> cases[] = {
      {"QQ==", "A"},        {"QUI=", "AB"},           {"QUJD", "ABC"},   {"QQ", ""},    {"QUI", ""},
      {"QUJDRA", "ABC"},    {"QUJDREU", "ABC"},       {"=QUJD", ""},     {"Q=UJD", ""}, {"QQ=x", "A"},
      {"QUJD=QUJD", "ABC"}, {" Q U\r\nJ\tD ", "ABC"}, {"QU*JD!", "ABC"}, {"", ""},
  };
  for (const auto& c : cases) {
    auto got = Base64Decode(c.first);
    // Incomplete groups are dropped. The first '=' ends decoding, even at the very start. Blanks
    // and characters outside the alphabet are skipped. For example, "QU*JD!" reads as "QUJD".
    EXPECT_EQ(std::string(got.begin(), got.end()), c.second) << c.first;
  }
  // A null pointer gives empty output rather than a crash.
  EXPECT_TRUE(Base64Decode(nullptr).empty());
}

TEST_F(StringUtil, UrlEncodeAndDecodeMatchPython) {
  std::mt19937 rng(5);
  std::vector<std::string> cases = {"", "a b+c", "-_.~", "caf\xc3\xa9/?&=#%", std::string("\0\xff", 2)};
  for (int i = 0; i < 100; ++i) cases.push_back(RandomBytes(rng, rng() % 12));
  std::vector<std::string> hex;
  for (const auto& c : cases) hex.push_back(HexText(c));
  // quote_plus with safe='' escapes '/' as well and writes a blank as '+', so the encoder must do
  // the same.
  auto encoded = Python(
      "import sys, urllib.parse\n"
      "for line in sys.stdin:\n"
      "  print(urllib.parse.quote_plus(bytes.fromhex(line.strip()), safe=''))\n",
      hex);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(UrlEncode(cases[i]), encoded[i]) << "bytes " << hex[i];
    // The decoder must reverse the encoder for every byte, NUL and 0xFF included.
    EXPECT_EQ(UrlDecode(UrlEncode(cases[i])), cases[i]) << "bytes " << hex[i];
  }

  // Hand-written escapes, lower-case digits, stray and truncated "%".
  std::vector<std::string> texts = {"%41%42c", "%e2%82%ac", "a+b%2Bc", "100%", "%4",    "x%4",
                                    "%%41",    "%-1%41",    "%%",      "%2",   "%c3%A9"};
  // Random strings built from '%', '+', hex digits and blanks hit stray and truncated escapes far
  // more often than uniform bytes would.
  for (int i = 0; i < 100; ++i) texts.push_back(RandomBytes(rng, rng() % 10, "%+0aF9 "));
  auto decoded = Python(
      "import sys, urllib.parse\n"
      "for line in sys.stdin:\n"
      "  print(urllib.parse.unquote_to_bytes(line.rstrip('\\n').replace('+', ' ')).hex())\n",
      texts);
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(HexText(UrlDecode(texts[i])), decoded[i]) << texts[i];

  // Letters past F count on from 10; the value is cut to a byte.
  EXPECT_EQ(UrlDecode("%G0"), std::string(1, '\0'));
  // 'z' counts as 35, so 35 × 16 + 35 = 595, and 595 & 0xFF = 83.
  EXPECT_EQ(UrlDecode("%zz"), std::string(1, static_cast<char>((35 * 16 + 35) & 0xFF)));
}

TEST_F(StringUtil, UrlDecodeUtf8MatchesPythonForThreeByteText) {
  std::vector<std::wstring> cases = {L"%41",          L"%C3%A9",     L"%E2%82%AC",       L"a+b",
                                     L"name%3Dx%26y", L"%e2%82%ac%", L"ends in %4",      L"%25%32%35",
                                     L"\u4e2d%20x",   L"%ef%bf%bd",  L"%DF%BF%E0%A0%80", L"x%"};
  std::vector<std::string> lines;
  // Python gets the UTF-8 form of each wide input. Every case holds only sequences of up to three
  // bytes, so strict decoding never raises.
  for (const auto& c : cases) lines.push_back(WideToUtf8(c));
  auto expected = Python(
      "import sys, urllib.parse\n"
      "for line in sys.stdin:\n"
      "  s = urllib.parse.unquote(line.rstrip('\\n'), errors='strict')\n"
      "  print(' '.join('%x' % ord(ch) for ch in s))\n",
      lines);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(CodePoints(UrlDecodeUtf8(cases[i])), expected[i]) << lines[i];
  }
}

TEST(StringUtilPinned, UrlDecodeUtf8UnreadableRunsGiveEmptyText) {
  const std::wstring empty_cases[] = {
      L"%F0%9F%98%80",  // four-byte lead
      L"%80abc",        // stray continuation
      L"abc%C3",        // two-byte lead at the end
      L"%E2%82",        // three-byte lead, one continuation missing
      L"x%E2",          // three-byte lead, both missing
      L"caf\u00e9",     // a literal U+00E9 reads as a three-byte lead at the end
  };
  // Any sequence of a kind this decoder cannot finish empties the whole result rather than being
  // replaced.
  for (const auto& c : empty_cases) EXPECT_EQ(UrlDecodeUtf8(c), L"") << WideToUtf8(c);
  EXPECT_EQ(UrlDecodeUtf8(L"%2541"), L"%41");  // a decoded "%" is not decoded again
  // Unlike UrlDecode, this decoder leaves '+' as it is.
  EXPECT_EQ(UrlDecodeUtf8(L"1+1"), L"1+1");
}

TEST_F(StringUtil, Ipv4TextMatchesPython) {
  std::mt19937 rng(9);
  std::vector<uint32_t> values = {0, 0xFFFFFFFF, 0xC0A80101, 0x7F000001, 0x0A000001};
  for (int i = 0; i < 100; ++i) values.push_back(static_cast<uint32_t>(rng()));
  std::vector<std::string> lines;
  for (uint32_t v : values) lines.push_back(std::to_string(v));
  auto expected = Python(
      "import sys, ipaddress\n"
      "for line in sys.stdin:\n"
      "  print(ipaddress.IPv4Address(int(line)))\n",
      lines);
  for (size_t i = 0; i < values.size(); ++i) {
    // The dotted text must match python's, and reading it back must give the same 32-bit value.
    EXPECT_EQ(IpToString(values[i]), expected[i]) << values[i];
    EXPECT_EQ(StringToIp(expected[i]), values[i]) << expected[i];
  }
}

TEST(StringUtilPinned, StringToIpLooseReading) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"192.168.1.1", 0xC0A80101},
      {" 10.0.0.1", 0x0A000001},
      {"1.2.3.4:8080", 0x01020304},
      {"1.2.3", 0},
      {"", 0},
      {"a.b.c.d", 0},
      // ORed, not added: 256 lands on the third byte.
      {"1.2.3.256", 0x01020300},
      {"1. 2. 3. 4", 0x01020304},
      {"1..2.3.4", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(StringToIp(c.first), c.second) << c.first;
}

TEST(StringUtilPinned, CarriageReturnBuffers) {
  struct Case {
    bool add;
    const char* source;
    int size;
    const char* expected;
  } cases[] = {
      {false, "a\r\nb\r\n", 16, "a\nb\n"}, {false, "abc", 1, ""},          {false, "", 4, ""},
      {false, "\r\r\rab", 2, "a"},         {true, "a\nb", 16, "a\r\nb"},   {true, "a\nb", 3, "a\r"},
      {true, "a\nb", 4, "a\r\n"},          {true, "\n\n", 16, "\r\n\r\n"}, {true, "abc", 1, ""},
  };
  for (const auto& c : cases) {
    char out[16];
    // The buffer is prefilled with '#' so that a missing terminator shows up as a failing string
    // comparison.
    std::memset(out, '#', sizeof out);
    // The size argument counts the terminator. With size 1 only the terminator fits, and with size
    // 3 a CR LF pair is cut after the CR.
    int n = c.add ? AddCarriageReturns(c.source, out, c.size) : RemoveCarriageReturns(c.source, out, c.size);
    EXPECT_STREQ(out, c.expected) << c.source << " size " << c.size;
    // The return value is the number of characters written, not counting the terminator.
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected))) << c.source;
  }
  // Widening in place: the source is read before anything is written.
  char buffer[16] = "x\ny\nz";
  // "x\ny\nz" grows from 5 to 7 characters. This is correct only because each source byte is read
  // before the output overtakes it.
  EXPECT_EQ(AddCarriageReturns(buffer, buffer, sizeof buffer), 7);
  EXPECT_STREQ(buffer, "x\r\ny\r\nz");
}

TEST(StringUtilPinned, NextColonTokenSkipsEmptyFields) {
  char text[] = "::a::b:";
  char* position = nullptr;
  std::vector<std::string> tokens;
  // The first call passes the text and later calls pass nullptr to continue. Leading, doubled and
  // trailing colons produce no empty tokens.
  for (char* t = NextColonToken(text, &position); t; t = NextColonToken(nullptr, &position)) tokens.push_back(t);
  EXPECT_EQ(tokens, (std::vector<std::string>{"a", "b"}));
  // Once the text is used up, further calls keep returning nullptr.
  EXPECT_EQ(NextColonToken(nullptr, &position), nullptr);

  // Two scans keep their positions apart.
  char one[] = "1:2", two[] = "x:y";
  char *p1 = nullptr, *p2 = nullptr;
  EXPECT_STREQ(NextColonToken(one, &p1), "1");
  EXPECT_STREQ(NextColonToken(two, &p2), "x");
  EXPECT_STREQ(NextColonToken(nullptr, &p1), "2");
  EXPECT_STREQ(NextColonToken(nullptr, &p2), "y");
}

TEST(StringUtilPinned, CaseAndSplit) {
  EXPECT_TRUE(StartsWithNoCase(std::string("Content-Type: x"), std::string("content-type")));
  // An empty prefix matches any text.
  EXPECT_TRUE(StartsWithNoCase(std::string("abc"), std::string("")));
  EXPECT_FALSE(StartsWithNoCase(std::string("ab"), std::string("abc")));
  // The match must start at the first character. A hit later in the text does not count.
  EXPECT_FALSE(StartsWithNoCase(std::string("xabc"), std::string("abc")));
  EXPECT_TRUE(StartsWithNoCase(std::wstring(L"HTTP/1.1"), std::wstring(L"http/")));
  EXPECT_TRUE(EqualsNoCase(std::string("Keep-Alive"), std::string("KEEP-alive")));
  EXPECT_FALSE(EqualsNoCase(std::string("abc"), std::string("abcd")));
  EXPECT_FALSE(EqualsNoCase(std::wstring(L"a"), std::wstring(L"b")));

  struct Case {
    const char* text;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", {}}, {"a", {"a"}}, {"a,b", {"a", "b"}}, {"a,b,", {"a", "b"}}, {"a,,b", {"a", "", "b"}}, {",", {""}},
  };
  // The vector starts non-empty to show that Split replaces its contents rather than appending to
  // them.
  std::vector<std::string> pieces = {"stale"};
  for (const auto& c : cases) {
    // A trailing separator adds no empty last piece, but an inner empty field is kept. ","
    // therefore gives one empty piece.
    Split(c.text, ',', pieces);
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
  std::vector<std::wstring> wide;
  // The wide overload without a separator argument splits on '.', and a comma stays inside a
  // piece.
  Split(std::wstring(L"1.2,3..4"), wide);
  EXPECT_EQ(wide, (std::vector<std::wstring>{L"1", L"2,3", L"", L"4"}));
}

TEST(StringUtilPinned, Base26) {
  EXPECT_EQ(EncodeBase26(0), "aaaaaaa");
  // Letters run from the least significant digit first: 27 = 1 + 1 × 26, so the text is "bb"
  // followed by five 'a's.
  EXPECT_EQ(EncodeBase26(27), "bbaaaaa");
  EXPECT_EQ(EncodeBase26(0xFFFFFFFFu), "vxlrmxn");  // 26^7 exceeds 2^32, so seven letters always do
  std::mt19937 rng(1);
  for (int i = 0; i < 1000; ++i) {
    uint32_t v = static_cast<uint32_t>(rng());
    ASSERT_EQ(DecodeBase26(EncodeBase26(v)), v);
  }
  // Upper-case letters decode the same as lower-case.
  EXPECT_EQ(DecodeBase26("BBAAAAA"), 27u);
  // Texts shorter or longer than seven letters decode to 0.
  EXPECT_EQ(DecodeBase26("bbaaaa"), 0u);
  EXPECT_EQ(DecodeBase26("bbaaaaaa"), 0u);
  // 8031810175 − 4294967296 = 3736842879, which is what the decode wraps to.
  EXPECT_EQ(DecodeBase26("zzzzzzz"), static_cast<uint32_t>(8031810175ull));  // 26^7 - 1, modulo 2^32
}

TEST_F(StringUtil, JsonEscapeReadsBackAsJson) {
  std::vector<std::string> cases = {"plain", "a\"b", "back\\slash", "path/to", "\b\t\n\f\r", "caf\xc3\xa9"};
  std::vector<std::string> hex;
  for (const auto& c : cases) hex.push_back(HexText(JsonEscape(c)));
  // The escaped text is wrapped in quotes and read as a JSON string, and its bytes must equal the
  // original.
  auto parsed = Python(
      "import sys, json\n"
      "for line in sys.stdin:\n"
      "  print(json.loads('\"' + bytes.fromhex(line.strip()).decode() + '\"').encode().hex())\n",
      hex);
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(parsed[i], HexText(cases[i])) << cases[i];
    EXPECT_EQ(JsonUnescape(JsonEscape(cases[i])), cases[i]);
  }
  // The escaper also escapes '/', which JSON allows but does not require.
  EXPECT_EQ(JsonEscape("/\"\\"), "\\/\\\"\\\\");
  EXPECT_EQ(JsonUnescape("\\q\\u0041"), "qu0041");
  // A lone backslash at the end is dropped.
  EXPECT_EQ(JsonUnescape("end\\"), "end");
}

TEST_F(StringUtil, JsStringLiteralReadsBackAsJsonAndCannotEndAScript) {
  const std::vector<std::string> cases = {"plain",
                                          "\"</script><script>alert(1)</script>",
                                          "back\\slash\"",
                                          "line\nend\x01\x7f",
                                          "sep\xe2\x80\xa8para\xe2\x80\xa9",
                                          "caf\xc3\xa9 \xe2\x80\xa7",
                                          "<!-- x -->",
                                          ""};
  std::vector<std::string> hex;
  for (const auto& c : cases) {
    const std::string literal = JsStringLiteral(c);
    hex.push_back(HexText(literal));
    // No output may contain "</", "<!--", a raw newline or the raw U+2028 and U+2029 sequences, so
    // the literal cannot end or break a surrounding script.
    for (const char* bad : {"</", "<!--", "\xe2\x80\xa8", "\xe2\x80\xa9", "\n"})
      EXPECT_EQ(literal.find(bad), std::string::npos) << literal;
  }
  auto parsed = Python(
      "import sys, json\n"
      "for line in sys.stdin:\n"
      "  print(json.loads(bytes.fromhex(line.strip()).decode()).encode().hex())\n",
      hex);
  ASSERT_EQ(parsed.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(parsed[i], HexText(cases[i])) << cases[i];
}

TEST(StringUtilPinned, SmallHelpers) {
  const std::string data("to\0ken", 6);
  EXPECT_EQ(XorString(data, ""), data);
  // A data string with an embedded NUL keeps all 6 bytes.
  EXPECT_NE(XorString(data, "12345678"), data);
  EXPECT_EQ(XorString(XorString(data, "12345678"), "12345678"), data);
  EXPECT_EQ(XorString("AB", "\x01").size(), 2u);
  // 'A' (0x41) ^ 1 = 0x40 '@' and 'B' (0x42) ^ 1 = 0x43 'C'. The output keeps the input's length.
  EXPECT_EQ(XorString("AB", "\x01"), "@C");

  std::string upper = "abc-XYZ-\xe9";
  ToUpper(upper);
  // Only ASCII letters change. The byte 0xE9 is left as it is.
  EXPECT_EQ(upper, "ABC-XYZ-\xe9");

  char random[65] = {};
  // The array is zeroed and one byte longer than the request, so strlen finds an end whether or
  // not the helper writes a terminator.
  GenerateRandomString(random, 64);
  EXPECT_EQ(std::strlen(random), 64u);
  EXPECT_EQ(std::string(random).find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"),
            std::string::npos);

  // Both bounds read the clock the helper reads: time() reads the coarse
  // clock, which can still show the second before a fine reading.
  const auto SystemSeconds = [] {
    return static_cast<int64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  };
  const int64_t before = SystemSeconds();
  const int64_t now = GetUnixTime();
  EXPECT_GE(now, before);
  // The helper's value must fall between two readings of the same clock taken before and after the
  // call.
  EXPECT_LE(now, SystemSeconds());

  testsupport::LogCapture capture;
  const unsigned char bytes[] = {0x00, 0xAB, 0x7F};
  PrintHexLog("frame", 42, bytes, sizeof bytes);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 tests for a prefix. The bytes print as upper-case hex pairs separated by
  // blanks, and the text after the opening parenthesis is not pinned.
  EXPECT_EQ(lines[0].rfind("[JL_INFO]frame[42]00 AB 7F  - [PrintHexLog] string_util.cpp (", 0), 0u) << lines[0];
}

}  // namespace
