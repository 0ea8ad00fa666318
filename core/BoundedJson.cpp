/*
 * Measures the nesting of a JSON text in one linear pass before boost's property-tree reader or
 * jsoncpp sees it, so a deeply nested text is refused instead of parsed. Scan is the shared narrow
 * and wide walker, and ScanAndWarn adds a log line to it. ReadBoundedTree and ReadValue run that
 * check and call their reader only after a clean result. The throwing ReadTree reports a refusal
 * as NestingError, while TryReadTree and ReadValue turn refusals and reader errors into a Fault.
 */
#include "core/BoundedJson.h"

#include <exception>
#include <memory>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>

#include "core/Logger.h"

namespace boundedjson {
namespace {

// Counts open brackets and braces outside strings and comments, and returns at the first level
// past maxNesting. An unclosed text such as "[[" ends with kNone and is left to the reader. With
// maxNesting 1, "[[1]]" gives kTooDeep at the second '[', and "]" alone gives kUnbalanced at once.
template <class Char>
Fault Scan(std::basic_string_view<Char> text, int maxNesting) {
  int depth = 0;
  const size_t size = text.size();
  for (size_t i = 0; i < size; ++i) {
    switch (text[i]) {
      case '"':
        // To the closing quote; a backslash takes the next character with it.
        for (++i; i < size && text[i] != '"'; ++i)
          if (text[i] == '\\') ++i;
        // An unterminated string or a trailing backslash leaves i at or past size, which ends the
        // outer loop without reading out of range.
        break;
      case '/':
        // Comments, for the readers that take them; to the others a slash is
        // an error before anything after it is read.
        if (i + 1 < size && text[i + 1] == '/') {
          while (i < size && text[i] != '\n') ++i;
        } else if (i + 1 < size && text[i + 1] == '*') {
          i += 2;
          while (i + 1 < size && !(text[i] == '*' && text[i + 1] == '/')) ++i;
          ++i;
        }
        break;
      case '[':
      case '{':
        if (++depth > maxNesting) return Fault::kTooDeep;
        break;
      case ']':
      case '}':
        if (depth == 0) return Fault::kUnbalanced;
        --depth;
        break;
      default:
        break;
    }
  }
  return Fault::kNone;
}

// The refusal is logged: the readers' own errors say nothing of it.
template <class Char>
Fault ScanAndWarn(std::basic_string_view<Char> text) {
  // The log line carries the fault and the text's length, not its contents.
  const Fault fault = Scan(text, kMaxNesting);
  if (fault != Fault::kNone) LOG_WARN(FaultText(fault) << ": refused, " << text.size() << " characters");
  return fault;
}

// The tree's key character type picks the narrow or wide scan and stream, so ptree and wptree
// share this code; read_json runs only after a clean scan.
template <class Tree>
void ReadBoundedTree(const std::basic_string<typename Tree::key_type::value_type>& text, Tree* tree) {
  const Fault fault = ScanAndWarn(std::basic_string_view<typename Tree::key_type::value_type>(text));
  if (fault != Fault::kNone) throw NestingError(fault);
  std::basic_istringstream<typename Tree::key_type::value_type> in(text);
  boost::property_tree::read_json(in, *tree);
}

}  // namespace

const char* FaultText(Fault fault) {
  switch (fault) {
    case Fault::kNone:
      return "no fault";
    case Fault::kTooDeep:
      return "JSON nested too deep";
    case Fault::kUnbalanced:
      return "JSON closes more than it opens";
    case Fault::kSyntax:
      return "not JSON";
  }
  // Reached only for a value outside the four enumerators, such as one cast from an integer.
  return "not JSON";
}

Fault ScanNesting(std::string_view text, int maxNesting) { return Scan(text, maxNesting); }
Fault ScanNesting(std::wstring_view text, int maxNesting) { return Scan(text, maxNesting); }

NestingError::NestingError(Fault fault) : json_parser_error(FaultText(fault), std::string(), 0), fault_(fault) {}

void ReadTree(const std::string& text, boost::property_tree::ptree* tree) { ReadBoundedTree(text, tree); }
void ReadTree(const std::wstring& text, boost::property_tree::wptree* tree) { ReadBoundedTree(text, tree); }

Fault TryReadTree(const std::string& text, boost::property_tree::ptree* tree) {
  try {
    ReadTree(text, tree);
    return Fault::kNone;
  } catch (const NestingError& e) {
    return e.fault();
  } catch (const std::exception&) {
    return Fault::kSyntax;
  }
}

// Makes one reader from the builder's settings for each call. On success *errors is left
// untouched; on failure it gets the fault text for a scan refusal, the reader's message, or the
// exception's text.
Fault ReadValue(const Json::CharReaderBuilder& builder, const std::string& text, Json::Value* root,
                std::string* errors) {
  std::string message;
  const Fault fault = ScanAndWarn(std::string_view(text));
  if (fault != Fault::kNone) {
    message = FaultText(fault);
  } else {
    try {
      const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      if (reader->parse(text.data(), text.data() + text.size(), root, &message)) return Fault::kNone;
    } catch (const std::exception& e) {
      // jsoncpp throws past its own stack limit, which a caller may have set
      // below ours.
      message = e.what();
    }
  }
  if (errors) *errors = message;
  // A scan fault comes back as itself; a reader refusal or a caught exception comes back as
  // kSyntax.
  return fault != Fault::kNone ? fault : Fault::kSyntax;
}

Fault ReadValue(const std::string& text, Json::Value* root, std::string* errors) {
  return ReadValue(Json::CharReaderBuilder(), text, root, errors);
}

}  // namespace boundedjson
