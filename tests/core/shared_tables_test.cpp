/*
 * Pins the shared lookup tables: the JSON-RPC method and function-key rows with their lookups, the
 * single-line JSON document templates, the per-protocol status-line sets with their fallback, and
 * the media error texts. Each template is read twice. jsoncpp in strict mode checks its values and
 * member counts, and a Boost property tree checks member order, which only the tree keeps. The
 * status-line tests walk every row of each table and check that its text agrees with its numeric
 * code. They also check that each set holds the 500 line, which stands in for any code that set
 * lacks.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/JsonRpcWords.h"
#include "core/JsonTemplates.h"
#include "core/StatusLines.h"

using namespace std::string_literals;

TEST(JsonRpcWords, ReceivedMethodLookup) {
  // Every compared row finds itself (so no two rows share a text).
  for (int row = 0; row < kReceivedMethodLookupRows; ++row) {
    // The returned index must equal the row's own position, so a duplicate text would make the
    // later row report the earlier index and fail here.
    EXPECT_EQ(FindReceivedMethod(kReceivedMethods[row]), row) << kReceivedMethods[row];
  }
  // The methods that travel both ways carry the same row in both tables.
  for (int row : {1, 6, 7, 8}) {
    EXPECT_EQ(FindReceivedMethod(kSentMethods[row]), row) << kSentMethods[row];
  }

  const std::string no_match[] = {
      "NULL",                    // closes the table, never compared
      "",                        //
      "common.Assign_role",      // letter case
      "common.assign_role ",     // trailing blank
      " common.assign_role",     // leading blank
      "common.assign_rol",       // prefix of a row
      "common.assign_role\0x"s,  // same bytes up to an embedded NUL
      "common.get_service",      // a method we only send
      "heartbeat",               //
  };
  for (const std::string& method : no_match) {
    // The lookup must compare whole texts exactly, byte for byte and by length, so each near miss
    // must give -1 and never a partial or case-folded hit.
    EXPECT_EQ(FindReceivedMethod(method), -1) << '"' << method << '"';
  }
}

TEST(JsonRpcWords, FunctionKeyLookup) {
  static_assert(kFunctionKeyLookupRows <= 64, "every looked-up row needs a bit of a 64-bit set");
  for (int row = 0; row < kFunctionKeyLookupRows; ++row) {
    // Each named row maps back to its own index, so indexes stay usable as bit positions in the
    // 64-bit set.
    EXPECT_EQ(FindFunctionKey(kFunctionKeyNames[row]), row) << kFunctionKeyNames[row];
  }
  // Pins the text behind the named index, so reordering the table cannot silently move that
  // constant to another row.
  EXPECT_STREQ(kFunctionKeyNames[kFunctionKeyThemeServer], "common.theme_customization_http_server");
  // Bare names without the prefix, changed case and trailing blanks all miss.
  for (const char* name : {"none", "", "Photo", "photo ", "theme_customization_http_server", "sketch"}) {
    EXPECT_EQ(FindFunctionKey(name), -1) << '"' << name << '"';
  }
}

namespace {

// Parses with jsoncpp's strict settings. A parse failure is reported as a test failure with the
// error text and the input, and the partly filled or null root is still returned, so later checks
// fail instead of crashing.
Json::Value ParseStrict(const char* text) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  // The end pointer is computed from the C string length because the reader takes a begin and end
  // range.
  const char* end = text + std::char_traits<char>::length(text);
  EXPECT_TRUE(reader->parse(text, end, &root, &errors)) << errors << "\n" << text;
  return root;
}

// Member names in document order (the property tree keeps it; jsoncpp sorts).
std::vector<std::string> KeysInOrder(const boost::property_tree::ptree& tree) {
  std::vector<std::string> keys;
  for (const auto& child : tree) keys.push_back(child.first);
  return keys;
}

// read_json throws on malformed input, which fails the calling test.
boost::property_tree::ptree ReadTree(const std::string& text) {
  std::istringstream in(text);
  boost::property_tree::ptree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

}  // namespace

TEST(JsonTemplates, ParseAsSingleLineObjects) {
  struct Case {
    const char* name;
    const char* text;
    int schema_version;
    unsigned members;
  } cases[] = {
      {"device info", kDeviceInfoTemplate, 3, 5},
      {"app os type", kAppOsTypeTemplate, 3, 2},
      {"usage statistics", kUsageStatisticsTemplate, 4, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each template must be a single line, with neither CR nor LF anywhere in it.
    EXPECT_EQ(std::string(c.text).find_first_of("\r\n"), std::string::npos);
    Json::Value root = ParseStrict(c.text);
    ASSERT_TRUE(root.isObject());
    // Counts top-level members only. For example, the usage document's 13 counts "resolution" and
    // "location" as one member each.
    EXPECT_EQ(root.size(), c.members);
    // The version must be a JSON integer, not a quoted number.
    ASSERT_TRUE(root["schema_version"].isInt());
    EXPECT_EQ(root["schema_version"].asInt(), c.schema_version);
  }
}

TEST(JsonTemplates, MemberOrder) {
  using Keys = std::vector<std::string>;
  EXPECT_EQ(KeysInOrder(ReadTree(kDeviceInfoTemplate)),
            (Keys{"schema_version", "language", "manufacturer", "model", "mac_address"}));
  EXPECT_EQ(KeysInOrder(ReadTree(kAppOsTypeTemplate)), (Keys{"schema_version", "app_os_type"}));

  auto usage = ReadTree(kUsageStatisticsTemplate);
  EXPECT_EQ(KeysInOrder(usage),
            (Keys{"schema_version", "mac_address", "os_type", "os_version", "manufacturer", "model", "app_version",
                  "resolution", "location", "language", "country", "use_time", "use_count"}));
  // Nested objects keep their own member order too.
  EXPECT_EQ(KeysInOrder(usage.get_child("resolution")), (Keys{"width", "height"}));
  EXPECT_EQ(KeysInOrder(usage.get_child("location")), (Keys{"latitude", "longitude"}));

  // The per-function counters follow the first 20 function keys, then "sketch".
  Keys counters(kFunctionKeyNames, kFunctionKeyNames + 20);
  counters.push_back("sketch");
  // jsoncpp is used here for the values only, because order is checked through the tree.
  Json::Value root = ParseStrict(kUsageStatisticsTemplate);
  for (const char* object : {"use_time", "use_count"}) {
    SCOPED_TRACE(object);
    EXPECT_EQ(KeysInOrder(usage.get_child(object)), counters);
    for (const std::string& key : counters) {
      // Every counter in both objects must start as the integer 0.
      EXPECT_TRUE(root[object][key].isInt() && root[object][key].asInt() == 0) << key;
    }
  }
}

TEST(JsonTemplates, FilledByPathKeepsSkeleton) {
  // The way the senders of the documents fill them: replace by dotted path,
  // write out, and the nested value lands inside its object.
  auto tree = ReadTree(kUsageStatisticsTemplate);
  // put splits its path at '.', so this writes the "width" child inside "resolution" rather than a
  // top-level member named "resolution.width".
  tree.put("resolution.width", "1920");
  tree.put("mac_address", "00:11:22:33:44:55");
  std::ostringstream out;
  // write_json with pretty printing off, and it writes every leaf as a JSON string, which is why
  // the width reads back as "1920".
  boost::property_tree::write_json(out, tree, false);

  Json::Value root = ParseStrict(out.str().c_str());
  // Filling in values must add no top-level members: still 13.
  EXPECT_EQ(root.size(), 13u);
  EXPECT_EQ(root["resolution"]["width"].asString(), "1920");
  EXPECT_EQ(root["mac_address"].asString(), "00:11:22:33:44:55");
  EXPECT_FALSE(root.isMember("resolution.width"));
  // Writing out must keep the template's member order.
  EXPECT_EQ(KeysInOrder(ReadTree(out.str())), KeysInOrder(ReadTree(kUsageStatisticsTemplate)));
}

TEST(StatusLines, SelectSet) {
  // A true first argument selects the RTSP set whatever the second is. Otherwise the second
  // chooses between the HTTP/1.1 and HTTP/1.0 sets.
  EXPECT_EQ(SelectStatusLineSet(true, true), StatusLineSet::kRtsp10);
  EXPECT_EQ(SelectStatusLineSet(true, false), StatusLineSet::kRtsp10);
  EXPECT_EQ(SelectStatusLineSet(false, true), StatusLineSet::kHttp11);
  EXPECT_EQ(SelectStatusLineSet(false, false), StatusLineSet::kHttp10);
}

TEST(StatusLines, Lookup) {
  struct Case {
    StatusLineSet set;
    int code;
    const char* line;
  } cases[] = {
      {StatusLineSet::kHttp10, 200, "HTTP/1.0 200 OK\r\n"},
      {StatusLineSet::kHttp10, 101, "HTTP/1.1 101 Switching Protocols\r\n"},
      {StatusLineSet::kHttp11, 101, "HTTP/1.1 101 Switching Protocols\r\n"},
      {StatusLineSet::kRtsp10, 101, "RTSP/1.0 500 Internal Server Error\r\n"},
      {StatusLineSet::kHttp11, 206, "HTTP/1.1 206 Partial Content\r\n"},
      {StatusLineSet::kRtsp10, 304, "RTSP/1.0 304 Not Modified\r\n"},
      {StatusLineSet::kHttp10, 503, "HTTP/1.0 503 Service Unavailable\r\n"},
      {StatusLineSet::kHttp10, 418, "HTTP/1.0 500 Internal Server Error\r\n"},
      {StatusLineSet::kHttp11, 418, "HTTP/1.1 500 Internal Server Error\r\n"},
      {StatusLineSet::kRtsp10, 418, "RTSP/1.0 500 Internal Server Error\r\n"},
      {StatusLineSet::kHttp11, 100, "HTTP/1.1 500 Internal Server Error\r\n"},
      {StatusLineSet::kHttp11, 205, "HTTP/1.1 500 Internal Server Error\r\n"},
      {StatusLineSet::kHttp11, 303, "HTTP/1.1 500 Internal Server Error\r\n"},
      {StatusLineSet::kHttp11, 0, "HTTP/1.1 500 Internal Server Error\r\n"},
      {StatusLineSet::kHttp11, -200, "HTTP/1.1 500 Internal Server Error\r\n"},
  };
  for (const Case& c : cases) {
    // Codes a set lacks, including 0 and negatives, fall back to that set's 500 line. RTSP has no
    // 101 row, so it gets 500 too.
    EXPECT_EQ(FindStatusLine(c.set, c.code), c.line) << "set " << static_cast<int>(c.set) << " code " << c.code;
  }
  // "HTTP/1.0 200 OK\r\n" is 8 + 1 + 3 + 1 + 2 + 2 = 17 bytes, so the returned text carries the CR
  // LF and no terminator.
  EXPECT_EQ(FindStatusLine(StatusLineSet::kHttp10, 200).size(), 17u);
}

TEST(StatusLines, EveryLineWellFormedAndServedInPlace) {
  struct Set {
    StatusLineSet set;
    const StatusLine* begin;
    const StatusLine* end;
    const char* protocol;
  } sets[] = {
      {StatusLineSet::kHttp10, std::begin(kStatusLinesHttp10), std::end(kStatusLinesHttp10), "HTTP/1.0"},
      {StatusLineSet::kHttp11, std::begin(kStatusLinesHttp11), std::end(kStatusLinesHttp11), "HTTP/1.1"},
      {StatusLineSet::kRtsp10, std::begin(kStatusLinesRtsp10), std::end(kStatusLinesRtsp10), "RTSP/1.0"},
  };
  for (const Set& s : sets) {
    bool has_500 = false;
    for (const StatusLine* row = s.begin; row != s.end; ++row) {
      const std::string line(row->line);
      // "<protocol> <three digits> <reason>\r\n", reason of letters and inner blanks.
      ASSERT_GE(line.size(), 16u) << line;
      const std::string protocol = line.substr(0, 8), code = line.substr(9, 3);
      // Drops the 13-byte prefix and the closing CR LF, leaving just the reason.
      const std::string reason = line.substr(13, line.size() - 15);
      EXPECT_TRUE(line[8] == ' ' && line[12] == ' ') << line;
      EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
      // The printed digits must match the row's numeric code.
      EXPECT_EQ(code, std::to_string(row->code)) << line;
      EXPECT_TRUE(!reason.empty() && reason.front() != ' ' && reason.back() != ' ' &&
                  reason.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz ") ==
                      std::string::npos)
          << line;
      // Only 1.1 can switch protocols, so the HTTP/1.0 set's 101 line says 1.1.
      EXPECT_EQ(protocol, row->code == 101 ? "HTTP/1.1" : s.protocol) << line;
      has_500 |= row->code == 500;
      // The lookup hands out the table's own bytes, not a copy.
      EXPECT_EQ(FindStatusLine(s.set, row->code).data(), row->line.data()) << line;
    }
    // Every set needs a 500 row because the lookup falls back to it.
    EXPECT_TRUE(has_500) << s.protocol;
  }
}

TEST(MediaErrorTexts, ByCode) {
  // Codes 0 through 4 have texts. Codes outside that range get nullptr rather than an empty
  // string.
  EXPECT_STREQ(MediaErrorText(0), "OK");
  EXPECT_STREQ(MediaErrorText(4), "The media resource indicated by the src attribute was not suitable.");
  EXPECT_EQ(MediaErrorText(-1), nullptr);
  EXPECT_EQ(MediaErrorText(5), nullptr);
}
