#pragma once
// Everything a command needs: the call as the shell hands it over, the
// argument kinds, decode_argument, the context a handler runs with, and the
// handler type. Adding a command is one row in its area's file of src/commands/ plus one
// handler function:
//
//   Result<json> list_agent_skills(CommandContext& ctx) {
//     const std::string& agent_id = ctx.text("agentId");
//     ...
//     return json::array();
//   }
//   {"list_agent_skills", CommandMode::Async, {arg::text("agentId")}, list_agent_skills},
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace mossling {

enum class CommandMode { Sync, Async };

enum class ArgKind {
  Text,
  OptionalText,
  U32,
  OptionalU32,
  U64,
  TextList,
  OptionalTextList,
  State,  // a managed-state record; never read from the JSON
};

struct ArgSpec {
  std::string_view key;  // the camelCase key; for State, the record's name
  ArgKind kind;
  std::size_t max_bytes = 0;  // for a text: the most it may hold; 0 for no bound
};

// Bounds for the texts of synchronous commands. They run on the window's
// thread, so a call carries no more than its purpose needs; a longer text is
// refused before the command starts.
namespace arg_bytes {
inline constexpr std::size_t kName = 1024;            // an id, a provider word, a level, a file name
inline constexpr std::size_t kPath = 4096;            // a path of the file system
inline constexpr std::size_t kField = 64 * 1024;      // a key, a token, a line of a form
inline constexpr std::size_t kText = 4 * 1024 * 1024;  // a message someone wrote
}  // namespace arg_bytes

// Argument declarations for the command table, in decode order.
namespace arg {
constexpr ArgSpec text(std::string_view key, std::size_t max_bytes = 0) {
  return {key, ArgKind::Text, max_bytes};
}
constexpr ArgSpec optional_text(std::string_view key, std::size_t max_bytes = 0) {
  return {key, ArgKind::OptionalText, max_bytes};
}
constexpr ArgSpec u32(std::string_view key) { return {key, ArgKind::U32}; }
constexpr ArgSpec optional_u32(std::string_view key) { return {key, ArgKind::OptionalU32}; }
constexpr ArgSpec u64(std::string_view key) { return {key, ArgKind::U64}; }
constexpr ArgSpec text_list(std::string_view key) { return {key, ArgKind::TextList}; }
constexpr ArgSpec optional_text_list(std::string_view key) {
  return {key, ArgKind::OptionalTextList};
}
template <class Record>
constexpr ArgSpec state() {
  return {Record::kName, ArgKind::State};
}
}  // namespace arg

// A decoded argument; monostate when an optional one is absent (and for State).
using ArgValue =
    std::variant<std::monostate, std::string, std::uint32_t, std::uint64_t, std::vector<std::string>>;

// The arguments of a call: a JSON value (normally an object), or a raw byte
// body that the page sent instead of JSON.
struct CommandArgs {
  json value;
  bool bytes_payload = false;

  static CommandArgs from_json(json v) { return {std::move(v), false}; }
  static CommandArgs from_bytes() { return {json(), true}; }
};

// One argument of command `command`: its value, nothing for an absent
// optional one, or the rejection text of the call.
Result<ArgValue> decode_argument(std::string_view command, const ArgSpec& spec,
                                 const CommandArgs& args);

// The outcome of a call as the page receives it.
struct Answer {
  bool ok = false;
  std::string text;  // compact JSON when ok, else the rejection text

  static Answer resolved(std::string json_text) { return {true, std::move(json_text)}; }
  static Answer rejected(std::string error) { return {false, std::move(error)}; }
};

// Answers one call, once; later answers are ignored. Usable from any thread
// (one at a time). The shell supplies the sink.
class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  Responder() = default;
  explicit Responder(Sink sink) : sink_(std::move(sink)) {}
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  void answer(Answer a);
  void reject(std::string text) { answer(Answer::rejected(std::move(text))); }
  // Serialises the value; a serialisation failure rejects with its text.
  void resolve(const json& value);
  void resolve(const ordered_json& value);

  bool answered() const { return answered_; }

 private:
  Sink sink_;
  bool answered_ = false;
};

// A call as the shell hands it to dispatch_command.
struct CommandCall {
  std::string name;
  CommandArgs args;
  Responder responder;
  std::string window;  // label of the calling window
  std::shared_ptr<AppHandle> app;
};

// What a handler runs with: its decoded arguments, the application and the
// calling window. Asking for a key the row does not declare (or under another
// kind) is a programming error and rejects the call with a text saying so.
class CommandContext {
 public:
  CommandContext(std::string_view command, std::shared_ptr<AppHandle> app, std::string window);

  std::string_view command() const { return command_; }
  AppHandle& app() const { return *app_; }
  const std::shared_ptr<AppHandle>& app_ptr() const { return app_; }
  const std::string& window() const { return window_; }

  template <class Record>
  Record& state() const {
    return app_->state<Record>();
  }

  const std::string& text(std::string_view key) const;
  std::optional<std::string> optional_text(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint32_t> optional_u32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  const std::vector<std::string>& text_list(std::string_view key) const;
  std::optional<std::vector<std::string>> optional_text_list(std::string_view key) const;

  void add_argument(const ArgSpec& spec, ArgValue value);

 private:
  const ArgValue& value(std::string_view key, ArgKind kind) const;

  std::string_view command_;
  std::shared_ptr<AppHandle> app_;
  std::string window_;
  struct Decoded {
    ArgSpec spec;
    ArgValue value;
  };
  std::vector<Decoded> args_;
};

namespace detail {
Answer answer_from(Result<json> r);
Answer answer_from(Result<ordered_json> r);
Answer answer_from(Result<void> r);
}  // namespace detail

// A command body. Built from any function or lambda taking CommandContext& and
// returning Result<json>, Result<ordered_json> (records with a fixed key
// order) or Result<void> (answers JSON null). An error text rejects the call
// with exactly that text; an escaping exception rejects with its what().
class CommandHandler {
 public:
  // Implicit, so that a table row can name a plain function.
  template <class F>
    requires(!std::same_as<std::decay_t<F>, CommandHandler> && std::invocable<F&, CommandContext&>)
  CommandHandler(F f)
      : fn_([f = std::move(f)](CommandContext& ctx) mutable { return detail::answer_from(f(ctx)); }) {}

  Answer operator()(CommandContext& ctx) const { return fn_(ctx); }

 private:
  std::function<Answer(CommandContext&)> fn_;
};

// One row of the command table.
struct CommandRow {
  std::string_view name;
  CommandMode mode;
  std::vector<ArgSpec> args;  // in decode order
  CommandHandler handler;
};

}  // namespace mossling
