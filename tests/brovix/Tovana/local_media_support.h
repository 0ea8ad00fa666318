#pragma once
// What the local media page's tests share: a file dialog that hands over the
// paths the test gives it, and the page updates a browser was sent, as text.
#include <deque>
#include <string>
#include <vector>

#include "brovix/Tovana/FileChooser.h"
#include "cef/cef_values.h"

namespace localmediatest {

// Answers each dialog with the next path given (cancelled when none is left)
// at once, on the caller's thread, as the user would after it opened.
class PathChooser final : public tovana::IFileChooser {
 public:
  void ChooseFile(CefRefPtr<CefBrowser>, const std::string&, const tovana::FileFilter& filter,
                  std::function<void(std::vector<std::string>)> done) override {
    filters.push_back(filter);
    std::vector<std::string> chosen;
    if (!paths.empty()) {
      chosen.push_back(paths.front());
      paths.pop_front();
    }
    done(chosen);
  }
  std::deque<std::string> paths;
  std::vector<tovana::FileFilter> filters;  // one per dialog opened
};

// A page message as "channel: key value [more]": values in their JSON form
// (strings quoted, numbers as digits, doubles with two decimals).
inline std::string Describe(const CefRefPtr<CefProcessMessage>& message) {
  std::string text = message->GetName() + ":";
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  for (size_t i = 0; i < args->GetSize(); ++i) {
    text += " ";
    switch (args->GetType(i)) {
      case VTYPE_BOOL:
        text += args->GetBool(i) ? "true" : "false";
        break;
      case VTYPE_INT:
        text += std::to_string(args->GetInt(i));
        break;
      case VTYPE_DOUBLE: {
        char number[32];
        snprintf(number, sizeof number, "%.2f", args->GetDouble(i));
        text += number;
        break;
      }
      case VTYPE_STRING:
        text += i == 0 ? args->GetString(i) : "\"" + args->GetString(i) + "\"";
        break;
      default:
        text += "?";
    }
  }
  return text;
}

}  // namespace localmediatest
