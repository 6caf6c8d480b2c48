// The GTK application: one instance per user session (a second launch asks
// the first to show its window), the main window, its run events, and the
// application handle that commands use.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <csignal>
#include <system_error>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "commands/run_events.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "shell/capability.hpp"
#include "shell/deep_links.hpp"
#include "shell/main_thread.hpp"
#include "shell/file_drop.hpp"
#include "shell/open_panel.hpp"
#include "shell/process_restart.hpp"
#include "shell/shell.hpp"
#include "shell/shell_plugins.hpp"
#include "shell/window_icon.hpp"
#include "shell/web_view.hpp"
#include "shell/window_services.hpp"

namespace mossling {
namespace {

class Shell;

// The application handle over the real window. Every member is safe from
// any thread: window requests made elsewhere run on the main thread later.
class GtkAppHandle final : public AppHandle {
 public:
  // Takes the shell by plain pointer; detach() clears it when the loop ends, because shared owners
  // can keep this handle longer than the shell lives.
  GtkAppHandle(std::shared_ptr<ManagedState> state, std::shared_ptr<PageBridge> bridge, Shell& shell)
      : AppHandle(std::move(state)), bridge_(std::move(bridge)), shell_(&shell) {}

  void emit_json(std::string_view event, std::string payload_json) override {
    if (!json::accept(payload_json)) {
      log_warn("shell", fmt::format("emit: event {} dropped: its payload is not JSON", event));
      return;
    }
    bridge_->emit(event, std::move(payload_json));
  }
  void emit_piece(std::string_view event, std::string_view text) override {
    bridge_->emit_piece(event, quoted_json_text(text));
  }
  void run_on_main(std::function<void()> fn) override { bridge_->post(std::move(fn)); }
  void show_window(std::string_view label) override { on_main(label, &GtkAppHandle::show); }
  void hide_window(std::string_view label) override { on_main(label, &GtkAppHandle::hide); }
  void focus_window(std::string_view label) override { on_main(label, &GtkAppHandle::focus); }
  void show_open_panel(std::function<void(PickedFiles)> done) override {
    show_gtk_open_panel(shell_ != nullptr ? window_of(*shell_) : nullptr, std::move(done));
  }

  // The shell is gone (the run loop ended): window requests do nothing, and
  // nobody waits any longer for the page to take events.
  void detach() {
    shell_ = nullptr;
    bridge_->close();
  }

 private:
  using WindowOp = void (*)(Shell&);
  // Defined after Shell, whose members they use: at this point Shell is only declared.
  static void show(Shell& shell);
  static void hide(Shell& shell);
  static void focus(Shell& shell);
  static GtkWindow* window_of(Shell& shell);

  void on_main(std::string_view label, WindowOp op);

  std::shared_ptr<PageBridge> bridge_;
  Shell* shell_;
};

// Owns the application from run() to the end of the loop. In the first instance GLib calls back in
// this order: startup() builds the bridge, the handle, the plugins, the web view and the window;
// on_command_line activates; on_activate shows the window; on_shutdown sends the exited event.
// run() then detaches the handle, which is shared and may outlive the shell. A second launch gets
// none of these callbacks, so its handle_, plugins_ and window_ stay empty.
class Shell {
 public:
  Shell(const AppConfig& config, ShellOptions options, std::shared_ptr<ManagedState> state,
        const StartupHooks& hooks)
      : config_(config), options_(std::move(options)), state_(std::move(state)), hooks_(hooks) {}

  int run();

  GtkWindow* window() const { return window_; }
  bool restart_requested() const { return restart_; }
  const AppConfig& config() const { return config_; }

 private:
  static void on_startup(GApplication*, gpointer self);
  static void on_activate(GApplication*, gpointer self);
  static int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer self);
  static void on_shutdown(GApplication*, gpointer self);
  static gboolean on_close_request(GtkWindow*, gpointer self);
  static gboolean on_quit_signal(gpointer self);

  void startup();
  void build_window();
  void route_call(CommandCall call);
  Result<json> shell_op(const std::string& op, const json& args);
  void request_exit();
  void request_restart();

