// The notes page's requests: the note folder, the zip export (checked with
// unzip) and the upload to the cloud's note service on loopback over HTTPS
// with the test's own CA. The test's thread is the UI thread, on which the
// handler is asked and answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "brovix/Tovana/cloud/CloudToken.h"
#include "brovix/Tovana/pages/OvNoteHandler.h"
#include "cef/cef_task.h"
#include "core/HttpCurl.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "fake_browser.h"
#include "gtk_test_util.h"
#include "platform/atomic_file.h"
#include "route_peer.h"
#include "silent_server.h"
#include "wait_for.h"

namespace {

using client::ovnote::Handler;
using hosttest::RoutePeer;

// The answers of a query; one given off the UI thread is marked.
class Answers : public CefMessageRouterBrowserSide::Callback {
 public:
  void Success(const std::string& response) override { Add("ok " + response); }
  void Failure(int code, const std::string& message) override { Add("fail " + std::to_string(code) + " " + message); }
  std::vector<std::string> got;  // on the UI thread

 private:
  void Add(const std::string& text) { got.push_back(CefCurrentlyOn(TID_UI) ? text : "off the UI thread: " + text); }
};

// Answers the save dialog with the path the test sets ("" cancels).
class SaveChooser : public tovana::IFileChooser {
 public:
  void ChooseFile(CefRefPtr<CefBrowser>, const std::string&, const tovana::FileFilter&,
                  std::function<void(std::vector<std::string>)> done) override {
    done({});
  }
  void ChooseSaveFile(CefRefPtr<CefBrowser>, const std::string&, const std::string&, const tovana::FileFilter&,
                      std::function<void(std::vector<std::string>)> done) override {
    done(path.empty() ? std::vector<std::string>{} : std::vector<std::string>{path});
  }
  std::string path;
};

std::string Read(const std::string& path) {
  std::string bytes;
  return platform::ReadWholeFile(path, &bytes) ? bytes : "<missing>";
}

class Notes : public ::testing::Test {
 protected:
  void SetUp() override {
    cef_internal::StartTaskThreads();
    chooser_ = std::make_shared<SaveChooser>();
    handler_ = std::make_unique<Handler>(chooser_);
    tovana::SaveCloudToken("");
    Ask(R"({"id": "clear-all"})");
  }
  void TearDown() override {
    handler_.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    cef_internal::StopTaskThreads();
    tovana::SaveCloudToken("");
  }
  // Asks from the notes page; false when the query was not taken.
  bool Query(const std::string& request, CefRefPtr<Answers>* answers,
             const std::string& page = "http://tests/ovnote.html") {
    CefRefPtr<tovanatest::FakeFrame> frame = new tovanatest::FakeFrame(page, true);
    *answers = new Answers();
    return handler_->OnQuery(browser_.get(), frame.get(), 1, request, true, answers->get());
  }
  // The answers one query got as it was asked; "<declined>" when not taken.
  std::vector<std::string> Ask(const std::string& request, const std::string& page = "http://tests/ovnote.html") {
    CefRefPtr<Answers> answers;
    if (!Query(request, &answers, page)) return {"<declined>"};
    return answers->got;
  }
  // The answer of a query that is answered later (an upload).
  std::vector<std::string> AskLater(const std::string& request) {
    CefRefPtr<Answers> answers;
    if (!Query(request, &answers)) return {"<declined>"};
    if (!testsupport::RunMainContextUntil([&] { return !answers->got.empty(); })) return {"<no answer>"};
    return answers->got;
  }
  std::string Note(const std::string& name) { return Read(handler_->folder() + "/" + name); }

