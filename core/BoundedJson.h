#pragma once
// The one door for JSON texts from outside the process (pages, receivers, web
// services, files the settings hold): the nesting of arrays and objects is
// measured before any reader sees the text. The property-tree reader recurses
// once per level on the stack of whichever thread reads, so tens of thousands
// of levels overflow that stack, which no catch can stop; jsoncpp throws past
// its own stack limit. Behind the scan the readers are the usual ones, so the
// callers keep the trees and values they use.
#include <string>
#include <string_view>

#include <json/reader.h>
#include <json/value.h>
#include <boost/property_tree/json_parser/error.hpp>
#include <boost/property_tree/ptree.hpp>

namespace boundedjson {

// The deepest nesting a text may have. What the program reads nests a few
// levels (page requests, play lists, themes, notes, JSON-RPC replies), and
// 512 levels of the property-tree reader stay far inside any thread's stack.
constexpr int kMaxNesting = 512;

enum class Fault {
  kNone,
  kTooDeep,     // arrays and objects nested deeper than allowed
  kUnbalanced,  // a close with nothing open
  kSyntax,      // the reader refused the text
};

const char* FaultText(Fault fault);

// Nesting of arrays and objects outside strings (escapes honoured) and
// comments; kTooDeep as soon as it passes maxNesting, kUnbalanced when a
// close has nothing open. Anything else is left to the reader.
Fault ScanNesting(std::string_view text, int maxNesting = kMaxNesting);
Fault ScanNesting(std::wstring_view text, int maxNesting = kMaxNesting);

// The property-tree reader's own error type for a text refused by the scan,
// so code that catches that reader's errors takes it as any other malformed
// text.
class NestingError : public boost::property_tree::json_parser::json_parser_error {
 public:
  explicit NestingError(Fault fault);
  Fault fault() const { return fault_; }

 private:
  Fault fault_;
};

// boost::property_tree::read_json behind the scan: throws NestingError, or
// what read_json throws.
void ReadTree(const std::string& text, boost::property_tree::ptree* tree);
void ReadTree(const std::wstring& text, boost::property_tree::wptree* tree);

// The same without throwing: kSyntax for what the reader refused (the tree
// may then be partly filled).
Fault TryReadTree(const std::string& text, boost::property_tree::ptree* tree);

// jsoncpp behind the scan, with the caller's reader settings; nothing is
// thrown: kSyntax for what the reader refused or threw, its message in
// *errors when given.
Fault ReadValue(const Json::CharReaderBuilder& builder, const std::string& text, Json::Value* root,
                std::string* errors = nullptr);
Fault ReadValue(const std::string& text, Json::Value* root, std::string* errors = nullptr);

}  // namespace boundedjson
