/*
 * Keeps a local media play list: its items, probed with FFmpeg for duration and kind, a current
 * position, and a shuffle order, all guarded by one mutex. The list is stored as JSON in a setting
 * chosen by media kind. m_position is an item index while shuffle is off and a position in m_order
 * while it is on; CurrentIndexLocked turns it into an item index. Each edit first notes the
 * current item index, then saves (which reshuffles), then sets the position back onto that item.
 * LoadList parses and probes without the lock and swaps the items in under it.
 */
#include "brovix/Tovana/pages/PlayList.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "core/BoundedJson.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/string_util.h"

namespace localmedia {

namespace {

using boost::property_tree::ptree;

// An open container, closed with its owner.
struct InputContext {
  // The destructor closes the context on every early return in ReadMediaInfo.
  AVFormatContext* context = nullptr;
  ~InputContext() {
    if (context != nullptr) avformat_close_input(&context);
  }
};

bool IsRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

MediaInfo ReadMediaInfo(const std::wstring& path) {
  MediaInfo info;
  const std::string utf8 = WideToUtf8(path);
  // A stored list may hold any text: only an existing local file is opened,
  // through the file protocol alone, so no name reaches the network.
  if (utf8.empty() || !IsRegularFile(utf8)) return info;
  AVDictionary* options = nullptr;
  // With "file" as the only allowed protocol, FFmpeg cannot follow a name to any other protocol.
  // The "file:" prefix makes the name read as a path.
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  InputContext input;
  const int opened = avformat_open_input(&input.context, ("file:" + utf8).c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened < 0) return info;
  // The slower stream probe runs only when opening left the duration unknown or found no streams;
  // if the probe fails, the info stays unknown.
  if (input.context->duration == AV_NOPTS_VALUE || input.context->nb_streams == 0) {
    // Containers without a header length are read on until it is known.
    if (avformat_find_stream_info(input.context, nullptr) < 0) return info;
  }
  if (input.context->duration != AV_NOPTS_VALUE && input.context->duration > 0) {
    // duration is in AV_TIME_BASE units (1000000 per second), so 3500000 becomes 3500 ms.
    info.durationMs = input.context->duration / (AV_TIME_BASE / 1000);
  }
  bool audio = false;
  for (unsigned i = 0; i < input.context->nb_streams; ++i) {
    const AVStream* stream = input.context->streams[i];
    const AVMediaType type = stream->codecpar->codec_type;
    // A cover picture in a music file is not a video.
    if (type == AVMEDIA_TYPE_VIDEO && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
      info.kind = MediaKind::kVideo;
    }
    audio |= type == AVMEDIA_TYPE_AUDIO;
  }
  // Audio counts only when no real video stream was found, so a film with sound is video and a
  // song with cover art is audio.
  if (info.kind == MediaKind::kUnknown && audio) info.kind = MediaKind::kAudio;
  return info;
}

// Every construction opens and probes the file at url.
MediaItem::MediaItem(std::wstring title_, std::wstring url_, std::wstring image_)
    : title(std::move(title_)), url(std::move(url_)), image(std::move(image_)) {
  const MediaInfo info = ReadMediaInfo(url);
  duration = info.durationMs;
  kind = info.kind;
}

PlayList::PlayList() : m_random(std::random_device()()) {}

// 1 selects the video list; any other kind, 0 included, selects the music list.
const wchar_t* PlayList::PreferenceKey(int mediaKind) {
  return mediaKind == 1 ? L"Media.VideoPlaylist" : L"Media.MusicPlaylist";
}

int PlayList::Count() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return static_cast<int>(m_items.size());
}

int PlayList::CurrentIndexLocked() const {
  // Example: with order {2,0,1} and position 1 this gives item 0. When the position lies outside
  // m_order, it is returned as it is.
  if (m_shuffle && !m_order.empty() && m_position >= 0 && static_cast<size_t>(m_position) < m_order.size()) {
    return static_cast<int>(m_order[static_cast<size_t>(m_position)]);
  }
  return m_position;
}

int PlayList::CurrentIndex() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return CurrentIndexLocked();
}

