// The local media play list: its JSON text (every value a string) read back
// whole, media information read by libavformat from files FFmpeg made, the
// shuffled order, stepping and moving with the current item, and indices
// from outside the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "brovix/Tovana/pages/PlayList.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "test_support.h"

namespace {

using localmedia::MediaInfo;
using localmedia::MediaItem;
using localmedia::MediaKind;
using localmedia::PlayList;

constexpr int kVideo = 1;
constexpr int kMusic = 0;

// Items whose files do not exist: no duration, nothing opened.
MediaItem Item(const std::wstring& title) { return MediaItem(title, L"/nonexistent/" + title, L""); }

std::vector<std::wstring> Titles(const PlayList& list) {
  std::vector<std::wstring> titles;
  for (const MediaItem& item : list.Items()) titles.push_back(item.title);
  return titles;
}

void Fill(PlayList& list, int count) {
  list.Clear();
  for (int i = 0; i < count; ++i) list.Add(Item(std::to_wstring(i)), kMusic);
}

TEST(PlayListJson, WrittenCompactWithEveryValueAString) {
  std::vector<MediaItem> items{Item(L"a.mp4")};
  items[0].duration = 61000;
  items[0].image = L"pic";
  EXPECT_EQ(PlayList::ToJson(items),
            "{\"playlist\":[{\"pid\":\"0\",\"title\":\"a.mp4\",\"length\":\"61000\",\"url\":"
            "\"\\/nonexistent\\/a.mp4\",\"image\":\"pic\"}]}\n");
  EXPECT_EQ(PlayList::ToJson({}), "{\"playlist\":\"\"}\n");
}

TEST(PlayListJson, TextsComeBackWhole) {
  const std::vector<std::wstring> titles = {
      L"plain.mp4",          L"quote \" and \\ backslash.mp3",   L"<b>markup</b> & 'single'.mkv",
      L"tab\tand\nline.ogg", L"\u00e9t\u00e9 \u65e5\u672c.flac", L"emoji \U0001F3B5.mp3",
      L"/slashes/in/title",
  };
  std::vector<MediaItem> items;
  for (const auto& title : titles) items.push_back(MediaItem(title, L"/music/" + title, L"img " + title));
  std::vector<MediaItem> back;
  PlayList::ParseList(PlayList::ToJson(items), &back);
  ASSERT_EQ(back.size(), items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(back[i].title, items[i].title) << i;
    EXPECT_EQ(back[i].url, items[i].url) << i;
    EXPECT_EQ(back[i].image, items[i].image) << i;
  }
}

TEST(PlayListJson, StoredTextsThatCannotBeRead) {
  struct Case {
    const char* stored;
    size_t items;
    bool warned;
  };
  const Case cases[] = {
      {"{'playlist':{}}", 0, true},  // the built-in default is not JSON
      {"", 0, true},
      {"{\"playlist\":\"\"}\n", 0, false},  // what an empty list saves
      {"{\"other\":[]}", 0, true},
      {"{\"playlist\":[{\"title\":\"a\",\"url\":\"/a\",\"image\":\"\"},{\"title\":\"b\",\"url\":\"/b\"},"
       "{\"title\":\"c\",\"url\":\"/c\",\"image\":\"\"}]}",
       1, true},  // the items before the bad one stay
  };
  for (const Case& c : cases) {
    Preferences::GetInstance()->SetUtf8(false, PlayList::PreferenceKey(kMusic), c.stored);
    testsupport::LogCapture log;
    PlayList list;
    list.Add(Item(L"old"), kVideo);
    list.LoadList(kMusic);
    EXPECT_EQ(static_cast<size_t>(list.Count()), c.items) << c.stored;
    EXPECT_EQ(log.Contains("PlayList::LoadList"), c.warned) << c.stored;
  }
}

// Files FFmpeg makes, read the way the list measures them.
TEST(PlayListMedia, LengthAndKindReadFromTheFile) {
  ASSERT_TRUE(testsupport::HaveProgram("ffmpeg"));
  testsupport::TempDir dir;
  const std::string video = dir.File("clip.mp4"), music = dir.File("tone.m4a"), text = dir.File("notes.mp4");
  auto made = testsupport::RunProcess({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "testsrc=duration=2:size=160x120:rate=10", "-c:v", "mpeg4", video});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  made = testsupport::RunProcess(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=3", "-c:a", "aac", music});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  testsupport::RunProcess({"sh", "-c", "echo not a movie > \"$0\"", text});

  struct Case {
    std::string path;
    int64_t min_ms, max_ms;
    MediaKind kind;
  };
  const Case cases[] = {
      {video, 1900, 2100, MediaKind::kVideo},
      {music, 2900, 3100, MediaKind::kAudio},
      {text, 0, 0, MediaKind::kUnknown},
      {dir.File("gone.mp4"), 0, 0, MediaKind::kUnknown},
      {dir.path(), 0, 0, MediaKind::kUnknown},                     // a folder
      {"http://127.0.0.1:9/clip.mp4", 0, 0, MediaKind::kUnknown},  // never fetched
  };
  for (const Case& c : cases) {
    const MediaInfo info = localmedia::ReadMediaInfo(Utf8ToWide(c.path));
    EXPECT_GE(info.durationMs, c.min_ms) << c.path;
    EXPECT_LE(info.durationMs, c.max_ms) << c.path;
    EXPECT_EQ(info.kind, c.kind) << c.path;
  }

