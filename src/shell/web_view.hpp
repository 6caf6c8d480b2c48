#pragma once
// The web view of the main window (src/shell only): its WebKit context with
// the app: scheme (the embedded interface) and the asset: scheme (the
// gateway's media folder), the page bridge, and automation for WebDriver.
#include <functional>
#include <memory>

#include "shell/app_config.hpp"
#include "shell/page_bridge.hpp"
#include "shell/page_reloads.hpp"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace mossling {

struct WebViewHost {
  AppConfig config;
  bool automation = false;
  std::string extra_page_script;
  std::shared_ptr<PageBridge> bridge;
  // WebDriver ended its session (the view asked to close): quit.
  std::function<void()> on_automation_close;

  WebKitWebContext* context = nullptr;
  WebKitWebView* view = nullptr;  // a floating reference until a window takes it
  // The page loaded again after its web process died.
  PageReloads reloads;
};

// Builds the context and the view and starts loading the configured page.
void build_web_view(WebViewHost& host);

}  // namespace mossling