bool PlayList::CurrentItem(MediaItem* item) const {
  std::lock_guard<std::mutex> lock(m_lock);
  const int index = CurrentIndexLocked();
  if (index < 0 || static_cast<size_t>(index) >= m_items.size()) return false;
  *item = m_items[static_cast<size_t>(index)];
  return true;
}

int PlayList::PositionOfLocked(int index) const {
  const auto found = std::find(m_order.begin(), m_order.end(), static_cast<uint32_t>(index));
  // An index missing from m_order maps to position 0.
  return found == m_order.end() ? 0 : static_cast<int>(found - m_order.begin());
}

int PlayList::PositionOf(int index) const {
  std::lock_guard<std::mutex> lock(m_lock);
  return PositionOfLocked(index);
}

bool PlayList::IsShuffle() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_shuffle;
}

bool PlayList::HasNext() const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_items.empty()) return false;
  // With shuffle on, any non-empty list has a next item; with it off, only a position before the
  // last item does.
  return m_shuffle || static_cast<size_t>(m_position) + 1 < m_items.size();
}

bool PlayList::HasPrevious() const {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_items.empty()) return false;
  return m_shuffle || m_position > 0;
}

std::vector<MediaItem> PlayList::Items() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_items;
}

void PlayList::SetCurrentLocked(int index) {
  // An out-of-range index leaves the position unchanged, unless the list is empty.
  if (index < 0 || static_cast<size_t>(index) >= m_items.size()) {
    // Only an empty list takes position 0 without an item behind it.
    if (m_items.empty()) m_position = 0;
    return;
  }
  m_position = m_shuffle ? PositionOfLocked(index) : index;
}

void PlayList::SetCurrent(int index) {
  std::lock_guard<std::mutex> lock(m_lock);
  SetCurrentLocked(index);
}

void PlayList::Next() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_items.empty()) return;
  const int last = static_cast<int>(m_items.size()) - 1;
  // From the last position it wraps to 0, e.g. with 3 items, 2 goes to 0. In shuffle mode this
  // walks m_order.
  m_position = m_position < last ? m_position + 1 : 0;
}

void PlayList::Previous() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_items.empty()) return;
  m_position = m_position > 0 ? m_position - 1 : static_cast<int>(m_items.size()) - 1;
}

void PlayList::Clear() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_items.clear();
  ReshuffleLocked();
  m_position = 0;
}

void PlayList::Add(const MediaItem& item, int mediaKind) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_items.push_back(item);
  // Read after the push, which adds the item at the end and so leaves the current index unchanged.
  // SaveLocked reshuffles m_order, so the old position alone would no longer point at the same
  // item.
  const int current = CurrentIndexLocked();
  SaveLocked(mediaKind);
  SetCurrentLocked(current);
}

void PlayList::Delete(int index, int mediaKind) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (index < 0 || static_cast<size_t>(index) >= m_items.size()) return;
  const int current = CurrentIndexLocked();
  m_items.erase(m_items.begin() + index);
  SaveLocked(mediaKind);
  // Deleting an item before the current one shifts the current index down, e.g. current 3 with
  // index 1 deleted becomes 2. Deleting the current item keeps its index, which then names the
  // item that followed it.
  SetCurrentLocked(index < current ? current - 1 : current);
}

void PlayList::Move(int from, int to, int mediaKind) {
  std::lock_guard<std::mutex> lock(m_lock);
  const int n = static_cast<int>(m_items.size());
  if (from < 0 || from >= n || to < 0 || to >= n) return;
  const int current = CurrentIndexLocked();
  const MediaItem moved = m_items[static_cast<size_t>(from)];
  m_items.erase(m_items.begin() + from);
  m_items.insert(m_items.begin() + to, moved);
  SaveLocked(mediaKind);
  // Items between the two places slide by one. Moving 4 to 1 with current 2 makes the current
  // index 3; moving 1 to 4 with current 3 makes it 2.
  if (current == from) {
    SetCurrentLocked(to);
  } else if (current < from && current >= to) {
    SetCurrentLocked(current + 1);
  } else if (from < current && to >= current) {
    SetCurrentLocked(current - 1);
  } else {
    SetCurrentLocked(current);
  }
}

