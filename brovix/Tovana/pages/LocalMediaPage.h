#pragma once
// The local media page's native side: what its delegate is made with.
#include <functional>
#include <memory>

#include "brovix/Tovana/FileChooser.h"
#include "brovix/Tovana/TovanaClientHandler.h"

namespace localmedia {

struct PageServices {
  // The file dialogs of "choose-file" and "subtitle".
  std::shared_ptr<tovana::IFileChooser> chooser;
  // Where playback events and the session's errors are shown.
  std::function<CefRefPtr<CefBrowser>()> mainBrowser;
};

// The desktop's dialog and the program's main browser.
PageServices DefaultPageServices();

// Adds the page's one delegate, made with these services, to the set.
void CreateProcessMessageDelegates(TovanaClientHandler::ProcessMessageDelegateSet& delegates, PageServices services);

}  // namespace localmedia
