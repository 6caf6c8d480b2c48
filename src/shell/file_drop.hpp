#pragma once
// Files dragged onto the web view reach the page as events with their paths
// (src/shell only): "drag-enter" {paths, position}, "drag-over" {position},
// "drag-drop" {paths, position} and "drag-leave" (no payload). WebKit alone
// would hand the page File objects without paths.
#include <functional>
#include <string>
#include <string_view>

typedef struct _GtkWidget GtkWidget;

namespace mossling {

using EmitJson = std::function<void(std::string_view event, std::string payload_json)>;

// Adds the drop target to `view`; `emit` sends an event to the page.
void add_file_drop_target(GtkWidget* view, EmitJson emit);

}  // namespace mossling
