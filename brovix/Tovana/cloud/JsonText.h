#pragma once
// JSON texts as property trees, as the page handlers read and write them:
// compact, every value a string.
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>
#include <string>

#include "core/BoundedJson.h"

namespace tovana {

// False (the tree untouched or partly filled) when the text is not JSON or is
// nested too deep.
inline bool ParseJsonText(const std::string& text, boost::property_tree::ptree* tree) {
  return boundedjson::TryReadTree(text, tree) == boundedjson::Fault::kNone;
}

// The tree as compact JSON, without the writer's line end.
inline std::string JsonText(const boost::property_tree::ptree& tree) {
  std::ostringstream text;
  boost::property_tree::write_json(text, tree, false);
  std::string json = text.str();
  if (!json.empty() && json.back() == '\n') json.pop_back();
  return json;
}

}  // namespace tovana
