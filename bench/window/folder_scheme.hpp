#pragma once
// A folder on disk served on a custom scheme of a web context, the way the
// window serves its embedded interface: for the bench's own web views.
#include <string>

typedef struct _WebKitWebContext WebKitWebContext;

namespace mossling::window_bench {

// Serves `folder` as <scheme>://localhost/...; "/" is index.html.
void serve_folder(WebKitWebContext* context, const char* scheme, std::string folder);

}  // namespace mossling::window_bench
