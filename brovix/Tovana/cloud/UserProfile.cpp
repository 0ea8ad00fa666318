/*
 * Fetches the signed-in user's cloud profile with the stored token and copies it into the
 * settings. The reply is read with the bounded JSON reader. From its "data" object, four plain
 * text fields are copied into their settings. The "social" subtree is saved as one line of compact
 * JSON. Each copied field is also added to a single trace line. Nothing is stored when there is no
 * token, when the request is cancelled, or when the reply is not JSON; a reply without "data" only
 * logs the bare trace prefix.
 */
#include "brovix/Tovana/cloud/UserProfile.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <sstream>

#include "brovix/Tovana/UrlProvider.h"
#include "brovix/Tovana/cloud/CloudToken.h"
#include "core/BoundedJson.h"
#include "core/HttpCurl.h"
#include "core/Logger.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"

namespace tovana {
void GetTovanaUserProfile(HttpCancel* cancel) {
  Preferences* settings = Preferences::GetInstance();
  const std::string token = LoadCloudToken();
  if (token.empty()) return;

  std::string reply;
  HttpCurl::HttpGet(&reply, 0, false, GetServerUrl<UGCAPIUrl>() + "profile?token=" + token, ServerTls(), cancel);
  // A cancelled request leaves the settings as they were, whatever text the reply holds.
  if (cancel && cancel->cancelled()) return;

  boost::property_tree::ptree profile;
  try {
    boundedjson::ReadTree(reply, &profile);
  } catch (...) {
    LOG_WARN("Parse SSO user profile failed");
    return;
  }
  static const struct {
    const char* field;
    const wchar_t* setting;
    const char* label;
  } kFields[] = {
      {"username", L"Profile.Username", "\r\nUsername:"},
      {"last_update", L"Profile.Update", "\r\nlast_update:"},
      {"last_social", L"Profile.Social", "\r\nlast_social:"},
      {"last_image", L"Profile.Image", "\r\nlast_image:"},
  };
  std::string trace = "[SSO_Profile]";
  if (const auto data = profile.get_child_optional("data")) {
    for (const auto& entry : kFields) {
      const auto found = data->find(entry.field);
      // A field that is an object or array is skipped, so only leaf text such as "username": "ann"
      // reaches the settings.
      if (found == data->not_found() || !found->second.empty()) continue;  // absent, or not a value
      const std::string& value = found->second.data();
      settings->SetUtf8(true, entry.setting, value);
      trace += entry.label + value;
    }
    if (const auto social = data->get_child_optional("social")) {
      try {
        std::ostringstream text;
        // The false argument writes compact JSON, but write_json still ends the text with a
        // newline, which the next step strips.
        boost::property_tree::write_json(text, *social, false);
        std::string json = text.str();
        if (!json.empty() && json.back() == '\n') json.pop_back();
        settings->SetUtf8(true, L"Profile.SocialData", json);
      } catch (...) {
        LOG_WARN("social data is not a JSON object");  // a bare value has no JSON text of its own here
      }
    }
  }
  LOG_TRACE(trace);
}

}  // namespace tovana
