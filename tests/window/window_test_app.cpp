// The real window and bridge with a few extra commands that only tests and
// benchmarks need: echoes (sync and async), a large answer, commands that
// emit events (a given value, or pieces of a text) before they answer, a page-side recorder, and a pick in the
// character palette. Every other name goes to the real
// dispatcher. Its own application id, so it never meets a running Mossling.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/managed_state.hpp"
#include "app/startup.hpp"
#include "core/child_process.hpp"
#include "core/env.hpp"
#include "core/json.hpp"
#include "shell/app_config.hpp"
#include "shell/shell.hpp"
#include "shell/window_services.hpp"

namespace mossling {
namespace {

Result<json> echo(CommandContext& ctx) { return json::parse(ctx.text("value")); }

// Appends its value and a line feed to $HOME/page-record.txt.
Result<json> record(CommandContext& ctx) {
  Result<EnvSnapshot> env = read_env_snapshot();
  if (!env) return Err{env.error()};
  std::ofstream(env->home + "/page-record.txt", std::ios::app) << ctx.text("value") << "\n";
  return json();
}

Result<json> blob(CommandContext& ctx) { return json(std::string(ctx.u64("bytes"), 'x')); }

// Emits `count` events called `event` with payloads 0..count-1, then answers count.
Result<json> emit_then_answer(CommandContext& ctx) {
  const std::uint64_t count = ctx.u64("count");
  for (std::uint64_t i = 0; i < count; ++i) ctx.app().emit(ctx.text("event"), json(i));
  return json(count);
}

// Emits the JSON `value` as one event called `event`, then answers it.
Result<json> emit_value(CommandContext& ctx) {
  Result<json> value = parse_json(ctx.text("value"));
  if (!value) return Err{value.error()};
  ctx.app().emit(ctx.text("event"), *value);
  return *value;
}

// Emits `count` pieces of one text called `event` ("0,", "1,", ...), then answers count.
Result<json> emit_pieces(CommandContext& ctx) {
  const std::uint64_t count = ctx.u64("count");
  for (std::uint64_t i = 0; i < count; ++i) ctx.app().emit_piece(ctx.text("event"), std::to_string(i) + ",");
  return json(count);
}

// Types `value` as though the user picked it in the open character palette.
Result<void> pick_emoji(CommandContext& ctx) {
  std::shared_ptr<WindowServices> services = ctx.app().window_services();
  if (!services) return Err("no window");
  return pick_from_open_palette(*services, ctx.text("value"));
}

std::vector<CommandRow> test_commands() {
  using enum CommandMode;
  return {
      {"test_echo", Sync, {arg::text("value")}, echo},
      {"test_echo_async", Async, {arg::text("value")}, echo},
      {"test_blob", Async, {arg::u64("bytes")}, blob},
      {"test_record", Sync, {arg::text("value")}, record},
      {"test_emit_then_answer", Async, {arg::text("event"), arg::u64("count")}, emit_then_answer},
      {"test_emit_then_answer_sync", Sync, {arg::text("event"), arg::u64("count")}, emit_then_answer},
      {"test_emit_value", Async, {arg::text("event"), arg::text("value")}, emit_value},
      {"test_emit_pieces", Async, {arg::text("event"), arg::u64("count")}, emit_pieces},
      {"test_pick_emoji", Sync, {arg::text("value")}, pick_emoji},
  };
}

int run(int argc, char** argv) {
  ignore_sigpipe();
  Result<ShellOptions> options = parse_shell_options(argc, argv);
  if (!options) {
    std::fprintf(stderr, "%s\n", options.error().c_str());
    return 2;
  }
  options->application_id = "com.brindleworks.mossling.WindowTest";
  options->extra_commands = test_commands();
  // Tests that cannot use WebDriver hand the page a script this way.
  if (const char* script = std::getenv("MOSSLING_TEST_PAGE_SCRIPT")) options->extra_page_script = script;
  Result<AppConfig> config = generate_app_configuration_on_large_stack();
  if (!config) return 101;
  prepare_environment();
  return run_shell(*config, std::move(*options), std::make_shared<ManagedState>(), StartupHooks{});
}

}  // namespace
}  // namespace mossling

int main(int argc, char** argv) { return mossling::run(argc, argv); }
