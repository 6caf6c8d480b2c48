/*
 * Puts an emoji chooser over the web view and takes pictures of the page, on behalf of commands
 * that know only the WindowServices interface. Opening the palette takes a round trip: a script
 * asks the page where its focused field is, the answer places the popover, and a picked character
 * goes back into the page through a second script. Both that query and a snapshot finish in
 * callbacks, so what those callbacks need travels as their user data: a counted reference to the
 * chooser, or a heap box with the caller's function. Window, view and chooser are held through
 * weak pointers that turn null when the widgets go.
 */
#include "shell/window_services.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>

#include "core/json.hpp"

namespace mossling {
namespace {

// Where the page's focused field is, in CSS pixels: [left, top, width,
// height], or null when nothing but the page itself has the focus.
constexpr const char* kFocusedFieldScript = R"(JSON.stringify((() => {
  const e = document.activeElement;
  if (!e || e === document.body || e === document.documentElement) return null;
  const r = e.getBoundingClientRect();
  return [r.left, r.top, r.width, r.height];
})()))";

// The user picked a character: it goes into the field that had the focus,
// as typing would put it there, so the page sees an input event.
void on_emoji_picked(GtkEmojiChooser* chooser, const char* text, gpointer) {
  // The chooser's parent is the web view, set in palette(), so the handler needs no user data. A
  // chooser already detached from its view has no parent, and the pick is dropped.
  GtkWidget* view = gtk_widget_get_parent(GTK_WIDGET(chooser));
  if (view == nullptr || text == nullptr) return;
  gtk_widget_grab_focus(view);
  const std::string literal = json(text).dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
  const std::string script = fmt::format("document.execCommand('insertText', false, {});", literal);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                      nullptr);
}

// Points the chooser at the focused field (the middle of the view when there
// is none) and shows it.
void popup_at(GtkWidget* chooser, const json& rect) {
  GtkWidget* view = gtk_widget_get_parent(chooser);
  if (view == nullptr) return;
  const int width = gtk_widget_get_width(view);
  const int height = gtk_widget_get_height(view);
  GdkRectangle target{width / 2, height / 2, 1, 1};
  // A null or malformed answer keeps the one-pixel target in the middle of the view.
  if (rect.is_array() && rect.size() == 4 &&
      std::all_of(rect.begin(), rect.end(), [](const json& v) { return v.is_number(); })) {
    const double zoom = webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view));
    // CSS pixels times the zoom level give the view's own pixels, then each value is cut to the
    // visible part. In a view 800 wide at zoom 1.5, a field at left 100 with width 500 gives x 150
    // and width 750, cut to 650. The inner std::max keeps the clamp's bounds in order when the
    // view has no size yet.
    target.x = std::clamp(static_cast<int>(rect[0].get<double>() * zoom), 0, std::max(0, width - 1));
    target.y = std::clamp(static_cast<int>(rect[1].get<double>() * zoom), 0, std::max(0, height - 1));
    target.width = std::clamp(static_cast<int>(rect[2].get<double>() * zoom), 1, std::max(1, width - target.x));
    target.height = std::clamp(static_cast<int>(rect[3].get<double>() * zoom), 1, std::max(1, height - target.y));
  }
  gtk_popover_set_pointing_to(GTK_POPOVER(chooser), &target);
  gtk_popover_popup(GTK_POPOVER(chooser));
}

// A failed script, a result that is no string or text that does not parse leaves the rectangle
// null, so the palette still opens, only in the middle. The reference taken in
// show_character_palette is given back at the end.
void on_focused_field(GObject* view, GAsyncResult* result, gpointer data) {
  GtkWidget* chooser = GTK_WIDGET(data);
  json rect;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
    if (jsc_value_is_string(value)) {
      char* text = jsc_value_to_string(value);
      if (Result<json> read = parse_json(text)) rect = std::move(*read);
      g_free(text);
    }
    g_object_unref(value);
  }
  popup_at(chooser, rect);
  g_object_unref(chooser);
}

