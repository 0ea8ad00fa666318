/*
 * Runs the update check. CheckAppcast fetches the RSS appcast, NewestRelease picks the item with
 * the highest dotted version, and IsNewerVersion compares that version with the program's own.
 * StartUpdateCheck runs Check on a single background thread whose state lives in the globals under
 * check_lock. Check clears check_running and, when the report level asks for it, passes the
 * Outcome to the GTK main loop through g_idle_add, where ShowOutcome builds and shows the dialog.
 * StopUpdateCheck cancels the fetch and joins the thread; the next start joins a finished thread
 * before spawning another.
 */
#include "brovix/Tovana/UpdateCheck.h"

#include <gtk/gtk.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <memory>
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

// The four globals below change together under this lock. check_thread is joined only after it has
// been swapped out, or once check_running is false.
std::mutex check_lock;
std::thread check_thread;                              // under check_lock
bool check_running = false;                            // under check_lock
UpdateReport check_report = UpdateReport::kNewerOnly;  // under check_lock
std::shared_ptr<HttpCancel> check_cancel;              // under check_lock: the newest check's

bool IsWebUrl(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// Splits on '.', and a part stoul cannot read becomes 0: "2.x.5" gives {2,0,5}, "1..2" gives
// {1,0,2}, and "3rc1" gives 3 because stoul reads the leading digits. An empty text gives no
// parts.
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

struct Outcome {
  UpdateOutcome outcome;
  AppcastRelease release;
};

// The parent is null once the main window is gone, and the dialog then has none. The switch covers
// all three outcomes, so dialog is always set before it is titled.
GtkWidget* OutcomeDialog(const Outcome& found) {
  GtkWidget* parent = GetMainWindowHandle();
  GtkWindow* over = parent ? GTK_WINDOW(parent) : nullptr;
  const std::string current = SysInfo::GetFileVersion();
  GtkWidget* dialog = nullptr;
  switch (found.outcome) {
    case UpdateOutcome::kNewer:
      dialog = gtk_message_dialog_new(over, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE,
                                      "A new version of Tovana is available");
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "Version %s (%s). You have %s.",
                                               found.release.version.c_str(), found.release.title.c_str(),
                                               current.c_str());
      break;
    case UpdateOutcome::kUpToDate:
      dialog = gtk_message_dialog_new(over, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE,
                                      "Tovana is up to date");
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "You have %s, the newest version available.",
                                               current.c_str());
      break;
    case UpdateOutcome::kFailed:
      dialog = gtk_message_dialog_new(over, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING, GTK_BUTTONS_CLOSE,
                                      "The update check failed");
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
                                               "The list of releases could not be read. Try again later.");
      break;
  }
  gtk_window_set_title(GTK_WINDOW(dialog), "Update");
  return dialog;
}

gboolean ShowOutcome(gpointer data) {
  // Takes back ownership of the Outcome that Check released, so it is freed after this one run.
  // G_SOURCE_REMOVE keeps the idle source from repeating.
  std::unique_ptr<Outcome> found(static_cast<Outcome*>(data));
  GtkWidget* dialog = OutcomeDialog(*found);
  if (found->outcome == UpdateOutcome::kNewer && !found->release.notes_url.empty()) {
    // The link button opens the notes with the desktop's URL opener.
    GtkWidget* link = gtk_link_button_new_with_label(found->release.notes_url.c_str(), "Release notes");
    gtk_widget_set_name(link, "release-notes");
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), link, FALSE, FALSE, 0);
  }
  // Any response, including Close or the window's close, destroys the dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show_all(dialog);
  return G_SOURCE_REMOVE;
}

