#pragma once
// The shell's main context as the program starts it from `command_line`
// (the program's name first), with the page bridge from the build's web
// extension folder and no disk cache; null when the layer did not start.
#include <memory>
#include <string>

#include "brovix/browser/main_context_impl.h"
#include "cef/cef_app.h"

namespace testsupport {

inline std::unique_ptr<client::MainContextImpl> StartShellContext(const std::string& command_line) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  line->InitFromString(command_line);
  auto context = std::make_unique<client::MainContextImpl>(line, true);
  CefSettings settings;
  context->PopulateSettings(&settings);
  settings.cache_path.clear();
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  if (!context->Initialize(CefMainArgs(), settings, nullptr)) return nullptr;
  return context;
}

}  // namespace testsupport