// Carries the caller's function through GLib's untyped user data; snapshot_page allocates it and
// on_snapshot frees it.
struct SnapshotDone {
  std::function<void(Result<PageSnapshot>)> done;
};

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes ownership at once, so the box is freed on the error path too.
  std::unique_ptr<SnapshotDone> owner(static_cast<SnapshotDone*>(data));
  GError* error = nullptr;
  GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (texture == nullptr) {
    std::string text = error != nullptr ? error->message : "no image";
    g_clear_error(&error);
    owner->done(Err(std::move(text)));
    return;
  }
  PageSnapshot snapshot;
  snapshot.width = gdk_texture_get_width(texture);
  snapshot.height = gdk_texture_get_height(texture);
  // Four bytes a pixel with no padding between rows: 800 by 600 gives a stride of 3200 and
  // 1,920,000 in all. Widening before the multiplication keeps a large picture from overflowing
  // int.
  snapshot.stride = static_cast<std::size_t>(snapshot.width) * 4;
  snapshot.pixels.resize(snapshot.stride * static_cast<std::size_t>(snapshot.height));
  // GDK_MEMORY_DEFAULT: premultiplied blue, green, red, alpha.
  gdk_texture_download(texture, reinterpret_cast<guchar*>(snapshot.pixels.data()), snapshot.stride);
  g_object_unref(texture);
  owner->done(std::move(snapshot));
}

class GtkWindowServices final : public WindowServices {
 public:
  GtkWindowServices(GtkWindow* window, WebKitWebView* view) : window_(window), view_(view) {
    // GLib keeps the address of the field and writes null there when the widget goes, so this
    // object must stay where it was built.
    g_object_add_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    g_object_add_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
  }

  ~GtkWindowServices() override {
    // A field still set is still registered; left so, GLib would later write into freed memory.
    if (window_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(window_), reinterpret_cast<gpointer*>(&window_));
    if (view_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(view_), reinterpret_cast<gpointer*>(&view_));
    if (chooser_ != nullptr) g_object_remove_weak_pointer(G_OBJECT(chooser_), reinterpret_cast<gpointer*>(&chooser_));
  }

  void show_character_palette() override {
    GtkWidget* chooser = palette();
    if (chooser == nullptr) return;
    // The extra reference keeps the chooser alive until on_focused_field has run, even if the view
    // goes meanwhile. A chooser from palette() also means that view_ is set.
    webkit_web_view_evaluate_javascript(view_, kFocusedFieldScript, -1, nullptr, nullptr, nullptr, on_focused_field,
                                        g_object_ref(chooser));
  }

  bool main_window_shown() override {
    return window_ != nullptr && gtk_widget_get_visible(GTK_WIDGET(window_)) &&
           gtk_widget_get_mapped(GTK_WIDGET(window_));
  }

  void snapshot_page(std::function<void(Result<PageSnapshot>)> done) override {
    if (view_ == nullptr) {
      // The caller hears of the failure here, before this method returns; otherwise the answer
      // comes later, from on_snapshot.
      done(Err("the web view is gone"));
      return;
    }
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 on_snapshot, new SnapshotDone{std::move(done)});
  }

  Result<void> pick(std::string_view emoji) {
    // The chooser outlives its closing, so being set is not enough: it must be visible too.
    if (chooser_ == nullptr || !gtk_widget_get_visible(chooser_)) return Err("the character palette is not open");
    // As the chooser does on a click: close, then hand over the pick.
    gtk_popover_popdown(GTK_POPOVER(chooser_));
    // The signal takes a C string, and a string_view need not end in a null byte.
    const std::string text(emoji);
    g_signal_emit_by_name(chooser_, "emoji-picked", text.c_str());
    return {};
  }

 private:
  // The one chooser, attached to the view on first use and detached when
  // the view goes.
  GtkWidget* palette() {
    if (view_ == nullptr) return nullptr;
    if (chooser_ == nullptr) {
      chooser_ = gtk_emoji_chooser_new();
      gtk_widget_set_parent(chooser_, GTK_WIDGET(view_));
      g_signal_connect(chooser_, "emoji-picked", G_CALLBACK(on_emoji_picked), nullptr);
      // GTK leaves a child added with gtk_widget_set_parent to whoever added it, so it must be
      // detached when the view is destroyed.
      g_signal_connect(view_, "destroy",
                       G_CALLBACK(+[](GtkWidget*, gpointer chooser) { gtk_widget_unparent(GTK_WIDGET(chooser)); }),
                       chooser_);
      g_object_add_weak_pointer(G_OBJECT(chooser_), reinterpret_cast<gpointer*>(&chooser_));
    }
    return chooser_;
  }

  GtkWindow* window_;
  WebKitWebView* view_;
  GtkWidget* chooser_ = nullptr;
};

}  // namespace

std::shared_ptr<WindowServices> make_window_services(GtkWindow* window, WebKitWebView* view) {
  return std::make_shared<GtkWindowServices>(window, view);
}

Result<void> pick_from_open_palette(WindowServices& services, std::string_view emoji) {
  // Another implementation of the interface gets an error here instead of a bad cast.
  auto* gtk = dynamic_cast<GtkWindowServices*>(&services);
  if (gtk == nullptr) return Err("these window services have no palette");
  return gtk->pick(emoji);
}

}  // namespace mossling