  AppConfig config_;
  ShellOptions options_;
  std::shared_ptr<ManagedState> state_;
  StartupHooks hooks_;
  GtkApplication* app_ = nullptr;
  GtkWindow* window_ = nullptr;
  WebViewHost host_;
  std::shared_ptr<GtkAppHandle> handle_;
  std::unique_ptr<ShellPlugins> plugins_;
  bool activated_ = false;
  bool restart_ = false;
  bool exited_ = false;
  int status_ = 0;
};

// Runs op at once on the main thread and queues it from others. Any label but "main" is ignored
// without an error. The queued form tests shell_ when it runs, not when it is posted, since
// detach() may come in between.
void GtkAppHandle::on_main(std::string_view label, WindowOp op) {
  if (label != "main") return;
  if (on_main_thread()) {
    if (shell_ != nullptr) op(*shell_);
    return;
  }
  bridge_->post([this, op] {
    if (shell_ != nullptr) op(*shell_);
  });
}

void GtkAppHandle::show(Shell& shell) {
  if (shell.window() != nullptr) gtk_widget_set_visible(GTK_WIDGET(shell.window()), TRUE);
}

void GtkAppHandle::hide(Shell& shell) {
  if (shell.window() != nullptr) gtk_widget_set_visible(GTK_WIDGET(shell.window()), FALSE);
}

GtkWindow* GtkAppHandle::window_of(Shell& shell) { return shell.window(); }

void GtkAppHandle::focus(Shell& shell) {
  if (shell.window() != nullptr) gtk_window_present(shell.window());
}

int Shell::run() {
  const std::string id = options_.application_id.empty() ? config_.identifier : options_.application_id;
  // The command line goes to the primary instance, also from a second launch
  // (over D-Bus): that is how deep links reach the running application.
  app_ = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(app_, "shutdown", G_CALLBACK(on_shutdown), this);
  // Our own options were read already; GTK sees only the deep links.
  std::vector<char*> args{const_cast<char*>(config_.product_name.c_str())};
  // The array points into the strings of config_ and options_, which must not change while the
  // application runs. With two links it holds four entries, the name, both links and the closing
  // null, and the count passed on is 3.
  for (std::string& link : options_.deep_links) args.push_back(link.data());
  args.push_back(nullptr);
  const int rc = g_application_run(G_APPLICATION(app_), static_cast<int>(args.size() - 1), args.data());
  // Empty in a second launch, where startup() never ran. Otherwise window requests still queued
  // must find no shell from here on.
  if (handle_) handle_->detach();
  g_object_unref(app_);
  app_ = nullptr;
  if (restart_) {
    // Our bus name goes with the connection, before the new process asks for it.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }
  return status_ != 0 ? status_ : rc;
}

void Shell::on_startup(GApplication*, gpointer self) { static_cast<Shell*>(self)->startup(); }

void Shell::startup() {
  // The callbacks use plugins_ and handle_, which are still empty here; both are set before
  // build_web_view gets the bridge, so no page call can come earlier.
  auto bridge = std::make_shared<PageBridge>(
      config_.page_origin, config_.version, [this](CommandCall call) { route_call(std::move(call)); },
      [this](const std::string& op, const json& args, Responder responder) {
        // A plugin that takes the operation may move the responder away, so it is used here only
        // after handle() returned false, which leaves it untouched.
        if (plugins_->handle(op, args, responder, handle_)) return;
        Result<json> r = shell_op(op, args);
        r ? responder.resolve(*r) : responder.reject(r.error());
      });
  handle_ = std::make_shared<GtkAppHandle>(state_, bridge, *this);
  bridge->set_app(handle_);
  PluginSetup plugins;
  plugins.current_version = config_.version;
  plugins.install_path = options_.install_path;
  // The first launch's links wait here for the page to ask; only later launches send theirs as
  // events.
  plugins.launch_links = options_.deep_links;
  plugins.update_settings = read_update_settings();
  plugins.restart = [this] { request_restart(); };
  plugins_ = std::make_unique<ShellPlugins>(std::move(plugins));

  // The fields go in before build_web_view takes host_; the drop target and the window below then
  // use host_.view.
  host_.config = config_;
  host_.automation = options_.automation;
  host_.extra_page_script = options_.extra_page_script;
  host_.bridge = bridge;
  host_.on_automation_close = [this] { request_exit(); };
  build_web_view(host_);
  add_file_drop_target(GTK_WIDGET(host_.view), [bridge](std::string_view event, std::string payload) {
    bridge->emit(event, std::move(payload));
  });
  build_window();
  handle_->set_window_services(make_window_services(window_, host_.view));

  // GLib delivers these from the main loop, not inside a signal handler, so the callback may run
  // the ordinary exit path.
  g_unix_signal_add(SIGTERM, on_quit_signal, this);
  g_unix_signal_add(SIGINT, on_quit_signal, this);
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect_swapped(quit, "activate", G_CALLBACK(+[](Shell* s) { s->request_exit(); }), this);
  // The map keeps its own reference, so ours is dropped next. Actions of the application carry the
  // "app." prefix, hence "app.quit" below.
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(quit));
  g_object_unref(quit);
  const char* quit_accels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(app_, "app.quit", quit_accels);

  // A thread that cannot be created throws std::system_error, which must not pass through GLib's C
  // frames.
  try {
    start_background_work(handle_, hooks_);
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "mossling: a background thread cannot be started: %s\n", e.what());
    // g_application_quit carries no failure status, so it is kept here for run() to return.
    status_ = 1;
    g_application_quit(G_APPLICATION(app_));
  }
}

