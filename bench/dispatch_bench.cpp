// Dispatcher overhead per synchronous call: the whole path of is_debug_mode
// through dispatch_command (lookup, context, answer serialisation, responder)
// against its body alone (the environment snapshot). The difference is what
// the dispatcher costs; the goal is under 2 µs.
#include <benchmark/benchmark.h>

#include <memory>

#include "app/app_commands.hpp"
#include "commands/command_table.hpp"
#include "app/recording_app_handle.hpp"
#include "core/env.hpp"

namespace mossling {
namespace {

void BM_IsDebugModeBody(benchmark::State& state) {
  for (auto _ : state) {
    Result<EnvSnapshot> snap = read_env_snapshot();
    benchmark::DoNotOptimize(snap.ok() && snap->debug);
  }
}
BENCHMARK(BM_IsDebugModeBody);

void BM_DispatchIsDebugMode(benchmark::State& state) {
  auto app = std::make_shared<RecordingAppHandle>();
  std::string last;
  for (auto _ : state) {
    CommandCall call{"is_debug_mode", CommandArgs::from_json(json::object()),
                     Responder([&last](Answer a) { last = std::move(a.text); }), "main", app};
    benchmark::DoNotOptimize(dispatch_command(call));
  }
  if (last != "false" && last != "true") state.SkipWithError("unexpected answer");
}
BENCHMARK(BM_DispatchIsDebugMode);

}  // namespace
}  // namespace mossling
