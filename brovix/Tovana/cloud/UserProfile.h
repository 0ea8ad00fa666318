#pragma once
// The signed-in user's cloud profile, kept in the settings for the pages.

class HttpCancel;

namespace tovana {

// Fetches the profile of the stored cloud token (CloudToken.h) from the
// cloud authentication API and saves its fields as Profile.Username,
// Profile.Update, Profile.Social, Profile.Image and Profile.SocialData.
// Nothing is sent without a token; a reply that is not JSON stores nothing.
// Blocks its caller for the whole request, which `cancel` can end.
void GetTovanaUserProfile(HttpCancel* cancel = nullptr);

}  // namespace tovana
