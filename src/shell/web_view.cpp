#include "shell/web_view.hpp"

#include <webkit/webkit.h>

#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>

#include "core/env.hpp"
#include "core/log.hpp"
#include "desktop/open_links.hpp"
#include "shell/asset_table.hpp"
#include "shell/media_scope.hpp"
#include "shell/private_dir.hpp"

namespace mossling {
namespace {

constexpr std::string_view kAppPrefix = "app://localhost";
constexpr std::string_view kAssetPrefix = "asset://localhost";

using Headers = std::vector<std::pair<const char*, std::string>>;

struct Response {
  guint status = 200;
  std::string mime_type;
  std::string body;
  Headers headers;
};

Headers policy_header(std::string policy) {
  if (policy.empty()) return {};
  return {{"Content-Security-Policy", std::move(policy)}};
}

// The part of `uri` after its scheme and host; nothing for another host.
std::optional<std::string_view> path_after(std::string_view uri, std::string_view prefix) {
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::string_view rest = uri.substr(prefix.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') return std::nullopt;
  return rest;
}

void finish(WebKitURISchemeRequest* request, GInputStream* stream, gint64 length, guint status,
            const std::string& mime_type, const Headers& headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime_type.c_str());
  // fetch() only sees the type when it is among the headers too.
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(soup_headers, "Content-Type", mime_type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name, value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_from_memory(WebKitURISchemeRequest* request, Response r) {
  auto* owned = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  finish(request, stream, static_cast<gint64>(g_bytes_get_size(bytes)), r.status, r.mime_type, r.headers);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

Response not_found() {
  if (std::optional<ServedAsset> page = not_found_page(embedded_assets())) {
    return {404, page->mime_type, std::move(page->body), policy_header(std::move(page->content_security_policy))};
  }
  return {404, "text/plain; charset=utf-8", "This page could not be found.", {}};
}

// app://localhost/...: the embedded interface. A miss is a 404 with the
// not-found page, never index.html, so the page's chunk loader sees it fail.
void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  std::optional<std::string_view> path = path_after(webkit_uri_scheme_request_get_uri(request), kAppPrefix);
  std::optional<ServedAsset> asset;
  if (path) asset = serve_embedded_asset(embedded_assets(), *path);
  if (!asset) {
    finish_from_memory(request, not_found());
    return;
  }
  finish_from_memory(request, {200, std::move(asset->mime_type), std::move(asset->body),
                               policy_header(std::move(asset->content_security_policy))});
}

std::string guess_mime_type(const std::string& path) {
  gchar* content_type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  gchar* mime = g_content_type_get_mime_type(content_type);
  std::string out = mime != nullptr ? mime : "application/octet-stream";
  g_free(mime);
  g_free(content_type);
  return out;
}

// asset://localhost/<path percent-encoded as one segment>: a file of the
// gateway's media folder, streamed from disk; anything else is a 404.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* host = static_cast<const WebViewHost*>(data);
  // The page reads these cross-origin (app: fetching asset:); a refusal must
  // reach it as a 404, not as a network error.
  const Headers cors = {{"Access-Control-Allow-Origin", host->config.page_origin}};
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<std::string_view> path = path_after(uri, kAssetPrefix);
  Result<EnvSnapshot> env = read_env_snapshot();
  Result<MediaFile> file = path ? open_media_asset(*path, env ? env->home : std::string())
                                : Result<MediaFile>(Err{"not an asset URL"});
  GFileInputStream* stream = nullptr;
  if (file) {
    // Served from the file opened in the scope check, never opened again by name.
    GFile* gfile = g_file_new_for_path(fmt::format("/proc/self/fd/{}", file->fd.get()).c_str());
    stream = g_file_read(gfile, nullptr, nullptr);
    g_object_unref(gfile);
  }
  if (stream == nullptr) {
    log_warn("shell", fmt::format("on_asset_request: refused {}: {}", uri, file ? "unreadable" : file.error()));
    finish_from_memory(request, {404, "text/plain; charset=utf-8", "Not found", cors});
    return;
  }
  finish(request, G_INPUT_STREAM(stream), static_cast<gint64>(file->size), 200,
         guess_mime_type(file->path.string()), cors);
  g_object_unref(stream);
}

std::string user_dir(const char* base) { return fmt::format("{}/mossling/web", base); }

WebKitNetworkSession* network_session() {
  // Persistent: the page keeps its device identity and sign-in in local storage.
  const std::string data = user_dir(g_get_user_data_dir());
  const std::string cache = user_dir(g_get_user_cache_dir());
  // WebKit would create them with the default mode, readable by others.
  for (const std::string& dir : {data, cache}) {
    if (auto made = ensure_private_dir(dir); !made) log_warn("shell", made.error());
  }
  return webkit_network_session_new(data.c_str(), cache.c_str());
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<WebViewHost*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* host = static_cast<WebViewHost*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host->config.product_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), host);
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto* host = static_cast<WebViewHost*>(data);
  if (host->on_automation_close) host->on_automation_close();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<WebViewHost*>(data)->bridge->page_committed();
}

// A web process that died on its own (a crash, or the system's memory limit
// under a flood) leaves the window empty: the page is loaded again, as after
// a reload, unless it keeps dying. A termination we asked for is left alone.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  auto* host = static_cast<WebViewHost*>(data);
  const std::string_view why =
      reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit" : "crashed";
  if (!host->reloads.take(PageReloads::Clock::now())) {
    log_error("shell", fmt::format("web_process_terminated: the web process {}; {} reloads within {} s already, "
                                   "not reloading the page",
                                   why, PageReloads::kMax, PageReloads::kWindow.count()));
    return;
  }
  log_warn("shell", fmt::format("web_process_terminated: the web process {}, reloading the page", why));
  webkit_web_view_reload(view);
}

