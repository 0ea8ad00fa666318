// The notes page in the real program, driven through WebKit's WebDriver: the
// program is connected (by a click on the main page) to the fake receiver,
// whose web server shows a picture; the notes page takes snapshots of it,
// keeps notes beside them across a reload, deletes one, saves the set as a
// zip through the desktop's save dialog, asks to sign in while there is no
// token and, once back from the sign-in with one, uploads the set to a note
// service on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <json/reader.h>

#include "core/HttpCurl.h"
#include "program_fixture.h"
#include "silent_server.h"
#include "wait_for.h"

namespace programtest {
namespace {

using NotesPage = DrivenProgram;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST_F(NotesPage, SnapshotsWithNotesAreKeptExportedAndUploaded) {
  if (!InPrivateNetwork()) return;
  testsupport::TempDir dir;
  const std::string picture = dir.File("screen.jpg");
  const auto made = testsupport::RunProcess(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=teal:s=64x48", "-frames:v", "1", picture});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  Peer receiver, link, service;
  ASSERT_TRUE(receiver.Start({"python3", testsupport::PeersDir() + "/fake_receiver.py", "--port", "47150", "--announce",
                              "VEVEZURO:1:name=Room:VENDOR=Tovana:FAMILY=TOVANA:HOSTNAME=room:TYPE=tovana", "--picture",
                              picture}));
  ASSERT_TRUE(link.Start({"python3", testsupport::PeersDir() + "/legacy_receiver.py", "--port", "2425"}));
  // The cloud's note service and its sign-in page.
  const std::string routes = dir.File("routes.json");
  Write(routes, R"({"/api/upload/init": {"type": "application/json", "body": "{\"status\": true, \"job_id\": \"J1\"}"},
    "/api/upload/image": {"type": "application/json", "body": "{\"status\": true}"},
    "/api/upload/done": {"type": "application/json", "body": "{\"status\": true}"},
    "/oauth/tovana": {"type": "text/html", "body": "<!doctype html><title>Sign in</title>"}})");
  testsupport::PeerProcess web;
  ASSERT_TRUE(web.Start({"python3", testsupport::PeersDir() + "/route_peer.py", "--routes", routes}, "READY"));
  const std::string base = "http://127.0.0.1:" + web.ready_line().substr(6) + "/";

  const std::string settings = program_.config_home() + "/Tovana/Tovana_Tovana";
  Write(settings + "/setup.ini", "[Servers]\nNotes=" + base + "\nSignIn=" + base + "\n");
  // Where the save dialog starts.
  std::filesystem::create_directories(program_.home() + "/Desktop");

  ASSERT_TRUE(StartProgram());
  ASSERT_TRUE(driver_.Click("#deviceList > li[data-ssid='Room'] .device-connect")) << Log();
  EXPECT_NE(receiver.WaitFor("CONNECTED"), "");
  ASSERT_TRUE(Shows("document.querySelector('#deviceList > li.current[data-ssid=Room]')")) << Log();

  driver_.Execute("location.href = 'http://tests/ovnote.html';");
  ASSERT_TRUE(Shows("document.body.dataset.ready === 'true'")) << Log();
  ASSERT_TRUE(testsupport::WaitFor([&] { return driver_.VisibleText("#snapshot") == "Take a snapshot"; }));

  // Two snapshots, a note beside each.
  const char* notes[] = {"The plan for May", "Grüße an das Team"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(driver_.Click("#snapshot"));
    EXPECT_EQ(receiver.WaitFor("PICTURE"), "PICTURE \"http://tests\"");
    const std::string row = "#slides > li:nth-child(" + std::to_string(i + 1) + ")";
    ASSERT_TRUE(Shows("document.querySelectorAll('#slides > li').length === " + std::to_string(i + 1) +
                      " && document.querySelector('" + row + " img').naturalWidth === 64"))
        << Log();
    ASSERT_TRUE(driver_.Type(row + " textarea", notes[i]));
  }
  const std::string folder = settings + "/ovnote";
  ASSERT_TRUE(testsupport::WaitFor([&] {
    const std::string manifest = Read(folder + "/manifest.json");
    return manifest.find(notes[0]) != std::string::npos && manifest.find(notes[1]) != std::string::npos;
  })) << Read(folder + "/manifest.json");

  // The page comes again with both. The page before the reload shows them
  // too until it goes: it is marked, and only a page without the mark counts.
  driver_.Execute("document.body.dataset.beforeReload = 'true'; location.reload();");
  ASSERT_TRUE(
      Shows("document.body.dataset.beforeReload === undefined && document.body.dataset.ready === 'true' && "
            "document.querySelectorAll('#slides > li').length === 2"));
  const Json::Value shown = driver_.Execute(
      "return Array.prototype.map.call(document.querySelectorAll('#slides textarea'), function (t) { return t.value; "
      "});");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].asString(), notes[0]);
  EXPECT_EQ(shown[1].asString(), notes[1]);
  const std::string first = driver_.Execute("return document.querySelector('#slides > li').dataset.file;").asString();
  const std::string second =
      driver_.Execute("return document.querySelector('#slides > li:nth-child(2)').dataset.file;").asString();
  EXPECT_EQ(Read(folder + "/" + second), Read(picture));

