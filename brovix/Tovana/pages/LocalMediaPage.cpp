// The local media page's delegate: messages named "localmedia". It keeps the
// play list, drives playback through the session hub, hears the receiver's
// player (IMediaStreamingListener) and, through its embedded listener, the
// volume reports and session errors; the page hears back on the channels
// "localmedia.updateui" and "localmedia.error".
//
// Page handlers run on the UI thread; playback events arrive on the
// session's threads and volume reports on the control engine's. The state
// they share is atomic, the texts are under one lock, the list has its own.
#include "brovix/Tovana/pages/LocalMediaPage.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/pages/PageDelegates.h"
#include "brovix/Tovana/pages/PlayList.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/SharedConstants.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "receiver/RemoteControlListeners.h"
#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"

namespace localmedia {

namespace {

using boost::property_tree::ptree;

enum PlayState : int { kStopped = 0, kPlaying = 1, kPaused = 2 };
constexpr int kVideo = 1;

// Shared by the page's code, one each per process.
std::atomic<int> g_mediaKind{0};
std::atomic<int> g_selectedItem{-1};
std::mutex g_pathLock;
std::wstring g_lastMediaPath;  // under g_pathLock

// Written when a file is added and each time playback starts; the page's code reads only whether
// it is empty, in OnPlay, to decide whether a stopped player has anything to start.
void SetLastMediaPath(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(g_pathLock);
  g_lastMediaPath = path;
}
bool HaveLastMediaPath() {
  std::lock_guard<std::mutex> lock(g_pathLock);
  return !g_lastMediaPath.empty();
}

// Both channels carry a key at index 0 and the value from index 1 on; the error channel's key is
// always "error".
const char kUpdateChannel[] = "localmedia.updateui";
const char kErrorChannel[] = "localmedia.error";
// The script sends the same JSON the page sends for its back button, so it comes in through
// OnProcessMessageReceived and ends in OnBack on the UI thread, not on the engine thread that
// reported the error.
const char kBackScript[] = "app.sendMessage('localmedia', [JSON.stringify({id: 'back'})]);";

// The page's error keys by the player's error code.
std::string ErrorKey(int code) {
  // Indexed directly by the player's code, so the order of the entries is the mapping: code 0
  // gives "ERROR_CANNOT_CONNECT" and code 3 gives "AV_RESULT_ERROR_START_OCCUPIED_OTHER_USER".
  static const char* const kKeys[] = {"ERROR_CANNOT_CONNECT",
                                      "AV_RESULT_ERROR_GENERIC",
                                      "AV_RESULT_ERROR_START_INIT_FAILED",
                                      "AV_RESULT_ERROR_START_OCCUPIED_OTHER_USER",
                                      "AV_RESULT_ERROR_START_OCCUPIED_ALREADY_STREAMING",
                                      "AV_RESULT_ERROR_STOP_FILE_FORMAT_UNSOPPORTED",
                                      "AV_RESULT_ERROR_STOP_ABORTED",
                                      "AV_RESULT_ERROR_URL_DIVERT_LINK_ERROR"};
  // The bound is the table's entry count, 8; a negative code or one of 8 and up yields an empty
  // key instead of reading past the table.
  return code >= 0 && code < static_cast<int>(sizeof kKeys / sizeof kKeys[0]) ? kKeys[code] : std::string();
}

// Builds the file chooser's filter for the page's kind; any kind other than kVideo, 0 included,
// gets the music patterns, each extension turned into a "*.ext" pattern.
tovana::FileFilter MediaFilter(int kind) {
  static const char* const kVideoTypes[] = {"dat",  "vob", "3gp",  "asf",  "mov", "mkv", "mp4", "avi", "divx", "mpg",
                                            "mpeg", "ts",  "xvid", "rmvb", "rm",  "wmv", "m4v", "mts", "m2ts", "flv"};
  static const char* const kMusicTypes[] = {"m4a", "mp3", "wma", "ape", "flac", "ogg",  "wav",
                                            "aac", "dts", "ac3", "ra",  "aif",  "aiff", "mka"};
  tovana::FileFilter filter;
  filter.name = kind == kVideo ? "Video" : "Music";
  if (kind == kVideo) {
    for (const char* type : kVideoTypes) filter.patterns.push_back(std::string("*.") + type);
  } else {
    for (const char* type : kMusicTypes) filter.patterns.push_back(std::string("*.") + type);
  }
  return filter;
}

// The same four extensions, in the same order, that FindSubtitleFile looks for beside a media
// file.
tovana::FileFilter SubtitleFilter() { return {"Subtitles", {"*.srt", "*.smi", "*.ssa", "*.cdg"}}; }

bool FileExists(const std::wstring& path) {
  struct stat info {};
  // An empty path is rejected before stat is called; only a regular file counts, so a directory or
  // a missing path gives false.
  return !path.empty() && ::stat(WideToUtf8(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The file-name part of a path.
std::wstring FileNameOf(const std::wstring& path) {
  // Only '/' is taken as a separator: "/m/a/song.mp3" gives "song.mp3", and a path with no slash
  // is returned whole.
  const size_t slash = path.find_last_of(L'/');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// A subtitle file beside the media file, by the order receivers prefer.
std::wstring FindSubtitleFile(const std::wstring& mediaPath) {
  const size_t dot = mediaPath.find_last_of(L'.');
  const size_t slash = mediaPath.find_last_of(L'/');
  // A dot counts as the extension's only if it comes after the last slash: "/m/film.mkv" gives the
  // base "/m/film", while "/m/v1.2/film" keeps the whole path as its base.
  const bool hasExtension = dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash);
  const std::wstring base = hasExtension ? mediaPath.substr(0, dot) : mediaPath;
  // The first existing file wins: for "/m/film.mkv", "/m/film.srt" is tried before "/m/film.smi",
  // "/m/film.ssa" and "/m/film.cdg".
  for (const wchar_t* extension : {L".srt", L".smi", L".ssa", L".cdg"}) {
    if (FileExists(base + extension)) return base + extension;
  }
  return std::wstring();
}

// A 32-bit number of the page's JSON, which may come as text.
// Throws on a missing field or one that is not a whole 32-bit number.
int Number(const ptree& request, const char* name) {
  // The field is read as text, so a JSON number and a quoted number both arrive the same way; a
  // missing field throws here.
  const std::string text = request.get<std::string>(name);
  size_t used = 0;
  const int value = std::stoi(text, &used);
  // stoi stops at the first character it cannot use, so "12" gives 12, while "12px" and "3.5"
  // throw because not all of the text was used.
  if (used != text.size()) throw std::invalid_argument(name);
  return value;
}

// A volume the receiver takes: 0.0 to 1.0.
float ClampVolume(float volume) { return std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f); }

// The stored last volume; throws on a value that is not a number.
float StoredVolume() {
  // The preference text must be a whole float, such as "0.4"; any exception leaves the page
  // handler and is caught in OnProcessMessageReceived.
  const std::string text = WideToUtf8(Preferences::GetInstance()->Get(L"Tovana.LastAudioVol"));
  size_t used = 0;
  const float value = std::stof(text, &used);
  if (used != text.size()) throw std::invalid_argument("Tovana.LastAudioVol");
  return value;
}

// Page updates: the key, then the value.
void SendUpdate(CefRefPtr<CefBrowser> browser, const std::string& key, const std::function<void(CefListValue&)>& fill) {
  // With no browser nothing is built or sent; otherwise the key goes at index 0 before fill adds
  // the values from index 1.
  if (!browser) return;
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kUpdateChannel);
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetString(0, key);
  fill(*args);
  browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
}
void SendUpdateUi(CefRefPtr<CefBrowser> browser, bool value, const std::string& key) {
  SendUpdate(browser, key, [&](CefListValue& args) { args.SetBool(1, value); });
}
void SendUpdateUi(CefRefPtr<CefBrowser> browser, int value, const std::string& key) {
  SendUpdate(browser, key, [&](CefListValue& args) { args.SetInt(1, value); });
}
void SendUpdateUi(CefRefPtr<CefBrowser> browser, const std::string& value, const std::string& key) {
  SendUpdate(browser, key, [&](CefListValue& args) { args.SetString(1, value); });
}
// Index 1 says whether the slider is shown, index 2 is the volume from 0.0 to 1.0, and index 3
// says whether audio is being shared.
void SendVolumeControls(CefRefPtr<CefBrowser> browser, bool slider, double volume, bool sharing) {
  SendUpdate(browser, "show-volButtons", [&](CefListValue& args) {
    args.SetBool(1, slider);
    args.SetDouble(2, volume);
    args.SetBool(3, sharing);
  });
}

// Volume reports and session errors, for the page while it is shown.
class TovanaMessageListener final : public IRemoteControlListener, public IOvDisplayListener {
 public:
  // The browser is looked up again at each event, so a report that comes while no main browser
  // exists sends nothing.
  explicit TovanaMessageListener(std::function<CefRefPtr<CefBrowser>()> mainBrowser)
      : m_mainBrowser(std::move(mainBrowser)) {}

  void OnGetVolume(float volume) override {
    // Every report ends the wait for a target; the page shows what the
    // receiver has.
    m_targetVolume = -1.0f;
    // With no session hub, sharing counts as on. With a hub whose audio is off, the page gets a
    // volume of 0.0 and sharing false, whatever the receiver reported.
    const bool sharing = g_displayCore == nullptr || DisplayCoreApi::IsAudioEnabled();
    SendVolumeControls(m_mainBrowser(), true, sharing ? ClampVolume(volume) : 0.0, sharing);
  }
  void OnError(int code, std::string) override {
    // The link is gone: the page goes back to the main page by its own "back".
    if (code != 0 && code != 2) return;
    if (CefRefPtr<CefBrowser> browser = m_mainBrowser()) browser->GetMainFrame()->ExecuteJavaScript(kBackScript, "", 0);
  }

  // -1 means no target is pending. The slider and audio handlers set it before they ask the
  // receiver, and each volume report resets it.
  std::atomic<float> m_targetVolume{-1.0f};

 private:
  std::function<CefRefPtr<CefBrowser>()> m_mainBrowser;
};

// Serves both as the page's message handler and as the session hub's media-streaming listener;
// OnLoad and StopListening add it to the engines' lists and take it off them.
class ProcessMessageDelegate : public tovana::PageDelegate, public IMediaStreamingListener {
 public:
  explicit ProcessMessageDelegate(PageServices services)
      : m_services(std::move(services)), m_listener(m_services.mainBrowser) {
    // Wraps a member handler in a callable that takes the browser and the parsed request, so
    // handlers_ can map each message id to one.
    auto bind = [this](bool (ProcessMessageDelegate::*handler)(CefRefPtr<CefBrowser>, const ptree&)) {
      return [this, handler](CefRefPtr<CefBrowser> browser, const ptree& request) {
        return (this->*handler)(browser, request);
      };
    };
    handlers_["load"] = bind(&ProcessMessageDelegate::OnLoad);
    handlers_["unload"] = bind(&ProcessMessageDelegate::OnUnload);
    // "cleanup" does the same teardown as "unload".
    handlers_["cleanup"] = bind(&ProcessMessageDelegate::OnUnload);
    handlers_["back"] = bind(&ProcessMessageDelegate::OnBack);
    handlers_["sliderVolCtrl"] = bind(&ProcessMessageDelegate::OnSliderVolume);
    handlers_["audio"] = bind(&ProcessMessageDelegate::OnAudio);
    handlers_["volume-down"] = bind(&ProcessMessageDelegate::OnVolumeDown);
    handlers_["volume-up"] = bind(&ProcessMessageDelegate::OnVolumeUp);
    handlers_["choose-file"] = bind(&ProcessMessageDelegate::OnChooseFile);
    handlers_["sliderTimeCtrl"] = bind(&ProcessMessageDelegate::OnSliderTime);
    handlers_["play"] = bind(&ProcessMessageDelegate::OnPlay);
    handlers_["stop"] = bind(&ProcessMessageDelegate::OnStop);
    handlers_["playnext"] = bind(&ProcessMessageDelegate::OnPlayNext);
    handlers_["playprevious"] = bind(&ProcessMessageDelegate::OnPlayPrevious);
    handlers_["subtitle"] = bind(&ProcessMessageDelegate::OnSubtitle);
    handlers_["repeat"] = bind(&ProcessMessageDelegate::OnRepeat);
    handlers_["shuffle"] = bind(&ProcessMessageDelegate::OnShuffle);
    handlers_["changepos"] = bind(&ProcessMessageDelegate::OnChangePosition);
    handlers_["selectMedia"] = bind(&ProcessMessageDelegate::OnSelectMedia);
    handlers_["startMedia"] = bind(&ProcessMessageDelegate::OnStartMedia);
    handlers_["deleteMedia"] = bind(&ProcessMessageDelegate::OnDeleteMedia);
  }

  // A window closed while the page shows sends no "unload", and the engines
  // outlive the delegate: they keep no pointer into it.
  ~ProcessMessageDelegate() override { StopListening(); }

  bool OnProcessMessageReceived(CefRefPtr<TovanaClientHandler>, CefRefPtr<CefBrowser> browser, CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    // Any other message name returns false, so this delegate does not take it.
    if (message->GetName() != "localmedia") return false;
    try {
      std::string text;
      // A "localmedia" message whose text cannot be extracted is taken but nothing is done with
      // it.
      if (!tovana::PageMessageText(message, &text)) return true;
      return CallHandler(browser, text);
    } catch (...) {
      // Bad JSON, no "id", a field that is not a number: no answer.
      return false;
    }
  }

  // ---- The receiver's player -------------------------------------------------

  void OnStartPlay() override {
    CefRefPtr<CefBrowser> browser = m_services.mainBrowser();
    if (!browser) return;
    // Playing is set and the stop flag cleared before the page hears of it, so a later OnPlayEnd
    // follows the play list rather than the stop branch.
    m_playState = kPlaying;
    m_stopRequested = false;
    SendUpdateUi(browser, true, "play-state");
    MediaItem item;
    // With no current item only the play state reaches the page; the title and the last path stay
    // as they were.
    if (!m_playList.CurrentItem(&item)) return;
    {
      std::lock_guard<std::mutex> lock(m_textLock);
      m_currentTitle = item.title;
    }
    SetLastMediaPath(item.url);
    TOVANA_LOG_AS(
        "[JL_TRACE]", "localmedia::ProcessMessageDelegate::OnStartPlay",
        "[REPORT - VIDEO] Success - (" << WideToUtf8(item.title) << ")" << WideToUtf8(item.url) << "[REPORT - VIDEO]");
  }

  void OnCurrentTime(int seconds) override {
    CefRefPtr<CefBrowser> browser = m_services.mainBrowser();
    // Negative times are dropped; the stored value is what ChangeSubtitle saves as the position to
    // return to.
    if (!browser || seconds < 0) return;
    m_currentTime = seconds;
    SendUpdateUi(browser, seconds, "currenttime");
  }

  void OnTotalTime(int seconds) override {
    CefRefPtr<CefBrowser> browser = m_services.mainBrowser();
    // A total time under one second is dropped. A valid one also counts as proof that playback
    // runs, so the flags and the page's play state are set again here.
    if (!browser || seconds < 1) return;
    m_totalTime = seconds;
    m_stopRequested = false;
    m_playState = kPlaying;
    SendUpdateUi(browser, seconds, "totaltime");
    SendUpdateUi(browser, true, "play-state");
    // exchange hands out the saved position once and clears it: after a subtitle change at 95 s,
    // the page gets ("subtitle", 95) on the next total-time report only.
    if (const int resume = m_resumeTime.exchange(0); resume != 0) SendUpdateUi(browser, resume, "subtitle");
  }

  void OnPlayEnd(int) override {
    m_totalTime = 0;
    m_currentTime = 0;
    CefRefPtr<CefBrowser> browser = m_services.mainBrowser();
    if (!browser) return;
    // A stop this code asked for, or a failed last item, only resumes streaming; the play list
    // does not advance.
    if (m_stopRequested) {
      DisplayCoreApi::ResumeStreaming();
    } else if (m_playList.HasNext()) {
      // The page is asked to go on, and its "playnext" message does the advancing.
      SendUpdateUi(browser, false, "play-next");
    } else {
      // The last item ended: the list goes back to row 0. With repeat on, the page is asked to
      // play it; with repeat off, streaming resumes.
      m_playList.SetCurrent(0);
      if (m_repeat) {
        g_selectedItem = -1;
        m_playState = kStopped;
        SendUpdateUi(browser, 0, "play-current");
      } else {
        DisplayCoreApi::ResumeStreaming();
      }
    }
    m_stopRequested = false;
    m_playState = kStopped;
    SendUpdateUi(browser, false, "play-state");
    SendUpdateUi(browser, 0, "currenttime");
  }

  void OnPlayError(int code, std::string) override {
    m_totalTime = 0;
    m_currentTime = 0;
    CefRefPtr<CefBrowser> browser = m_services.mainBrowser();
    if (!browser) return;
    // While a next item exists an error skips to it without showing anything to the user.
    if (m_playList.HasNext()) {
      SendUpdateUi(browser, 0, "play-next");
      return;
    }
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(kErrorChannel);
    message->GetArgumentList()->SetString(0, "error");
    message->GetArgumentList()->SetString(1, ErrorKey(code));
    browser->GetMainFrame()->SendProcessMessage(PID_RENDERER, message);
    // Marking the stop as requested sends a later OnPlayEnd down the resume-streaming branch
    // instead of advancing.
    m_stopRequested = true;
    m_playState = kStopped;
  }

  void OnMediaFile(std::wstring path) override {
    // Subtitles are uploaded only for play-list items and never during a screen-share session.
    if (m_playList.Count() == 0 || DisplayCoreApi::GetSessionKind() == OvDisplayCore::kScreenShareSession) return;
    std::wstring subtitle;
    {
      std::lock_guard<std::mutex> lock(m_textLock);
      // The swap takes the user's chosen subtitle and empties the stored one, so a choice is used
      // for one file only; otherwise a file beside the media is searched for.
      subtitle.swap(m_subtitlePath);
    }
    if (subtitle.empty()) subtitle = FindSubtitleFile(path);
    if (!subtitle.empty()) RemoteControlApi::UploadSubtitle(subtitle);
  }

 private:
  // ---- Page messages -----------------------------------------------------------

  bool OnLoad(CefRefPtr<CefBrowser> browser, const ptree&) {
    tovana::GACreate();
    // The kind comes from the page URL: "function=video" makes it video, any other URL music; the
    // kind picks the play list and the file filter.
    const bool video = browser && browser->GetMainFrame()->GetURL().find("function=video") != std::string::npos;
    g_mediaKind = video ? kVideo : 0;
    DisplayCoreApi::SetCurrentMediaType(g_mediaKind);
    tovana::GASendScreenView(video ? "Video" : "Music");
    // A second "load" without "unload" registers nothing twice.
    if (!m_registered.exchange(true)) {
      DisplayCoreApi::AddMediaStreamingListener(this);
      RemoteControlApi::AddListener(&m_listener);
      DisplayCoreApi::AddListener(&m_listener);
    }
    m_playList.LoadList(g_mediaKind);
    SendPlaylist(browser);
    // Only with a control engine and a media-streaming version of 2 or more is the receiver asked;
    // its answer reaches the page through OnGetVolume. Otherwise the slider is hidden and volume
    // 0.0 is sent.
    if (g_remoteControl != nullptr && RemoteControlApi::GetMediaStreamingVersion() >= 2) {
      RemoteControlApi::SendGetVolume();
    } else {
      SendVolumeControls(browser, false, 0.0, DisplayCoreApi::IsAudioEnabled());
    }
    // An empty list opens the chooser at once; the chosen file starts playing in AddFile.
    if (m_playList.Count() == 0) ChooseMediaFile(browser);
    // The name is sent empty when no receiver is connected.
    ProjectorSnapshot receiver = RemoteControlApi::IsConnected() ? RemoteControlApi::GetCurrentProjector() : nullptr;
    SendUpdateUi(browser, receiver ? receiver->m_name : std::string(), "setName");
    SendUpdateUi(browser, m_repeat.load(), "repeat");
    SendUpdateUi(browser, m_playList.IsShuffle(), "shuffle");
    return true;
  }

  bool OnUnload(CefRefPtr<CefBrowser>, const ptree&) {
    // The list is cleared before the listeners are removed; the state is reset last, after the
    // media thread is stopped.
    m_playList.Clear();
    StopListening();
    DisplayCoreApi::StopMediaThread();
    m_stopRequested = false;
    m_playState = kStopped;
    return true;
  }

  bool OnBack(CefRefPtr<CefBrowser> browser, const ptree&) {
    if (browser) browser->GetMainFrame()->LoadURL(kMainPageUrl);
    return true;
  }

  bool OnSliderVolume(CefRefPtr<CefBrowser>, const ptree& request) {
    // A non-numeric "vol" throws before anything changes.
    const int volume = Number(request, "vol");
    // Moving the slider turns audio sharing back on if it is off, and the setting is saved.
    if (g_displayCore != nullptr && !DisplayCoreApi::IsAudioEnabled()) {
      DisplayCoreApi::SetAudioEnabled(true);
      Preferences::GetInstance()->Set(true, L"Tovana.AudioOn", L"1");
    }
    // The slider runs from 0 to 100; the receiver takes 0.0 to 1.0.
    m_listener.m_targetVolume = ClampVolume(static_cast<float>(volume) / 100.0f);
    if (g_remoteControl != nullptr) RemoteControlApi::SendSetVolume(m_listener.m_targetVolume);
    return true;
  }

  bool OnAudio(CefRefPtr<CefBrowser>, const ptree&) {
    const bool haveHub = g_displayCore != nullptr;
    // Audio on with a hub: it is switched off only when GetWindowsVersion() is above 2, and
    // otherwise stays on. In every other case it is switched on.
    if (haveHub && DisplayCoreApi::IsAudioEnabled()) {
      if (SysInfo::GetWindowsVersion() > 2) DisplayCoreApi::SetAudioEnabled(false);
    } else {
      DisplayCoreApi::SetAudioEnabled(true);
    }
    const bool on = DisplayCoreApi::IsAudioEnabled();
    // The saved setting follows the state as it is after the toggle, not the state that was asked
    // for.
    Preferences::GetInstance()->Set(true, L"Tovana.AudioOn", on ? L"1" : L"0");
    if (g_remoteControl != nullptr && RemoteControlApi::GetMediaStreamingVersion() >= 2) {
      // The stored volume is sent while audio is on or no hub exists, and 0.0 when it is off; the
      // follow-up SendGetVolume makes OnGetVolume refresh the page.
      const float target = on || !haveHub ? ClampVolume(StoredVolume()) : 0.0f;
      m_listener.m_targetVolume = target;
      RemoteControlApi::SendSetVolume(target);
      RemoteControlApi::SendGetVolume();
    }
    return true;
  }

  bool OnVolumeDown(CefRefPtr<CefBrowser>, const ptree&) {
    DisplayCoreApi::VolumeDown();
    return true;
  }

  bool OnVolumeUp(CefRefPtr<CefBrowser>, const ptree&) {
    DisplayCoreApi::VolumeUp();
    return true;
  }

  bool OnChooseFile(CefRefPtr<CefBrowser> browser, const ptree&) {
    ChooseMediaFile(browser);
    return true;
  }

  bool OnSliderTime(CefRefPtr<CefBrowser> browser, const ptree& request) {
    const int time = Number(request, "time");
    // Seeking needs the hub, but the page's position is updated even without one.
    if (g_displayCore != nullptr) DisplayCoreApi::MediaSeek(time);
    SendUpdateUi(browser, time, "currenttime");
    return true;
  }

  bool OnPlay(CefRefPtr<CefBrowser> browser, const ptree&) {
    // The same "play" message toggles between playing and paused; when stopped it starts an item.
    switch (m_playState.load()) {
      case kPaused:
        DisplayCoreApi::MediaResume();
        m_playState = kPlaying;
        SendUpdateUi(browser, true, "play-state");
        return true;
      case kPlaying:
        DisplayCoreApi::MediaPause();
        m_playState = kPaused;
        SendUpdateUi(browser, false, "play-state");
        return true;
      case kStopped:
        // Stopped, with nothing selected and no file played or added yet: the message is reported
        // as not taken.
        if (g_selectedItem.load() == -1 && !HaveLastMediaPath()) return false;
        // An empty list has nothing to play: nothing changes.
        if (m_playList.Count() == 0) return true;
        // A selected row becomes current. Without a selection, the current item is stopped first
        // and then played again from the start.
        if (const int selected = g_selectedItem.load(); selected != -1) {
          m_playList.SetCurrent(selected);
        } else {
          Stop(browser);
        }
        PlayCurrent(browser);
        SendUpdateUi(browser, true, "play-state");
        return true;
      default:
        return false;
    }
  }

  bool OnStop(CefRefPtr<CefBrowser> browser, const ptree&) {
    Stop(browser);
    return true;
  }

  bool OnPlayNext(CefRefPtr<CefBrowser> browser, const ptree&) {
    // At either end of the list the message is taken but nothing changes.
    if (m_playList.HasNext()) {
      m_playList.Next();
      PlayCurrent(browser);
    }
    return true;
  }

  bool OnPlayPrevious(CefRefPtr<CefBrowser> browser, const ptree&) {
    if (m_playList.HasPrevious()) {
      m_playList.Previous();
      PlayCurrent(browser);
    }
    return true;
  }

  bool OnSubtitle(CefRefPtr<CefBrowser> browser, const ptree&) {
    // The callback holds a reference to the delegate, so the delegate outlives a chooser that
    // answers later; only the first chosen path is used.
    CefRefPtr<ProcessMessageDelegate> self(this);
    m_services.chooser->ChooseFile(browser, "", SubtitleFilter(), [self, browser](std::vector<std::string> paths) {
      if (!paths.empty()) self->ChangeSubtitle(browser, Utf8ToWide(paths.front()));
    });
    return true;
  }

  bool OnRepeat(CefRefPtr<CefBrowser> browser, const ptree&) {
    const bool repeat = !m_repeat.load();
    m_repeat = repeat;
    SendUpdateUi(browser, repeat, "repeat");
    return true;
  }

  bool OnShuffle(CefRefPtr<CefBrowser> browser, const ptree&) {
    m_playList.ToggleShuffle();
    SendUpdateUi(browser, m_playList.IsShuffle(), "shuffle");
    return true;
  }

  bool OnChangePosition(CefRefPtr<CefBrowser> browser, const ptree& request) {
    const int from = Number(request, "sid");
    const int to = Number(request, "pos");
    // An out-of-range row leaves the list as it is; the message still counts as taken.
    if (!InList(from) || !InList(to)) return true;
    m_playList.Move(from, to, g_mediaKind);
    SendPlaylist(browser);
    return true;
  }

  bool OnSelectMedia(CefRefPtr<CefBrowser>, const ptree& request) {
    const int pid = Number(request, "pid");
    // -1 clears the selection; any other index outside the list leaves the selection unchanged.
    if (pid == -1 || InList(pid)) g_selectedItem = pid;
    return true;
  }

  bool OnStartMedia(CefRefPtr<CefBrowser> browser, const ptree& request) {
    const int pid = Number(request, "pid");
    if (!InList(pid)) return true;
    // Whatever is playing is stopped before the chosen row becomes current and starts.
    Stop(browser);
    m_playState = kStopped;
    m_playList.SetCurrent(pid);
    PlayCurrent(browser);
    SendUpdateUi(browser, true, "play-state");
    return true;
  }

  bool OnDeleteMedia(CefRefPtr<CefBrowser> browser, const ptree& request) {
    const int sid = Number(request, "sid");
    if (!InList(sid)) return true;
    // Whether the deleted row is the current one is checked before the delete shifts the indices;
    // if it is, playback stops and row 0 becomes current.
    const bool current = sid == m_playList.CurrentIndex();
    if (current) Stop(browser);
    m_playList.Delete(sid, g_mediaKind);
    if (current) m_playList.SetCurrent(0);
    // A selection that named a row now gone or moved names nothing.
    g_selectedItem = -1;
    SendPlaylist(browser);
    return true;
  }

  // ---- Steps -------------------------------------------------------------------

  bool InList(int index) const { return index >= 0 && index < m_playList.Count(); }

  // Takes the delegate off the engines' listener lists; a call under way on
  // an engine thread ends before it returns.
  void StopListening() {
    // The exchange makes removal happen once, whether the page's "unload" or the destructor comes
    // first.
    if (!m_registered.exchange(false)) return;
    // The removal waits, on the UI thread, for the looper's call to
    // OnMediaFile, which may be posting a subtitle to a receiver that reads
    // it and never answers: that upload ends first, also one the call has
    // not begun yet.
    RemoteControlApi::StopSubtitleUploads();
    DisplayCoreApi::RemoveMediaStreamingListener(this);
    // Uploads are allowed again once the listener is off, so other senders' uploads are not held
    // back.
    RemoteControlApi::ResumeSubtitleUploads();
    RemoteControlApi::RemoveListener(&m_listener);
    DisplayCoreApi::RemoveListener(&m_listener);
  }

  void ChooseMediaFile(CefRefPtr<CefBrowser> browser) {
    CefRefPtr<ProcessMessageDelegate> self(this);
    // The filter follows the kind chosen by the last "load".
    m_services.chooser->ChooseFile(browser, "", MediaFilter(g_mediaKind),
                                   [self, browser](std::vector<std::string> paths) {
                                     if (!paths.empty()) self->AddFile(browser, Utf8ToWide(paths.front()));
                                   });
  }

  void AddFile(CefRefPtr<CefBrowser> browser, const std::wstring& path) {
    SetLastMediaPath(path);
    // The file name becomes the item's title, and the third field is left empty.
    m_playList.Add(MediaItem(FileNameOf(path), path, L""), g_mediaKind);
    SendPlaylist(browser);
    // Only the first file added to an empty list starts playing by itself.
    if (m_playList.Count() == 1) PlayCurrent(browser);
  }

  void ChangeSubtitle(CefRefPtr<CefBrowser> browser, const std::wstring& path) {
    // The position is saved before Stop so that, once the new play reports its total time, the
    // page is sent back to it.
    m_resumeTime = m_currentTime.load();
    {
      std::lock_guard<std::mutex> lock(m_textLock);
      // Stored for OnMediaFile, which uploads it when the restarted play asks for its subtitle.
      m_subtitlePath = path;
    }
    Stop(browser);
    // Stop set the flag; clearing it lets the replay's play-end and error reports follow the play
    // list again.
    m_stopRequested = false;
    PlayCurrent(browser);
  }

  void Stop(CefRefPtr<CefBrowser> browser) {
    // The flag is set before the player is stopped, so the OnPlayEnd this stop causes resumes
    // streaming instead of moving to the next item.
    m_stopRequested = true;
    m_playState = kStopped;
    DisplayCoreApi::StopMediaPlay();
    DisplayCoreApi::ResumeStreaming();
    SendUpdateUi(browser, 0, "currenttime");
    SendUpdateUi(browser, 0, "totaltime");
    SendUpdateUi(browser, false, "play-state");
  }

  void PlayCurrent(CefRefPtr<CefBrowser> browser) {
    // Any play clears the selection, so a later "play" in the stopped state goes through the
    // stop-and-replay branch unless a row is selected again.
    g_selectedItem = -1;
    MediaItem item;
    if (!m_playList.CurrentItem(&item)) return;  // an empty list plays nothing
    SendUpdateUi(browser, m_playList.CurrentIndex(), "currentPlaying");
    if (FileExists(item.url)) {
      m_stopRequested = false;
      PlayFile(item.url);
      SendUpdateUi(browser, 1, "play-state");
    } else if (m_playList.HasNext()) {
      SendUpdateUi(browser, 0, "play-next");
    }
  }

  void PlayFile(const std::wstring& path) {
    // Without a connected receiver nothing is played, but the state still becomes playing.
    if (RemoteControlApi::IsConnected()) {
      DisplayCoreApi::StopMediaPlay();
      DisplayCoreApi::MediaPlay(path, Preferences::GetInstance()->Get(L"Tovana.UserAgent"));
    }
    m_playState = kPlaying;
  }

  void SendPlaylist(CefRefPtr<CefBrowser> browser) {
    SendUpdateUi(browser, m_playList.ToJson(), "updatePlaylist");
    // The page gets -1 as the playing row while stopped, so no row is highlighted.
    SendUpdateUi(browser, m_playState.load() != kStopped ? m_playList.CurrentIndex() : -1, "currentPlaying");
  }

  PageServices m_services;
  // Written on the UI thread and on the session's threads, so it is atomic.
  std::atomic<int> m_playState{kStopped};
  PlayList m_playList;
  TovanaMessageListener m_listener;
  std::mutex m_textLock;
  std::wstring m_currentTitle;  // under m_textLock
  std::wstring m_subtitlePath;  // under m_textLock
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_repeat{false};
  // The position in seconds to return to after a subtitle change; 0 means none.
  std::atomic<int> m_resumeTime{0};
  std::atomic<int> m_totalTime{0};
  std::atomic<int> m_currentTime{0};
  // True while the delegate and its listener are on the engines' lists.
  std::atomic<bool> m_registered{false};
};

}  // namespace

// The main browser is looked up on every call, so delegates never hold a browser that has gone.
PageServices DefaultPageServices() {
  PageServices services;
  services.chooser = tovana::MakeNativeFileChooser();
  services.mainBrowser = [] { return tovana::GetMainBrowser(); };
  return services;
}

// Takes the page services as an argument, so another chooser or browser lookup can be used in
// place of the defaults.
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates, PageServices services) {
  delegates.insert(new ProcessMessageDelegate(std::move(services)));
}

void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates) {
  CreateProcessMessageDelegates(delegates, DefaultPageServices());
}

}  // namespace localmedia
