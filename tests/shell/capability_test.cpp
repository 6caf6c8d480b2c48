/*
 * Checks by name which shell operations the page may call, and the text given for a refused one.
 */
#include "shell/capability.hpp"

#include <gtest/gtest.h>

namespace mossling {
namespace {

TEST(Capability, GrantsTheReadOnlySetThePluginsAndFocusAndTitleOnly) {
  for (const char* op : {"app.version", "event.listen", "window.is_visible", "window.inner_size", "path.join",
                         "deep_link.get_current", "process.restart", "updater.check",
                         "updater.download_and_install", "window.set_focus", "window.set_title", "menu.new",
                         "tray.set_tooltip"}) {
    EXPECT_TRUE(shell_op_granted(op)) << op;
  }
  // The later entries are near misses: "menu." has a granted prefix but no operation after it,
  // "app.version.extra" continues a granted name, and the last differs only in case. Matching by a
  // loose prefix or ignoring case would let them through.
  for (const char* op : {"window.set_size", "window.set_position", "window.close", "window.destroy",
                         "window.set_fullscreen", "process.exit", "shell.execute", "fs.read_file", "menu.", "",
                         "app.version.extra", "WINDOW.SET_TITLE"}) {
    EXPECT_FALSE(shell_op_granted(op)) << op;
  }
  EXPECT_EQ(shell_op_refused_text("window.set_size"), "window.set_size not allowed");
}

}  // namespace
}  // namespace mossling
