#pragma once
// The local media page's play list: the user's files in the user's order,
// the current item, shuffle with its shuffled order, and the JSON text that
// the stored preference holds and the page shows.
//
// One list lives in the page's delegate; page handlers change it on the UI
// thread while playback events read it from the session's threads, so every
// member takes the list's own lock. Durations are measured before an item
// reaches the list, never under the lock.
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace localmedia {

// What a media file holds, read from its container.
enum class MediaKind { kUnknown, kVideo, kAudio };
struct MediaInfo {
  int64_t durationMs = 0;  // 0 when it cannot be read
  MediaKind kind = MediaKind::kUnknown;
};
// Opens the local file (never a network address) and reads its length and
// kind; the defaults when it cannot be opened or read.
MediaInfo ReadMediaInfo(const std::wstring& path);

// One entry of the list, copied freely.
struct MediaItem {
  MediaItem() = default;
  // Measures the file at `url` (a local path) at once.
  MediaItem(std::wstring title, std::wstring url, std::wstring image);

  std::wstring title;
  std::wstring url;  // the file's full local path
  std::wstring image;
  int64_t duration = 0;  // milliseconds
  MediaKind kind = MediaKind::kUnknown;
};

class PlayList {
 public:
  PlayList();
  PlayList(const PlayList&) = delete;
  PlayList& operator=(const PlayList&) = delete;

  // The stored list of a media kind: 1 video, anything else music.
  static const wchar_t* PreferenceKey(int mediaKind);

  int Count() const;
  // The item index of the current item (0 for an empty list).
  int CurrentIndex() const;
  // A copy of the current item; false on an empty list.
  bool CurrentItem(MediaItem* item) const;
  // The first position in the shuffled order that holds the item; 0 when none.
  int PositionOf(int index) const;
  bool IsShuffle() const;
  bool HasNext() const;
  bool HasPrevious() const;
  // A copy of the items in list order.
  std::vector<MediaItem> Items() const;

  // Makes the item current; an index outside the list is ignored.
  void SetCurrent(int index);
  // One step on (wrapping to the start) or back (wrapping to the end);
  // nothing on an empty list.
  void Next();
  void Previous();
  void Clear();
  // Appends the item and saves the list of the kind.
  void Add(const MediaItem& item, int mediaKind);
  // Removes the item and saves; an index outside the list is ignored.
  void Delete(int index, int mediaKind);
  // Moves item `from` before index `to` and saves; the current item follows
  // as the user sees it. Indices outside the list are ignored.
  void Move(int from, int to, int mediaKind);
  void ToggleShuffle();
  // The stored list of the kind in place of this one; a stored text that
  // cannot be read is logged and leaves what was read before the fault.
  void LoadList(int mediaKind);
  void SaveList(int mediaKind);
  std::string ToJson() const;

  // The JSON text of the items (compact, every value a string, a line feed
  // at the end); an empty list is {"playlist":""}.
  static std::string ToJson(const std::vector<MediaItem>& items);
  // Reads the items of a JSON text into `items` (appending, each measured);
  // throws boost::property_tree::ptree_error on a text it cannot read, with
  // the items before the fault appended.
  static void ParseList(const std::string& text, std::vector<MediaItem>* items);

 private:
  int CurrentIndexLocked() const;
  int PositionOfLocked(int index) const;
  void SetCurrentLocked(int index);
  void ReshuffleLocked();
  void SaveLocked(int mediaKind);

  mutable std::mutex m_lock;
  std::vector<MediaItem> m_items;
  std::vector<uint32_t> m_order;  // a permutation of the item indices
  int m_position = 0;             // an item index, or an index into m_order while shuffled
  bool m_shuffle = false;
  std::mt19937 m_random;
};

}  // namespace localmedia