  // A stored length is not believed: the file is measured again.
  Preferences::GetInstance()->SetUtf8(false, PlayList::PreferenceKey(kVideo),
                                      "{\"playlist\":[{\"pid\":\"7\",\"title\":\"clip.mp4\",\"length\":\"999999\","
                                      "\"url\":\"" +
                                          video + "\",\"image\":\"\"}]}");
  PlayList list;
  list.LoadList(kVideo);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_GE(list.Items()[0].duration, 1900);
  EXPECT_LE(list.Items()[0].duration, 2100);
  EXPECT_NE(list.ToJson().find("\"pid\":\"0\""), std::string::npos) << list.ToJson();
}

// What a change saves is read back whole by the next start of the program.
TEST(PlayListJson, SavedListSurvivesARestart) {
  PlayList list;
  for (const std::wstring title : {L"  spaced  .mp3", L"semi;colon #hash = equals.ogg", L"quote \" [section].flac",
                                   L"\u00e9t\u00e9 \U0001F3B5 line\nbreak.mp3"}) {
    list.Add(MediaItem(title, L"/music/" + title, L""), kMusic);
  }
  list.Delete(0, kMusic);
  Preferences restarted(WideToUtf8(Preferences::GetDataPath(L"setup.ini")));
  PlayList again;
  std::vector<MediaItem> items;
  PlayList::ParseList(WideToUtf8(restarted.Get(PlayList::PreferenceKey(kMusic))), &items);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(PlayList::ToJson(items), list.ToJson());
}

TEST(PlayListOrder, ShuffleVisitsEveryItemOnceAndKeepsTheCurrentItem) {
  PlayList list;
  Fill(list, 9);
  list.SetCurrent(3);
  list.ToggleShuffle();
  ASSERT_TRUE(list.IsShuffle());
  EXPECT_EQ(list.CurrentIndex(), 3) << "turning shuffle on keeps the current item";
  EXPECT_TRUE(list.HasNext());
  EXPECT_TRUE(list.HasPrevious());

  // One round from the current position visits every item once.
  std::multiset<int> seen;
  for (int i = 0; i < list.Count(); ++i) {
    seen.insert(list.CurrentIndex());
    list.Next();
  }
  EXPECT_EQ(seen, (std::multiset<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));

  // Adding rebuilds the order; the current item stays current.
  list.SetCurrent(3);
  list.Add(Item(L"9"), kMusic);
  EXPECT_EQ(list.CurrentIndex(), 3);
  EXPECT_EQ(list.Count(), 10);

  // Off again: the position is read as a plain item index.
  const int position = list.PositionOf(3);
  list.ToggleShuffle();
  EXPECT_EQ(list.CurrentIndex(), position);
}

TEST(PlayListOrder, StepsWrapAndMovesCarryTheCurrentItem) {
  PlayList list;
  Fill(list, 5);
  list.SetCurrent(4);
  EXPECT_FALSE(list.HasNext());
  list.Next();
  EXPECT_EQ(list.CurrentIndex(), 0) << "next at the end wraps to the start";
  EXPECT_FALSE(list.HasPrevious());
  list.Previous();
  EXPECT_EQ(list.CurrentIndex(), 4) << "previous at the start wraps to the end";

  struct Move {
    int current, from, to;
    int current_after;
    std::vector<std::wstring> order;
  };
  const Move moves[] = {
      {2, 2, 0, 0, {L"2", L"0", L"1", L"3", L"4"}},  // the current item moved: the index follows it
      {1, 3, 0, 2, {L"3", L"0", L"1", L"2", L"4"}},  // from behind it to before it: up by one
      {2, 0, 3, 1, {L"1", L"2", L"3", L"0", L"4"}},  // from before it to behind it: down by one
      {1, 3, 4, 1, {L"0", L"1", L"2", L"4", L"3"}},  // elsewhere: unchanged
      {1, 5, 0, 1, {L"0", L"1", L"2", L"3", L"4"}},  // from outside the list: nothing
      {1, 0, 5, 1, {L"0", L"1", L"2", L"3", L"4"}},  // to outside the list: nothing
      {1, -1, 0, 1, {L"0", L"1", L"2", L"3", L"4"}},
  };
  for (const Move& m : moves) {
    Fill(list, 5);
    list.SetCurrent(m.current);
    list.Move(m.from, m.to, kMusic);
    EXPECT_EQ(Titles(list), m.order) << m.from << " -> " << m.to;
    EXPECT_EQ(list.CurrentIndex(), m.current_after) << m.from << " -> " << m.to;
  }
}

TEST(PlayListOrder, DeletesAndIndicesOutsideTheList) {
  PlayList list;
  Fill(list, 4);
  list.SetCurrent(2);
  list.Delete(0, kMusic);
  EXPECT_EQ(list.CurrentIndex(), 1) << "an item before the current one: the index follows";
  EXPECT_EQ(Titles(list), (std::vector<std::wstring>{L"1", L"2", L"3"}));
  for (int bad : {-1, 3, 100}) {
    list.Delete(bad, kMusic);
    list.SetCurrent(bad);
    EXPECT_EQ(list.Count(), 3) << bad;
    EXPECT_EQ(list.CurrentIndex(), 1) << bad;
  }

  // An empty list has no current item and does not step.
  list.Clear();
  MediaItem item;
  EXPECT_FALSE(list.CurrentItem(&item));
  EXPECT_FALSE(list.HasNext());
  EXPECT_FALSE(list.HasPrevious());
  list.Next();
  list.Previous();
  list.ToggleShuffle();
  list.Next();
  EXPECT_EQ(list.CurrentIndex(), 0);
  EXPECT_FALSE(list.CurrentItem(&item));
}

}  // namespace