// Builds the window without presenting it; the first activation does that.
void Shell::build_window() {
  GtkWidget* window = gtk_application_window_new(app_);
  window_ = GTK_WINDOW(window);
  gtk_window_set_title(window_, config_.product_name.c_str());
  use_window_icon(window_);
  gtk_window_set_default_size(window_, config_.window_width, config_.window_height);
  gtk_window_set_child(window_, GTK_WIDGET(host_.view));
  g_signal_connect(window, "close-request", G_CALLBACK(on_close_request), this);
}

// Every launch's command line, in the primary instance: its own at start,
// and each later launch's, forwarded over D-Bus. A later launch re-opens the
// application and hands its deep links to the page.
int Shell::on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  // The first launch's own command line is skipped here: its links are in the plugins'
  // launch_links, and sending them too could hand them to the page twice.
  if (g_application_command_line_get_is_remote(line) && self->handle_) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    // Leaves out the program's name; std::min keeps the range valid when argc is 0. The strings
    // are copies, so argv can be freed at once.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    g_strfreev(argv);
    ShellPlugins::deliver_deep_links(*self->handle_, deep_links_in(args));
  }
  g_application_activate(app);
  return 0;
}

void Shell::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (!self->activated_) {
    self->activated_ = true;
    gtk_window_present(self->window_);
    return;
  }
  // A second launch: the running application is re-opened.
  handle_run_event(*self->handle_, RunEvent::reopened());
}

// TRUE stops GTK from destroying the window, so the event's reply decides whether the close goes
// ahead.
gboolean Shell::on_close_request(GtkWindow*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  const RunEventReply reply =
      handle_run_event(*self->handle_, RunEvent::close_requested(self->config_.window_label));
  return reply == RunEventReply::prevent_default ? TRUE : FALSE;
}

gboolean Shell::on_quit_signal(gpointer data) {
  static_cast<Shell*>(data)->request_exit();
  return G_SOURCE_CONTINUE;
}

// Announces the exit while the loop still runs, then makes the loop end. The reply is not
// consulted, so it cannot hold up this exit. The exited event follows from on_shutdown.
void Shell::request_exit() {
  handle_run_event(*handle_, RunEvent::exit_requested());
  g_application_quit(G_APPLICATION(app_));
}

void Shell::request_restart() {
  // Set first: once the loop has ended, run() and run_shell() decide by it.
  restart_ = true;
  request_exit();
}

// The run loop has ended: the exit sequence, once.
void Shell::on_shutdown(GApplication*, gpointer data) {
  auto* self = static_cast<Shell*>(data);
  if (self->exited_ || !self->handle_) return;
  self->exited_ = true;
  handle_run_event(*self->handle_, RunEvent::exited());
}

// Extra rows are searched first, so one with the name of a built-in command takes its place; the
// first match wins.
void Shell::route_call(CommandCall call) {
  for (const CommandRow& row : options_.extra_commands) {
    if (row.name == call.name) {
      dispatch_row(row, call);
      return;
    }
  }
  handle_command_call(std::move(call));
}

// Answers what the plugins left over. Operations without a result give a null JSON value, and an
// unknown name gives an error.
Result<json> Shell::shell_op(const std::string& op, const json& args) {
  if (op == "app.version") return json(config_.version);
  if (op == "app.name") return json(config_.product_name);
  if (op == "app.identifier") return json(config_.identifier);
  // GTK returns null when no title is set, and a JSON string cannot be built from a null pointer.
  if (op == "window.title") return json(gtk_window_get_title(window_) ? gtk_window_get_title(window_) : "");
  if (op == "window.is_visible") return json(gtk_widget_get_visible(GTK_WIDGET(window_)) == TRUE);
  if (op == "window.set_focus") {
    gtk_window_present(window_);
    return json();
  }
  if (op == "window.set_title") {
    auto title = args.find("title");
    if (title == args.end() || !title->is_string()) return Err{"window.set_title needs a title text"};
    gtk_window_set_title(window_, title->get_ref<const std::string&>().c_str());
    return json();
  }
  return Err{shell_op_unavailable_text(op)};
}

}  // namespace

int run_shell(const AppConfig& config, ShellOptions options, std::shared_ptr<ManagedState> state,
              const StartupHooks& hooks) {
  // Before anything could replace the program file.
  if (options.install_path.empty()) options.install_path = resolve_install_path();
  // Copied now, since options is moved into the shell on the next line and the path is needed
  // after the loop has ended.
  const std::filesystem::path program = options.install_path;
  Shell shell(config, std::move(options), std::move(state), hooks);
  const int status = shell.run();
  if (!shell.restart_requested()) return status;
  log_info("system", fmt::format("restart: starting {}", program.string()));
  // A successful exec never returns, so from here on started holds an error.
  Result<void> started = exec_program(program);
  log_error("system", fmt::format("restart: {}", started.error()));
  std::fprintf(stderr, "mossling: %s\n", started.error().c_str());
  return 1;
}

}  // namespace mossling