  std::shared_ptr<SaveChooser> chooser_;
  std::unique_ptr<Handler> handler_;
  CefRefPtr<tovanatest::FakeBrowser> browser_ = new tovanatest::FakeBrowser("http://tests/ovnote.html");
  testsupport::TempDir out_;
};

const std::vector<std::string> kOk = {"ok "};

TEST_F(Notes, SavesListsAndDeletesPictures) {
  const std::string jpeg = "\xff\xd8\xff\xe0 picture one";
  const std::string second = "second picture";
  EXPECT_EQ(Ask(R"({"id": "save-img", "image-filename": "1700000000000.jpg", "image": ")" +
                Base64Encode({jpeg.begin(), jpeg.end()}) + "\"}"),
            kOk);
  EXPECT_EQ(Note("1700000000000.jpg"), jpeg);
  EXPECT_EQ(Ask(R"({"id": "save-img", "image-filename": "1700000000000.jpg", "image": ")" +
                Base64Encode({second.begin(), second.end()}) + "\"}"),
            kOk);
  EXPECT_EQ(Note("1700000000000.jpg"), second);  // the second picture stays

  const std::string note = u8"{\"slides\":[{\"note\":\"Grüße – 日本\"}]}";
  EXPECT_EQ(Ask("{\"id\": \"save-json\", \"json\": " + JsStringLiteral(note) + "}"), kOk);
  EXPECT_EQ(Note("manifest.json"), note);  // UTF-8, no byte-order mark

  EXPECT_EQ(Ask(R"({"id": "delete-img", "image-filename": "1700000000000.jpg"})"), kOk);
  EXPECT_EQ(Note("1700000000000.jpg"), "<missing>");
  EXPECT_EQ(Ask(R"({"id": "delete-img", "image-filename": "never.jpg"})"), kOk);

  EXPECT_EQ(Ask(R"({"id": "clear-all"})"), kOk);
  EXPECT_EQ(Note("manifest.json"), "<missing>");
  struct stat st;
  EXPECT_EQ(stat(handler_->folder().c_str(), &st), 0);
}

TEST_F(Notes, NamesOutsideTheFolderBadPicturesAndOtherPagesAreRefused) {
  testsupport::WriteFile(out_.File("x"), "keep");
  const std::string escape = "../" + std::string(out_.path()).substr(std::string(out_.path()).rfind('/') + 1) + "/x";
  const struct {
    std::string request, page;
    std::vector<std::string> answer;
  } cases[] = {
      {R"({"id": "save-img", "image-filename": "../x", "image": "QUJD"})", "", {"fail -3 Bad file name"}},
      {R"({"id": "save-img", "image-filename": "a/b.jpg", "image": "QUJD"})", "", {"fail -3 Bad file name"}},
      {R"({"id": "delete-img", "image-filename": ")" + escape + "\"}", "", {"fail -3 Bad file name"}},
      {R"({"id": "delete-img", "image-filename": ".."})", "", {"fail -3 Bad file name"}},
      {R"({"id": "save-img", "image-filename": "a.jpg", "image": "not base64!"})", "", {"fail -3 Bad picture"}},
      {R"({"id": "save-img", "image-filename": "a.jpg"})", "", {"fail -3 Bad picture"}},
      {R"({"id": "clear-all"})", "http://tests/main.html", {"<declined>"}},
      {R"({"id": "get-info"})", "https://127.0.0.1/ovnote.html", {"<declined>"}},
      {R"({"id": "made-up"})", "", {"<declined>"}},
      {R"({"name": "clear-all"})", "", {"<declined>"}},
      {R"(["clear-all"])", "", {"<declined>"}},
      // Nested past jsoncpp's own limit, and a hundred thousand deep.
      {R"({"id": "clear-all", "x": )" + std::string(1001, '[') + std::string(1001, ']') + "}", "", {"<declined>"}},
      {std::string(100000, '['), "", {"<declined>"}},
      {R"({"id": "load"})", "", {}},  // taken, never answered
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ask(c.request, c.page.empty() ? "http://tests/ovnote.html" : c.page), c.answer)
        << c.request.substr(0, 80);
  EXPECT_EQ(Read(out_.File("x")), "keep");
  EXPECT_EQ(Note("a.jpg"), "<missing>");
}

