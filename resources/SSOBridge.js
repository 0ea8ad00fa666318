// Placeholder: the bridge script injected into sign-in pages is not specified
// yet; only its version marker is.
// JL_JAVASCRIPT_VERSION:0.0.0.2_NEW_2015_07_13_13:12:53;
