#pragma once
// A hidden top-level window that holds a popup's browser until the popup's
// own frame exists. One at a time, owned by the root window manager; UI
// thread only.
typedef struct _GtkWidget GtkWidget;

namespace client {

class TempWindowGtk {
 public:
  TempWindowGtk();
  ~TempWindowGtk();
  TempWindowGtk(const TempWindowGtk&) = delete;
  TempWindowGtk& operator=(const TempWindowGtk&) = delete;

  // The container of the live instance (null when there is none).
  static GtkWidget* GetWindowHandle();

 private:
  GtkWidget* window_;
};

}  // namespace client
