#include "brovix/Tovana/UpdateCheck.h"

#include <gtk/gtk.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <mutex>
#include <sstream>
#include <thread>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/UrlProvider.h"
#include "core/HttpCurl.h"
#include "core/Logger.h"
#include "core/Sysinfo.h"

namespace tovana {
namespace {

constexpr int kFetchSeconds = 30;

std::mutex check_lock;
std::thread check_thread;  // under check_lock

bool IsWebUrl(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

std::vector<unsigned long> VersionParts(const std::string& version) {
  std::vector<unsigned long> parts;
  std::istringstream in(version);
  for (std::string part; std::getline(in, part, '.');) {
    try {
      parts.push_back(std::stoul(part));
    } catch (const std::exception&) {
      parts.push_back(0);
    }
  }
  return parts;
}

gboolean ShowRelease(gpointer data) {
  std::unique_ptr<AppcastRelease> release(static_cast<AppcastRelease*>(data));
  GtkWidget* parent = GetMainWindowHandle();
  GtkWidget* dialog =
      gtk_message_dialog_new(parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                             GTK_BUTTONS_CLOSE, "A new version of Tovana is available");
  gtk_window_set_title(GTK_WINDOW(dialog), "Update");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "Version %s (%s). You have %s.",
                                           release->version.c_str(), release->title.c_str(),
                                           SysInfo::GetFileVersion().c_str());
  if (!release->notes_url.empty()) {
    // The link button opens the notes with the desktop's URL opener.
    GtkWidget* link = gtk_link_button_new_with_label(release->notes_url.c_str(), "Release notes");
    gtk_widget_set_name(link, "release-notes");
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), link, FALSE, FALSE, 0);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
  return G_SOURCE_REMOVE;
}

void Check(std::string url) {
  AppcastRelease release;
  if (!FetchNewerRelease(url, SysInfo::GetFileVersion(), &release)) return;
  LOG_INFO("update check: version " << release.version << " is available");
  g_main_context_invoke(nullptr, ShowRelease, new AppcastRelease(release));
}

}  // namespace

bool IsNewerVersion(const std::string& a, const std::string& b) {
  std::vector<unsigned long> x = VersionParts(a), y = VersionParts(b);
  x.resize(std::max(x.size(), y.size()));
  y.resize(x.size());
  return x > y;
}

bool NewestRelease(const std::string& appcast, AppcastRelease* release) {
  namespace pt = boost::property_tree;
  pt::ptree tree;
  try {
    std::istringstream in(appcast);
    pt::read_xml(in, tree, pt::xml_parser::no_comments);
  } catch (const pt::ptree_error&) {
    return false;
  }
  const boost::optional<pt::ptree&> channel = tree.get_child_optional("rss.channel");
  if (!channel) return false;
  bool found = false;
  for (const auto& [name, item] : *channel) {
    if (name != "item") continue;
    AppcastRelease candidate;
    candidate.title = item.get("title", "");
    candidate.version = item.get("sparkle:version", item.get("enclosure.<xmlattr>.sparkle:version", ""));
    candidate.notes_url = item.get("sparkle:releaseNotesLink", item.get("link", ""));
    if (!IsWebUrl(candidate.notes_url)) candidate.notes_url.clear();
    if (candidate.version.empty()) continue;
    if (!found || IsNewerVersion(candidate.version, release->version)) *release = candidate;
    found = true;
  }
  return found;
}

bool FetchNewerRelease(const std::string& url, const std::string& current, AppcastRelease* release) {
  std::string appcast;
  const int code = IsWebUrl(url) ? HttpCurl::HttpGet(&appcast, kFetchSeconds, true, url) : -1;
  if (code != 0 || !NewestRelease(appcast, release)) {
    LOG_INFO("update check: no appcast (" << code << ")");
    return false;
  }
  return IsNewerVersion(release->version, current);
}

void StartUpdateCheck(GtkWidget*) {
  const std::string url = GetServerUrl<UpdateUrl>();
  std::lock_guard<std::mutex> lock(check_lock);
  if (check_thread.joinable()) return;
  check_thread = std::thread(Check, url);
}

void StopUpdateCheck() {
  std::thread check;
  {
    std::lock_guard<std::mutex> lock(check_lock);
    check.swap(check_thread);
  }
  if (check.joinable()) check.join();
}

}  // namespace tovana
