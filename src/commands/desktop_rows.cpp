// Desktop commands: paths and links, notes links, the character palette,
// browser launch, privacy permissions, the window screenshot, bug reports.
#include "commands/area_rows.hpp"
#include "desktop/browser_launch.hpp"
#include "desktop/bug_report.hpp"
#include "desktop/character_palette.hpp"
#include "desktop/notes_links.hpp"
#include "desktop/open_links.hpp"
#include "desktop/privacy.hpp"
#include "desktop/screenshot.hpp"

namespace mossling {

// Appends the desktop commands to the caller's table, each row tying a command name to a mode, the
// arguments it takes and the function that serves it. No command runs here, and rows already in
// the vector keep their place in front.
void add_desktop_rows(std::vector<CommandRow>& rows) {
  using enum CommandMode;
  // The whole list is built first and then copied to the end. Names are not compared with those
  // already present, so a second call on the same vector would add each row again.
  rows.insert(rows.end(), {
      {"open_path", Async, {arg::text("path")}, commands::open_path},
      {"open_external_url", Async, {arg::text("url")}, commands::open_external_url},
      {"open_apple_note", Async, {arg::text("noteId")}, commands::open_apple_note},
      {"get_apple_note_title", Async, {arg::text("noteId")}, commands::get_apple_note_title},
      {"show_emoji_picker", Sync, {}, commands::show_emoji_picker},
      {"ensure_chrome_running", Async, {}, commands::ensure_chrome_running},
      {"reset_tcc_permission", Async, {arg::text("tccService")}, commands::reset_tcc_permission},
      {"check_automation_permission",
       Async,
       {arg::text("targetBundleId")},
       commands::check_automation_permission},
      {"capture_screenshot", Async, {}, commands::capture_screenshot},
      {"collect_bug_report_logs", Async, {}, commands::collect_bug_report_logs},
  });
}

}  // namespace mossling