  // The first goes.
  ASSERT_TRUE(driver_.Click("#slides > li:first-child .notes-delete"));
  ASSERT_TRUE(Shows("document.querySelectorAll('#slides > li').length === 1"));
  EXPECT_TRUE(testsupport::WaitFor([&] {
    return !std::filesystem::exists(folder + "/" + first) &&
           Read(folder + "/manifest.json").find(notes[0]) == std::string::npos;
  }));

  // Saved as a zip: the dialog's own name, accepted with Enter.
  ASSERT_TRUE(driver_.Click("#export"));
  ASSERT_TRUE(driver_.Click("#export-zip"));
  const auto accepted = testsupport::RunProcess({"xdotool", "search", "--sync", "--name", "Save OvNote", "windowfocus",
                                                 "--sync", "key", "--delay", "200", "Return"});
  ASSERT_EQ(accepted.exit_code, 0) << accepted.err;
  ASSERT_TRUE(Shows("document.getElementById('message-text').textContent === 'The notes were saved.'")) << Log();
  const std::string zip = program_.home() + "/Desktop/ovnote.zip";
  const auto listing = testsupport::RunProcess({"unzip", "-Z1", zip});
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  EXPECT_EQ(listing.out, "ovnote/\novnote/" + second + "\novnote/manifest.json\n");
  const std::string manifest = testsupport::RunProcess({"unzip", "-p", zip, "ovnote/manifest.json"}).out;
  EXPECT_NE(manifest.find(notes[1]), std::string::npos) << manifest;
  EXPECT_EQ(manifest.find(notes[0]), std::string::npos) << manifest;
  ASSERT_TRUE(driver_.Click("#message-ok"));

  // Not signed in: the page asks, and OK goes to the sign-in page.
  ASSERT_TRUE(driver_.Click("#export"));
  ASSERT_TRUE(driver_.Click("#export-cloud"));
  ASSERT_TRUE(
      Shows("document.getElementById('message-text').textContent === "
            "'Please sign in to your Tovana account first.'"));
  ASSERT_TRUE(driver_.Click("#message-ok"));
  ASSERT_TRUE(Shows("location.href === '" + base +
                    "oauth/tovana?redirectURL=http%3A%2F%2Ftests%2Fovnote.html%3Fupload%3Dtrue'"))
      << driver_.Execute("return location.href;").asString();

