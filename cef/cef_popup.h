#pragma once
// What a page asked for when it opened a window: each coordinate counts only
// when its flag is set.
struct CefPopupFeatures {
  int x = 0;
  bool xSet = false;
  int y = 0;
  bool ySet = false;
  int width = 0;
  bool widthSet = false;
  int height = 0;
  bool heightSet = false;
};