void register_schemes(WebViewHost& host) {
  webkit_web_context_register_uri_scheme(host.context, "app", on_app_request, &host, nullptr);
  webkit_web_context_register_uri_scheme(host.context, "asset", on_asset_request, &host, nullptr);
  // Secure contexts: Web Crypto, crypto.randomUUID and local storage need it.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(host.context);
  for (const char* scheme : {"app", "asset"}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

bool within_origin(std::string_view uri, std::string_view origin) {
  return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/' ||
                                     uri[origin.size()] == '?' || uri[origin.size()] == '#');
}

// Hands a web link to the user's browser the way the open_external_url command
// does, off the main thread: the opener may take a while to return.
void open_in_browser(std::string uri) {
  std::thread([uri = std::move(uri)] {
    CommandResult r = open_external_url(uri);
    if (r.exit_code != 0) log_warn("shell", fmt::format("open_in_browser: {}: {}", uri, r.output));
  }).detach();
}

// The window stays on our own pages: a link or window.open to a web page goes to
// the browser, anything else that would leave is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  const auto* host = static_cast<const WebViewHost*>(data);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (within_origin(uri, host->config.page_origin) || uri == "about:blank")) {
    return FALSE;
  }
  const bool web = is_web_url(uri);
  const bool asked = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                     webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (web && asked) open_in_browser(uri);
  else log_warn("shell", fmt::format("on_decide_policy: refused navigation to {}", uri));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace

void build_web_view(WebViewHost& host) {
  // The page's script engine runs with its just-in-time compilers, as the
  // engine does unless told otherwise (a JSC_useJIT the user set is kept).
  // With the interpreter alone, a long reply streaming in held the page's
  // thread for a quarter of a second at a time and its drawing fell behind
  // the stream by seconds; the compilers cost the window about a tenth more
  // memory.
  host.context = webkit_web_context_new();
  register_schemes(host);
  if (host.automation) {
    webkit_web_context_set_automation_allowed(host.context, TRUE);
    g_signal_connect(host.context, "automation-started", G_CALLBACK(on_automation_started), &host);
  }

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  host.bridge->attach(manager);
  if (!host.extra_page_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(host.extra_page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  WebKitNetworkSession* session = network_session();
  host.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", host.context, "network-session",
                                           session, "user-content-manager", manager,
                                           "is-controlled-by-automation", host.automation ? TRUE : FALSE, nullptr));
  g_object_unref(session);
  g_object_unref(manager);
  host.bridge->set_view(host.view);

#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(host.view), TRUE);
#endif
  g_signal_connect(host.view, "load-changed", G_CALLBACK(on_load_changed), &host);
  g_signal_connect(host.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &host);
  g_signal_connect(host.view, "decide-policy", G_CALLBACK(on_decide_policy), &host);
  if (host.automation) g_signal_connect(host.view, "close", G_CALLBACK(on_view_close), &host);
  webkit_web_view_load_uri(host.view, host.config.start_url.c_str());
}

}  // namespace mossling