void PlayList::ToggleShuffle() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_shuffle = !m_shuffle;
  if (!m_shuffle) return;          // the position now reads as an item index
  const int current = m_position;  // an item index while shuffle was off
  ReshuffleLocked();
  m_position = PositionOfLocked(current);
}

void PlayList::ReshuffleLocked() {
  // Rebuilds the order 0..n-1 and then shuffles it, so afterwards m_order has exactly one entry
  // per item.
  m_order.resize(m_items.size());
  for (size_t i = 0; i < m_order.size(); ++i) m_order[i] = static_cast<uint32_t>(i);
  std::shuffle(m_order.begin(), m_order.end(), m_random);
}

void PlayList::LoadList(int mediaKind) {
  // Clear takes and releases the lock itself. Until the swap below, other callers see an empty
  // list.
  Clear();
  const std::string text = WideToUtf8(Preferences::GetInstance()->Get(PreferenceKey(mediaKind)));
  std::vector<MediaItem> items;
  try {
    // Measured outside the lock: every item opens its file.
    ParseList(text, &items);
  } catch (const std::exception& e) {
    TOVANA_LOG_AS("[JL_WARN]", "localmedia::PlayList::LoadList", e.what());
  } catch (...) {
    TOVANA_LOG_AS("[JL_WARN]", "localmedia::PlayList::LoadList", "unknown exception");
  }
  std::lock_guard<std::mutex> lock(m_lock);
  m_items = std::move(items);
  ReshuffleLocked();
}

void PlayList::SaveLocked(int mediaKind) {
  // The settings file holds one line per value: the writer's closing line
  // feed stays out (reading does not need it).
  std::string text = ToJson(m_items);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  Preferences::GetInstance()->SetUtf8(true, PreferenceKey(mediaKind), text);
  // Every save reshuffles, so each edit gets a new shuffle order.
  ReshuffleLocked();
}

void PlayList::SaveList(int mediaKind) {
  std::lock_guard<std::mutex> lock(m_lock);
  SaveLocked(mediaKind);
}

std::string PlayList::ToJson() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return ToJson(m_items);
}

std::string PlayList::ToJson(const std::vector<MediaItem>& items) {
  ptree list;
  for (size_t i = 0; i < items.size(); ++i) {
    ptree entry;
    // pid is the index and length the duration in ms, both written as strings. ParseList reads
    // neither back, because the duration is measured again.
    entry.put("pid", std::to_string(i));
    entry.put("title", WideToUtf8(items[i].title));
    entry.put("length", std::to_string(items[i].duration));
    entry.put("url", WideToUtf8(items[i].url));
    entry.put("image", WideToUtf8(items[i].image));
    list.push_back(std::make_pair(std::string(), std::move(entry)));
  }
  ptree root;
  root.add_child("playlist", list);
  std::ostringstream out;
  // false turns off pretty printing: one line, plus the closing line feed that SaveLocked strips.
  boost::property_tree::write_json(out, root, false);
  return out.str();
}

void PlayList::ParseList(const std::string& text, std::vector<MediaItem>* items) {
  ptree root;
  boundedjson::ReadTree(text, &root);
  // get_child throws when "playlist" is missing, and get<std::string> throws when an entry lacks a
  // title, url or image.
  for (const auto& child : root.get_child("playlist")) {
    const ptree& entry = child.second;
    items->emplace_back(Utf8ToWide(entry.get<std::string>("title")), Utf8ToWide(entry.get<std::string>("url")),
                        Utf8ToWide(entry.get<std::string>("image")));
  }
}

}  // namespace localmedia