TEST_F(Notes, GetInfoGivesTheStoredTokenToTheNotesPage) {
  Preferences::GetInstance()->SetUtf8(false, L"Servers.Notes", "https://keep.example/");
  EXPECT_EQ(
      Ask(R"({"id": "get-info"})"),
      std::vector<std::string>{R"(ok {"hostname":"","ip":"","meeting-url":"https://keep.example/","ugctoken":""})"});
  tovana::SaveCloudToken("ugc-9");
  EXPECT_EQ(Ask(R"({"id": "get-info"})", "http://tests/ovnote/sub.html"),
            std::vector<std::string>{
                R"(ok {"hostname":"","ip":"","meeting-url":"https://keep.example/","ugctoken":"ugc-9"})"});
}

TEST_F(Notes, ExportWritesTheNoteSetIntoAZip) {
  if (!testsupport::HaveProgram("unzip")) GTEST_SKIP() << "unzip is needed";
  Ask(R"({"id": "save-img", "image-filename": "1.jpg", "image": "AAEC/w=="})");
  Ask(R"({"id": "save-json", "json": "{\"slides\":[]}"})");
  chooser_->path = out_.File("my notes.zip");
  testsupport::WriteFile(chooser_->path, "an older archive");
  EXPECT_EQ(Ask(R"({"id": "export-local"})"), std::vector<std::string>{"ok success"});
  const testsupport::ProcessResult listing = testsupport::RunProcess({"unzip", "-Z1", chooser_->path});
  ASSERT_EQ(listing.exit_code, 0) << listing.err;
  EXPECT_EQ(listing.out, "ovnote/\novnote/1.jpg\novnote/manifest.json\n");
  EXPECT_EQ(testsupport::RunProcess({"unzip", "-p", chooser_->path, "ovnote/1.jpg"}).out,
            std::string("\x00\x01\x02\xff", 4));
  EXPECT_EQ(testsupport::RunProcess({"unzip", "-p", chooser_->path, "ovnote/manifest.json"}).out, "{\"slides\":[]}");

  // A cancelled dialog is answered, and so is a place that cannot be written.
  chooser_->path.clear();
  EXPECT_EQ(Ask(R"({"id": "export-local"})"), std::vector<std::string>{"fail -1 Export cancelled"});
  chooser_->path = out_.File("no such folder/n.zip");
  EXPECT_EQ(Ask(R"({"id": "export-local"})"), std::vector<std::string>{"fail -1 The archive could not be written"});
  chooser_->path = out_.path();
  EXPECT_EQ(Ask(R"({"id": "export-local"})"), std::vector<std::string>{"fail -1 Not a file"});
}

class NotesUpload : public Notes {
 protected:
  void SetUp() override {
    Notes::SetUp();
    std::string error;
    ASSERT_TRUE(ca_.Make(&error)) << error;
    ASSERT_TRUE(keep_.Start(&ca_));
    Preferences::GetInstance()->SetUtf8(false, L"Tovana.Mode", "0");
    Preferences::GetInstance()->SetUtf8(false, L"Servers.Notes", keep_.Url("/"));
    Preferences::GetInstance()->SetUtf8(false, kServerCaFileSetting, ca_.ca_file());
  }
  void Routes(const std::string& init, const std::string& done) {
    keep_.SetRoutes(R"({"/api/upload/init": {"type": "application/json", "body": )" + RoutePeer::Quote(init) +
                    R"(}, "/api/upload/image": {"type": "application/json", "body": "{\"status\": true}"},
                        "/api/upload/done": {"type": "application/json", "body": )" +
                    RoutePeer::Quote(done) + "}}");
  }
  hosttest::ThrowawayCa ca_;
  RoutePeer keep_;
};

// An upload to a note service that never answers runs off the UI thread: the
// page's query is pending while the UI thread runs other tasks, and the
// handler's end (its window closes) ends the upload while the service still
// holds it, answering nobody; the upload's limit ends one with an answer,
// also when it has passed before a request.
TEST_F(Notes, AnUploadWaitsOffTheUiThreadAndEndsWithTheHandlerOrItsLimit) {
  testsupport::SilentServer silent;
  Preferences::GetInstance()->SetUtf8(false, L"Tovana.Mode", "0");
  Preferences::GetInstance()->SetUtf8(false, L"Servers.Notes", silent.Url("/"));
  tovana::SaveCloudToken("ugc 6");
  const std::string upload = R"({"id": "exportToOvKeep", "data": {"title": "t", "slides": []}})";

  CefRefPtr<Answers> answers;
  ASSERT_TRUE(Query(upload, &answers));
  std::string asked;
  ASSERT_TRUE(silent.TakeRequest(&asked)) << "the upload never reached the service";
  EXPECT_EQ(asked, "POST /api/upload/init HTTP/1.1");
  bool ran = false;
  CefPostTask(TID_UI, CefCreateClosureTask([&ran] { ran = true; }));
  EXPECT_TRUE(testsupport::RunMainContextUntil([&] { return ran; })) << "the UI thread waits";
  EXPECT_EQ(answers->got, std::vector<std::string>{}) << "answered while the service holds the upload";
  std::atomic<bool> gone{false};
  std::thread ending([&] {
    handler_.reset();
    gone = true;
  });
  // Well within the upload's own limits: only the handler's end ends it this soon.
  EXPECT_TRUE(testsupport::WaitFor([&] { return gone.load(); }, std::chrono::seconds(HttpCurl::kStallSeconds / 2)))
      << "the handler's end waited for the service";
  ending.join();
  EXPECT_TRUE(silent.AllClosedByThePeer()) << "the upload was not ended by the program";
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(answers->got, std::vector<std::string>{});

  // Well below the end of a stalled transfer.
  handler_ = std::make_unique<Handler>(chooser_, std::chrono::seconds(3));
  EXPECT_EQ(AskLater(upload), std::vector<std::string>{"fail 2 The upload took too long"});
  EXPECT_TRUE(silent.AllClosedByThePeer()) << "the upload was not ended by the program";

  // A limit that has passed when a request would go: the request does not go
  // (to the transfer a time-out of 0 is none at all), and the upload is answered.
  testsupport::SilentServer late;
  Preferences::GetInstance()->SetUtf8(false, L"Servers.Notes", late.Url("/"));
  handler_ = std::make_unique<Handler>(chooser_, std::chrono::milliseconds(0));
  EXPECT_EQ(AskLater(upload), std::vector<std::string>{"fail 2 The upload took too long"});
  EXPECT_FALSE(late.TakeWaitingRequest()) << "a request went out past the limit";
}

TEST_F(NotesUpload, SendsTheManifestEveryPictureAndTheClose) {
  Ask(R"({"id": "save-img", "image-filename": "1.jpg", "image": "AAEC"})");
  Ask(R"({"id": "save-img", "image-filename": "3.jpg", "image": "AAEC"})");
  const std::string upload =
      R"({"id": "exportToOvKeep", "data": {"title": "t", "slides": [{"image-filename": "1.jpg"}, {"image-filename": "2.jpg"}, {"image-filename": "3.jpg"}]}})";

  EXPECT_EQ(AskLater(upload), std::vector<std::string>{"fail 1 Please login Tovana account first"});
  EXPECT_EQ(keep_.Requests(), std::vector<std::string>{});

  tovana::SaveCloudToken("ugc 5");
  Routes(R"({"status": true, "job_id": "J1"})", R"({"status": true})");
  EXPECT_EQ(AskLater(upload), kOk);
  // The missing second picture is left out; the job still closes.
  EXPECT_EQ(keep_.Requests(), (std::vector<std::string>{"/api/upload/init", "/api/upload/image", "/api/upload/image",
                                                        "/api/upload/done?&type=ugc&token=ugc+5&job_id=J1"}));

  const struct {
    std::string init, done;
    std::string answer;
  } cases[] = {
      {R"({"status": false, "message": "NO-LOGIN"})", "", "fail 1 NO-LOGIN"},
      {R"({"status": false, "message": "quota"})", "", "fail 2 quota"},
      {R"({"status": "true"})", "", "fail 2 Unknown error"},
      {"not json", "", "fail 2 Unknown error"},
      {std::string(100000, '['), "", "fail 2 Unknown error"},
      {R"({"status": true})", "{\"status\": " + std::string(100000, '{'), "fail 2 Unknown error"},
      {R"({"status": true})", R"({"status": false, "message": 5})", "fail 2 "},
      {R"({"status": true})", R"({"status": false})", "fail 2 Unknown error"},
  };
  for (const auto& c : cases) {
    Routes(c.init, c.done);
    EXPECT_EQ(AskLater(upload), std::vector<std::string>{c.answer})
        << c.init.substr(0, 80) << " / " << c.done.substr(0, 80);
  }
}

}  // namespace