  // Signed in, the sign-in sends the browser back and the upload goes on.
  Write(settings + "/cloud_token", "ugc-7");
  std::filesystem::permissions(settings + "/cloud_token",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  driver_.Execute("location.href = 'http://tests/ovnote.html?upload=true';");
  ASSERT_TRUE(Shows("document.getElementById('message-text').textContent === 'The notes were uploaded.'")) << Log();
  // What the service saw, past the browser's own asks for an icon.
  std::string text;
  HttpCurl::HttpGet(&text, 10, false, base + "__requests");
  Json::Value seen;
  ASSERT_TRUE(Json::Reader().parse(text, seen)) << text;
  std::vector<std::string> requests;
  for (const Json::Value& target : seen)
    if (target.asString().rfind("/favicon", 0) != 0) requests.push_back(target.asString());
  EXPECT_EQ(requests,
            (std::vector<std::string>{"/oauth/tovana?redirectURL=http%3A%2F%2Ftests%2Fovnote.html%3Fupload%3Dtrue",
                                      "/api/upload/init", "/api/upload/image",
                                      "/api/upload/done?&type=ugc&token=ugc-7&job_id=J1"}));
}

// Without a receiver a snapshot asks for one; the service's refusals are
// shown as the page's own answers: a sign-in it asks for leads to the
// sign-in, any other is an upload failure with the service's reason.
TEST_F(NotesPage, NoReceiverAndRefusedUploadsAreShown) {
  if (!InPrivateNetwork()) return;
  testsupport::TempDir dir;
  const std::string routes = dir.File("routes.json");
  Write(routes, "{}");
  testsupport::PeerProcess web;
  ASSERT_TRUE(web.Start({"python3", testsupport::PeersDir() + "/route_peer.py", "--routes", routes}, "READY"));
  const std::string base = "http://127.0.0.1:" + web.ready_line().substr(6) + "/";
  const std::string settings = program_.config_home() + "/Tovana/Tovana_Tovana";
  Write(settings + "/setup.ini", "[Servers]\nNotes=" + base + "\nSignIn=" + base + "\n");
  Write(settings + "/cloud_token", "ugc-8");
  std::filesystem::permissions(settings + "/cloud_token",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ASSERT_TRUE(StartProgram());
  ASSERT_TRUE(WaitShown("#deviceList"));
  driver_.Execute("location.href = 'http://tests/ovnote.html';");
  ASSERT_TRUE(Shows("document.body.dataset.ready === 'true'")) << Log();
  const std::string message = "document.getElementById('message-text').textContent";
  ASSERT_TRUE(driver_.Click("#snapshot"));
  ASSERT_TRUE(Shows(message + " === 'Connect to a receiver first.'"));
  ASSERT_TRUE(driver_.Click("#message-ok"));
  EXPECT_EQ(driver_.Execute("return document.querySelectorAll('#slides > li').length;").asInt(), 0);

  const struct {
    std::string init, shows;
  } cases[] = {
      {R"({\"status\": false, \"message\": \"quota\"})", "The upload failed: quota"},
      {"not json", "The upload failed: Unknown error"},
      {R"({\"status\": false, \"message\": \"No-Login\"})", "No-Login"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init);
    Write(routes, R"({"/api/upload/init": {"type": "application/json", "body": ")" + c.init + R"("}})");
    ASSERT_TRUE(driver_.Click("#export"));
    ASSERT_TRUE(driver_.Click("#export-cloud"));
    ASSERT_TRUE(Shows(message + " === '" + c.shows + "'")) << driver_.Execute("return " + message + ";").asString();
    ASSERT_TRUE(driver_.Click("#message-ok"));
  }
  // The last one asked to sign in: OK went there.
  ASSERT_TRUE(Shows("location.href.indexOf('" + base + "oauth/tovana?redirectURL=') === 0"))
      << driver_.Execute("return location.href;").asString();
}

// An upload to a note service that never answers holds neither the window
// nor the program's end: while the service holds the upload the page still
// runs scripts, and asked to end (as at logout) the program ends cleanly,
// well before the upload's own limits would have ended it.
TEST_F(NotesPage, TheProgramEndsWhileASilentServiceHoldsAnUpload) {
  if (!InPrivateNetwork()) return;
  testsupport::SilentServer service;
  const std::string settings = program_.config_home() + "/Tovana/Tovana_Tovana";
  Write(settings + "/setup.ini", "[Servers]\nNotes=" + service.Url("/") + "\n");
  Write(settings + "/cloud_token", "ugc-8");
  std::filesystem::permissions(settings + "/cloud_token",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ASSERT_TRUE(StartProgramAttached(testsupport::ProgramInNetns::Options()));
  ASSERT_TRUE(WaitShown("#deviceList"));
  driver_.Execute("location.href = 'http://tests/ovnote.html';");
  ASSERT_TRUE(Shows("document.body.dataset.ready === 'true'")) << Log();
  ASSERT_TRUE(driver_.Click("#export"));
  ASSERT_TRUE(driver_.Click("#export-cloud"));
  std::string asked;
  ASSERT_TRUE(service.TakeRequest(&asked)) << "the upload never reached the service\n" << Log();
  EXPECT_EQ(asked, "POST /api/upload/init HTTP/1.1");
  EXPECT_EQ(driver_.Execute("return 6 * 7;").asInt(), 42);
  EXPECT_TRUE(service.HeldByThePeer(0)) << "the window was held until the upload ended\n" << Log();
  EXPECT_EQ(program_.Stop(std::chrono::seconds(HttpCurl::kStallSeconds / 2)), 0)
      << "the program's end waited for the service\n"
      << Log();
}

}  // namespace
}  // namespace programtest
