// The door for outside JSON: the nesting bound counted outside strings and
// comments, exactly at the bound read and one past refused, by both readers
// behind it, and a hundred thousand levels refused without a crash.
#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include "core/BoundedJson.h"

namespace {

using boundedjson::Fault;
using boundedjson::kMaxNesting;

std::string Nested(int depth, const std::string& inner = "1") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// Settings of the receiver's JSON-RPC reader: comments allowed.
Json::CharReaderBuilder CommentsAllowed() {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  return builder;
}

}  // namespace

TEST(BoundedJson, NestingIsCountedOutsideStringsAndComments) {
  const std::string deep(kMaxNesting + 1, '[');
  const struct {
    std::string text;
    Fault scan;       // what the scan says
    Fault readTree;   // the property-tree reader behind it
    Fault readValue;  // jsoncpp behind it, comments allowed
  } cases[] = {
      {Nested(kMaxNesting), Fault::kNone, Fault::kNone, Fault::kNone},
      {Nested(kMaxNesting + 1), Fault::kTooDeep, Fault::kTooDeep, Fault::kTooDeep},
      {Nested(100000), Fault::kTooDeep, Fault::kTooDeep, Fault::kTooDeep},
      {std::string(100000, '['), Fault::kTooDeep, Fault::kTooDeep, Fault::kTooDeep},
      {std::string(100000, '{'), Fault::kTooDeep, Fault::kTooDeep, Fault::kTooDeep},
      {"{\"a\":" + Nested(kMaxNesting) + "}", Fault::kTooDeep, Fault::kTooDeep, Fault::kTooDeep},
      // Brackets in strings are text, whatever their number.
      {"[\"" + deep + "\"]", Fault::kNone, Fault::kNone, Fault::kNone},
      {"{\"" + deep + "\":\"" + deep + "\"}", Fault::kNone, Fault::kNone, Fault::kNone},
      // An escaped quote does not end the string; an escaped backslash does not
      // escape the quote after it.
      {"[\"\\\"" + deep + "\"]", Fault::kNone, Fault::kNone, Fault::kNone},
      {"[\"\\\\\"," + Nested(kMaxNesting) + "]", Fault::kTooDeep, Fault::kTooDeep, Fault::kTooDeep},
      {"[\"\\\\\"," + Nested(kMaxNesting - 1) + "]", Fault::kNone, Fault::kNone, Fault::kNone},
      // Comments: read by jsoncpp when allowed, an error to the tree reader.
      {"// " + deep + "\n[1]", Fault::kNone, Fault::kSyntax, Fault::kNone},
      {"/* " + deep + " */[1]", Fault::kNone, Fault::kSyntax, Fault::kNone},
      {"/* */" + Nested(kMaxNesting + 1), Fault::kTooDeep, Fault::kTooDeep, Fault::kTooDeep},
      // Closing first is never JSON; an unclosed string is left to the reader.
      {"]" + std::string(100000, '['), Fault::kUnbalanced, Fault::kUnbalanced, Fault::kUnbalanced},
      {"[\"" + deep, Fault::kNone, Fault::kSyntax, Fault::kSyntax},
      {"[\"\\", Fault::kNone, Fault::kSyntax, Fault::kSyntax},
      {"", Fault::kNone, Fault::kSyntax, Fault::kSyntax},
      {"{\"a\": [1, {\"b\": \"c\"}]}", Fault::kNone, Fault::kNone, Fault::kNone},
  };
  for (const auto& c : cases) {
    const std::string label = c.text.size() > 60 ? c.text.substr(0, 60) + "..." : c.text;
    EXPECT_EQ(boundedjson::ScanNesting(c.text), c.scan) << label;
    boost::property_tree::ptree tree;
    EXPECT_EQ(boundedjson::TryReadTree(c.text, &tree), c.readTree) << label;
    Json::Value value;
    std::string errors;
    EXPECT_EQ(boundedjson::ReadValue(CommentsAllowed(), c.text, &value, &errors), c.readValue) << label;
    EXPECT_EQ(errors.empty(), c.readValue == Fault::kNone) << label;
  }
}

// The throwing form throws the tree reader's own error type, and reads wide
// texts as the theme files are read.
TEST(BoundedJson, TreeReaderRefusalIsTheReadersOwnError) {
  boost::property_tree::wptree wide;
  try {
    boundedjson::ReadTree(std::wstring(100000, L'{'), &wide);
    FAIL() << "not refused";
  } catch (const boost::property_tree::json_parser_error& e) {
    EXPECT_NE(std::string(e.what()).find("nested too deep"), std::string::npos) << e.what();
  }
  boundedjson::ReadTree(L"{\"md5\": \"" + std::wstring(kMaxNesting + 1, L'[') + L"\"}", &wide);
  EXPECT_EQ(wide.get<std::wstring>(L"md5"), std::wstring(kMaxNesting + 1, L'['));
}

// A caller's own stack limit below ours makes jsoncpp throw: caught, and
// answered as a text the reader refused.
TEST(BoundedJson, JsoncppThrowingIsCaught) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 10;
  Json::Value value;
  std::string errors;
  EXPECT_EQ(boundedjson::ReadValue(builder, Nested(20), &value, &errors), Fault::kSyntax);
  EXPECT_NE(errors.find("stackLimit"), std::string::npos) << errors;
  EXPECT_EQ(boundedjson::ReadValue(builder, Nested(5), &value), Fault::kNone);
}
