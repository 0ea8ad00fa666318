// Placeholder: the content of detect_dynamic_video.js is not specified yet.