void Check(std::string url, std::shared_ptr<HttpCancel> cancel) {
  auto found = std::make_unique<Outcome>();
  // The cancel token lets StopUpdateCheck end the fetch early. In both successful outcomes the
  // release holds the newest version the feed lists.
  found->outcome = CheckAppcast(url, SysInfo::GetFileVersion(), &found->release, cancel.get());
  if (found->outcome == UpdateOutcome::kNewer)
    LOG_INFO("update check: version " << found->release.version << " is available");
  else if (found->outcome == UpdateOutcome::kUpToDate)
    LOG_INFO("update check: version " << found->release.version << " is the newest");
  UpdateReport report;
  {
    // The flag is cleared before the dialog is queued. A StartUpdateCheck arriving after this
    // point starts a new thread, joining this one first, instead of widening a report level that
    // was already read here.
    std::lock_guard<std::mutex> lock(check_lock);
    report = check_report;
    check_running = false;
  }
  // A fetch the program's end cut short is no failure to tell of.
  if (found->outcome == UpdateOutcome::kFailed && cancel->cancelled()) return;
  // For example, the start-up check (kNewerOnly) that finds kUpToDate or kFailed only logs and
  // shows nothing.
  if (found->outcome != UpdateOutcome::kNewer && report == UpdateReport::kNewerOnly) return;
  // GTK belongs to the main thread: the idle source runs there, whichever
  // thread holds the main context now.
  g_idle_add(ShowOutcome, found.release());
}

}  // namespace

// The shorter list is padded with zeros and the vectors are compared lexicographically: "1.10"
// against "1.9" is {1,10} > {1,9}, while "1.0" against "1" is {1,0} against {1,0}, which is not
// newer.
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
    // XML comments are dropped. Any parse error makes the feed count as unreadable.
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
    // The item's own sparkle:version wins, else the enclosure's attribute. An item with neither is
    // skipped below.
    candidate.version = item.get("sparkle:version", item.get("enclosure.<xmlattr>.sparkle:version", ""));
    candidate.notes_url = item.get("sparkle:releaseNotesLink", item.get("link", ""));
    // A notes link that is not http or https is emptied, so ShowOutcome adds no link button.
    if (!IsWebUrl(candidate.notes_url)) candidate.notes_url.clear();
    if (candidate.version.empty()) continue;
    // The first usable item is taken as it is; later items replace it only when strictly higher,
    // so among equal versions the first one listed stays.
    if (!found || IsNewerVersion(candidate.version, release->version)) *release = candidate;
    found = true;
  }
  return found;
}

UpdateOutcome CheckAppcast(const std::string& url, const std::string& current, AppcastRelease* release,
                           HttpCancel* cancel) {
  std::string appcast;
  // A URL that is not http or https, including an empty setting, gives -1 without fetching. Only a
  // code of 0 counts as success, and the fetch is limited to kFetchSeconds.
  const int code = IsWebUrl(url) ? HttpCurl::HttpGet(&appcast, kFetchSeconds, true, url, HttpTls(), cancel) : -1;
  if (code != 0 || !NewestRelease(appcast, release)) {
    LOG_INFO("update check: no appcast (" << code << ")");
    return UpdateOutcome::kFailed;
  }
  return IsNewerVersion(release->version, current) ? UpdateOutcome::kNewer : UpdateOutcome::kUpToDate;
}

bool FetchNewerRelease(const std::string& url, const std::string& current, AppcastRelease* release) {
  return CheckAppcast(url, current, release) == UpdateOutcome::kNewer;
}

void StartUpdateCheck(GtkWidget*, UpdateReport report) {
  const std::string url = GetServerUrl<UpdateUrl>();
  std::lock_guard<std::mutex> lock(check_lock);
  // While a check runs, a user request widens it to show every outcome. A kNewerOnly request never
  // narrows it.
  if (check_running) {
    if (report == UpdateReport::kEveryOutcome) check_report = report;
    return;
  }
  // An earlier check has ended (it cleared the flag as its last step under
  // the lock), so its thread is joined at once.
  if (check_thread.joinable()) check_thread.join();
  check_running = true;
  check_report = report;
  // Each check gets a fresh token. The thread shares ownership of it, so it outlives the swap in
  // StopUpdateCheck.
  check_cancel = std::make_shared<HttpCancel>();
  check_thread = std::thread(Check, url, check_cancel);
}

void StopUpdateCheck() {
  std::thread check;
  std::shared_ptr<HttpCancel> cancel;
  {
    std::lock_guard<std::mutex> lock(check_lock);
    // Taken out under the lock, then cancelled and joined outside it. Check takes check_lock
    // before it ends, so joining while holding the lock would deadlock.
    check.swap(check_thread);
    cancel.swap(check_cancel);
  }
  // The fetch ends at once, even while the feed's host name is still being
  // looked up, so the join does not wait for the server or the resolver.
  if (cancel) cancel->Cancel();
  if (check.joinable()) check.join();
}

}  // namespace tovana
