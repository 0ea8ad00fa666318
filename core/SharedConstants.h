#pragma once
// Program-wide constant texts: the main page's address, the toolbar labels
// and the Google sign-in constants. Constant-initialised, one definition,
// read from any thread without a lock.
#include <iterator>

// The main page of the program's own pages (origin "http://tests/"). Also the
// default of the page to go back to and the base of the start address, to
// which a query such as "?action=start" is appended.
inline constexpr const char kMainPageUrl[] = "http://tests/main.html";

// Toolbar button labels; the root window looks buttons up by these texts.
inline constexpr const wchar_t* const kToolbarLabels[] = {
    L"Main", L"Back", L"Forward", L"Reload", L"Stop", L"Media", L"Bookmark", L"EDIT",
};
static_assert(std::size(kToolbarLabels) == 8);

// Google's published OAuth 2.0 endpoints.
inline constexpr const char kGoogleAuthEndpoint[] = "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr const char kGoogleTokenEndpoint[] = "https://www.googleapis.com/oauth2/v4/token";

// The installed application's sign-in identity, the defaults of the sign-in
// settings. Never written to a log.
inline constexpr const char kGoogleClientId[] =
    "318402967150-kqzhwy8ej4nxocp5ma0gsrtvbdfiu6hl.apps.googleusercontent.com";
inline constexpr const char kGoogleClientSecret[] = "Tz7KbnWq2LcVhx5YdGs9JpAe";
