/*
 * Carries a call's arguments to its handler and the outcome back to the page. add_argument stores
 * the decoded values, which the typed getters look up through value(). answer_from turns the
 * handler's Result into an Answer, and a Responder passes the first Answer it gets to its sink and
 * drops later ones.
 */
#include "app/command.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace mossling {

// Responder

Responder::Responder(Responder&& other) noexcept
    : sink_(std::move(other.sink_)), answered_(other.answered_) {
  other.answered_ = true;  // a moved-from responder answers nothing
}

Responder& Responder::operator=(Responder&& other) noexcept {
  sink_ = std::move(other.sink_);
  answered_ = other.answered_;
  other.answered_ = true;
  return *this;
}

void Responder::answer(Answer a) {
  if (answered_) return;
  // Set before the sink runs, so a sink that reaches this responder again cannot answer twice.
  answered_ = true;
  if (sink_) sink_(std::move(a));
}

void Responder::resolve(const json& value) { answer(detail::answer_from(Result<json>(value))); }

void Responder::resolve(const ordered_json& value) {
  answer(detail::answer_from(Result<ordered_json>(value)));
}

// Handler results

namespace detail {
namespace {
template <class J>
Answer answer_from_value(Result<J>& r) {
  // A value that cannot be serialised rejects the call just as a handler error does.
  if (!r) return Answer::rejected(r.error());
  Result<std::string> text = to_compact_json(r.value());
  if (!text) return Answer::rejected(text.error());
  return Answer::resolved(std::move(text.value()));
}
}  // namespace

Answer answer_from(Result<json> r) { return answer_from_value(r); }
Answer answer_from(Result<ordered_json> r) { return answer_from_value(r); }
Answer answer_from(Result<void> r) {
  if (!r) return Answer::rejected(r.error());
  return Answer::resolved("null");
}
}  // namespace detail

// CommandContext

CommandContext::CommandContext(std::string_view command, std::shared_ptr<AppHandle> app,
                               std::string window)
    : command_(command), app_(std::move(app)), window_(std::move(window)) {}

// Add all arguments before handing out references: text() and text_list() point into args_, and a
// push_back that reallocates leaves them dangling.
void CommandContext::add_argument(const ArgSpec& spec, ArgValue value) {
  args_.push_back({spec, std::move(value)});
}

const ArgValue& CommandContext::value(std::string_view key, ArgKind kind) const {
  for (const Decoded& d : args_) {
    // Key and kind must both match, so text("x") throws when the row declares x as optional text.
    // With a repeated key and kind the first one wins.
    if (d.spec.key == key && d.spec.kind == kind) return d.value;
  }
  throw std::logic_error(
      fmt::format("command {} declares no argument {} of the kind asked for", command_, key));
}

const std::string& CommandContext::text(std::string_view key) const {
  // std::get throws if the stored alternative does not fit the declared kind, so add_argument must
  // be given a matching pair.
  return std::get<std::string>(value(key, ArgKind::Text));
}

std::optional<std::string> CommandContext::optional_text(std::string_view key) const {
  const ArgValue& v = value(key, ArgKind::OptionalText);
  // An empty string that was sent is still a value; the monostate of an absent argument becomes
  // nullopt.
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

std::uint32_t CommandContext::u32(std::string_view key) const {
  return std::get<std::uint32_t>(value(key, ArgKind::U32));
}

std::optional<std::uint32_t> CommandContext::optional_u32(std::string_view key) const {
  const ArgValue& v = value(key, ArgKind::OptionalU32);
  if (const auto* n = std::get_if<std::uint32_t>(&v)) return *n;
  return std::nullopt;
}

std::uint64_t CommandContext::u64(std::string_view key) const {
  return std::get<std::uint64_t>(value(key, ArgKind::U64));
}

const std::vector<std::string>& CommandContext::text_list(std::string_view key) const {
  return std::get<std::vector<std::string>>(value(key, ArgKind::TextList));
}

std::optional<std::vector<std::string>> CommandContext::optional_text_list(
    std::string_view key) const {
  const ArgValue& v = value(key, ArgKind::OptionalTextList);
  // Likewise an empty list stays distinct from an absent one. The list is copied, unlike in
  // text_list().
  if (const auto* list = std::get_if<std::vector<std::string>>(&v)) return *list;
  return std::nullopt;
}

}  // namespace mossling
