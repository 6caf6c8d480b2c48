// `tidewell skills list`: the gateway's table of the skills it knows, drawn
// with box characters the way a terminal shows it. Tests hand it a table of
// their own through TIDEWELL_FAKE_SKILLS_TABLE.
#include <fmt/format.h>

#include "commands.hpp"
#include "files.hpp"
#include "knobs.hpp"
#include "gateway_log.hpp"

namespace tidewell_standin {

namespace {

// A bundled skill that is ready (with a description wrapped over two rows),
// one that is missing its tool, and a workspace skill.
constexpr const char* kDefaultTable =
    "┌───────────┬──────────────┬─────────────────────────┬──────────────────┐\n"
    "│ Status    │ Skill        │ Description             │ Source           │\n"
    "├───────────┼──────────────┼─────────────────────────┼──────────────────┤\n"
    "│ ✓ ready   │ 🌤 weather   │ Get current weather and │ tidewell-bundled │\n"
    "│           │              │ forecasts               │                  │\n"
    "│ ✗ missing │ 🐙 github    │ GitHub CLI helper       │ tidewell-bundled │\n"
    "│ ✓ ready   │ 📝 notes     │ Workspace notes         │ tidewell-workspace│\n"
    "└───────────┴──────────────┴─────────────────────────┴──────────────────┘\n";

}  // namespace

int run_skills(const Args& args) {
  if (args.empty() || args[0] != "list") return err_line("error: skills list"), 1;
  std::string table = kDefaultTable;
  if (std::optional<std::string> file = knob("TIDEWELL_FAKE_SKILLS_TABLE")) {
    Result<std::string> text = read_text(*file);
    if (!text) return err_line(fmt::format("Cannot read {}: {}", *file, text.error())), 1;
    table = *text;
  }
  write_fd(1, table);
  return static_cast<int>(knob_int("TIDEWELL_FAKE_SKILLS_EXIT", 0));
}

}  // namespace tidewell_standin
