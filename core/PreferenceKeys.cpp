/*
 * Defines the preference keys that have a built-in UTF-8 default, which the store copies into
 * memory before the settings file is read. The product's own keys come first, then the six
 * settings that replace built-in keys and client identities. The count is checked at compile time.
 */
#include "core/PreferenceKeys.h"

#include <iterator>

#include "core/SharedConstants.h"
#include "core/default_keys.h"

// A key left out of this table is never read from the settings file, even when a value was saved
// for it. The computer name's empty default is overwritten by the store's constructor.
const PreferenceDefault kPreferenceDefaults[] = {
    {L"Tovana.Mode", "0"},
    {L"Tovana.JSMode", "0"},
    {L"TOVANA_PREFER.ALLOW_REMOTE_MIRROR", "0"},
    {L"TOVANA_PREFER.ALLOW_REQUEST", "0"},
    {L"TOVANA_PREFER.NO_DISTURB", "0"},
    {L"TOVANA_PREFER.USE_DEVICE", "0"},
    {L"TOVANA_PREFER.USE_WIRE", "0"},
    {kComputerNameKey, ""},
    {L"TOVANA_PREFER.DEVICE_HOSTNAME", ""},
    {L"TOVANA_PREFER.DEVICE_CUSTOMNAME", ""},
    {L"TOVANA_PREFER.DEVICE_ID", ""},
    {L"TOVANA_PREFER.SSID", ""},
    {L"Tovana.AudioOn", "1"},
    {L"Tovana.HighQuality", "1"},
    {L"Settings.Data", ""},
    {L"Tovana.GATrackingID", ""},
    {L"TOVANA.USE_DEVICE_TYPE", ""},
    {kPageToBackKey, kMainPageUrl},
    {L"TOVANA.AUTO_MIRROR", "0"},
    {L"TOVANA.INPUT_DEVICE", ""},
    {L"Tovana.Offline", ""},
    {L"Tovana.OfflineW7", ""},
    {L"Tovana.Family", "TOVANA"},
    {L"TOVANA_FLOW.CUR_SPLIT_CNT", "0"},
    {L"Settings.UgcToken", ""},
    {L"Profile.Username", ""},
    {L"Profile.Image", ""},
    {L"Profile.Update", ""},
    {L"Profile.Social", ""},
    {L"Profile.SocialData", ""},
    {L"TOVANA_PREFER.GA_FOR_APP", "1"},
    {L"TOVANA_PREFER.GA_FOR_DONGLE", "1"},
    {L"Tovana.UID", ""},
    {L"Tovana.LasttimeCheckAD", "0"},
    {L"Media.Playlist", "{'playlist':{}}"},
    {L"Media.VideoPlaylist", "{'playlist':{}}"},
    {L"Media.MusicPlaylist", "{'playlist':{}}"},
    {L"Tovana.LastAudioVol", "0"},
    // Settings in place of values that were built into the program.
    {kTokenKeySetting, kUgcTokenXorKey},
    {kDeviceInfoKeySetting, kDeviceInfoAesKey},
    {kStreamKeySetting, kStreamAesKey},
    {kGoogleClientIdSetting, kGoogleClientId},
    {kGoogleClientSecretSetting, kGoogleClientSecret},
    {kWindowsVersionSetting, "10"},
};

// Other files see the array without its size, so the count is published separately.
const std::size_t kPreferenceDefaultCount = std::size(kPreferenceDefaults);
// 38 + 6 = 44 rows. Adding a product key means raising kProductPreferenceCount as well, or the
// build fails.
static_assert(std::size(kPreferenceDefaults) == kProductPreferenceCount + 6);
