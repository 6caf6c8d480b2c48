#include "app/dispatch.hpp"

#include <fmt/format.h>

#include "core/file_lock.hpp"
#include "core/runtime.hpp"

namespace mossling {
namespace {

// Decodes the arguments in table order (the first rejection ends the call),
// then runs the body. Every path yields exactly one answer.
Answer run_row(const CommandRow& row, CommandCall& call) {
  try {
    CommandContext ctx(row.name, call.app, std::move(call.window));
    for (const ArgSpec& spec : row.args) {
      Result<ArgValue> value = decode_argument(row.name, spec, call.args);
      if (!value) return Answer::rejected(value.error());
      ctx.add_argument(spec, std::move(value.value()));
    }
    return row.handler(ctx);
  } catch (...) {
    return Answer::rejected(detail::current_exception_text());
  }
}

}  // namespace

void dispatch_row(const CommandRow& row, CommandCall& call) {
  if (row.mode == CommandMode::Sync) {
    // The window waits on this call: the locks it takes wait only briefly.
    SynchronousCallScope window_waits;
    call.responder.answer(run_row(row, call));
    return;
  }
  // The task owns the call (shared only because std::function must be copyable).
  auto owned = std::make_shared<CommandCall>(std::move(call));
  spawn_task([&row, owned] { owned->responder.answer(run_row(row, *owned)); });
}

std::string command_not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

}  // namespace mossling
