/*
 * Each reading command builds a shell line, runs it, checks the answer as strict JSON against a
 * table of fields, builds typed records and writes them back as ordered JSON for the caller. The
 * field tables drive the checking: their order is both the layout of records given as arrays and
 * the index the builders use. Faults found while parsing carry a message up to records_json, which
 * turns them into an empty list; an error from running the program is passed on instead. Closing a
 * thread skips the parsing and looks at the exit code alone.
 */
#include "chat/mailbox.hpp"

#include <span>

#include <fmt/format.h>

#include "app/command_result.hpp"
#include "app/shell_runner.hpp"
#include "core/json_repeats.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"

namespace mossling {
namespace {

// OptionalText accepts a string, a null or no value; the other two kinds must be present.
enum class FieldKind { Text, OptionalText, Count };

struct Field {
  std::string_view key;
  FieldKind kind;
};

// The order is fixed by parse_mailbox_threads, which reads these values by position: a field moved
// or inserted here needs its indices changed there.
constexpr Field kThreadFields[] = {
    {"id", FieldKind::Text},          {"from_agent", FieldKind::Text},
    {"to_agent", FieldKind::Text},    {"topic", FieldKind::OptionalText},
    {"session_key", FieldKind::Text}, {"status", FieldKind::Text},
    {"created_at", FieldKind::Count}, {"updated_at", FieldKind::Count},
};

constexpr Field kMessageFields[] = {{"role", FieldKind::Text}, {"text", FieldKind::Text}};

// Goes into the shell line unquoted, because the shell expands "~" only outside quotes.
constexpr std::string_view kProgram = "~/.tidewell/skills/mailbox/mailbox";

bool fits(const json& value, FieldKind kind) {
  switch (kind) {
    case FieldKind::Text:
      return value.is_string();
    case FieldKind::OptionalText:
      return value.is_string() || value.is_null();
    case FieldKind::Count:
      // Whole numbers only: a fraction or exponent parses as a float.
      return value.is_number_unsigned() ||
             (value.is_number_integer() && value.get<std::int64_t>() >= 0);
  }
  return false;
}

// Strict JSON in which an object directly inside the root array may not
// repeat a key of `fields` (which would leave its value ambiguous).
Result<json> parse_checking_repeats(std::string_view text, std::span<const Field> fields) {
  return parse_json_refusing_repeats(text, [fields](const JsonPlace& place, std::string_view key) {
    // Repeats matter only in the records themselves: [{"id":"a","id":"b"}] is refused, while an
    // object nested deeper in a record may repeat its keys.
    if (place != JsonPlace{"[]"}) return false;
    for (const Field& f : fields)
      if (f.key == key) return true;
    return false;
  });
}

// The values of one record in field order (nullptr for a missing topic).
Result<std::vector<const json*>> record_values(const json& record, std::span<const Field> fields) {
  // The pointers refer into `record`, so they are good only while the parsed document lives.
  std::vector<const json*> values;
  if (record.is_array()) {
    // Values given by position must all be there: a thread without a topic needs a null in fourth
    // place, since seven values are refused.
    if (record.size() != fields.size()) return Err("wrong number of values");
    for (std::size_t i = 0; i < fields.size(); ++i) values.push_back(&record[i]);
  } else if (record.is_object()) {
    for (const Field& f : fields) {
      auto it = record.find(f.key);
      values.push_back(it == record.end() ? nullptr : &*it);
    }
  } else {
    return Err("not a record");
  }
  // One check serves both forms. {"id":"a"} passes at id and stops with "missing from_agent"; a
  // null id is present but no string, so it gives "invalid id". Past this loop only an
  // OptionalText value can be nullptr.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (values[i] == nullptr && fields[i].kind != FieldKind::OptionalText)
      return Err(fmt::format("missing {}", fields[i].key));
    if (values[i] != nullptr && !fits(*values[i], fields[i].kind))
      return Err(fmt::format("invalid {}", fields[i].key));
  }
  return values;
}

// Every record of the output, or the first fault.
template <class Record, class Build>
Result<std::vector<Record>> parse_records(std::string_view output, std::span<const Field> fields,
                                          Build build) {
  Result<json> root = parse_checking_repeats(trim_unicode_ws(output), fields);
  if (!root) return Err(root.error());
  if (!root->is_array()) return Err("not an array");
  std::vector<Record> records;
  for (const json& element : *root) {
    // One bad record drops those already built, so a caller never gets a partial list.
    Result<std::vector<const json*>> values = record_values(element, fields);
    if (!values) return Err(values.error());
    records.push_back(build(*values));
  }
  return records;
}

std::string text_at(const std::vector<const json*>& v, std::size_t i) {
  return v[i]->get<std::string>();
}

// Arguments are pasted in as they stand, so a caller must quote any value from outside first.
// Standard error is discarded and never mixes with the JSON.
std::string mailbox_line(std::string_view arguments) { return fmt::format("{} {} 2>/dev/null", kProgram, arguments); }

// Runs one line of the program whose answer is read; its standard output
// when it succeeded, nothing when it failed, and an error when the answer
// is past what any reader may parse: said, never shown as no threads.
Result<std::optional<std::string>> run_mailbox_reading(std::string_view arguments) {
  Result<CommandResult> r = run_shell_for_document(mailbox_line(arguments), timing().mailbox_command_limit,
                                                   {.what = "mailbox answer", .max_bytes = kMaxMailboxAnswer});
  if (!r) return Err(r.error());
  // An empty optional marks a failed run, as opposed to a successful run that printed nothing;
  // records_json answers both with an empty list.
  if (r->exit_code != 0) return std::optional<std::string>();
  return std::optional<std::string>(std::move(r->output));
}

template <class Record>
Result<ordered_json> records_json(const Result<std::optional<std::string>>& output,
                                  Result<std::vector<Record>> (*parse)(std::string_view)) {
  if (!output) return Err(output.error());
  ordered_json out = ordered_json::array();
  if (!*output || trim_unicode_ws(**output).empty()) return out;
  Result<std::vector<Record>> records = parse(**output);
  if (!records) return out;
  for (const Record& record : *records) out.push_back(to_json(record));
  return out;
}

}  // namespace

ordered_json to_json(const MailboxThread& t) {
  ordered_json out = ordered_json::object();
  out["id"] = t.id;
  out["from_agent"] = t.from_agent;
  out["to_agent"] = t.to_agent;
  // A thread without a topic still gets the key, with null as its value.
  out["topic"] = t.topic ? ordered_json(*t.topic) : nullptr;
  out["session_key"] = t.session_key;
  out["status"] = t.status;
  out["created_at"] = t.created_at;
  out["updated_at"] = t.updated_at;
  return out;
}

ordered_json to_json(const MailboxMessage& m) {
  ordered_json out = ordered_json::object();
  out["role"] = m.role;
  out["text"] = m.text;
  return out;
}

Result<std::vector<MailboxThread>> parse_mailbox_threads(std::string_view output) {
  return parse_records<MailboxThread>(output, kThreadFields, [](const auto& v) {
    MailboxThread t;
    t.id = text_at(v, 0);
    t.from_agent = text_at(v, 1);
    t.to_agent = text_at(v, 2);
    // A missing topic is a null pointer and a written null is a JSON null; both leave `topic`
    // unset.
    if (v[3] != nullptr && v[3]->is_string()) t.topic = text_at(v, 3);
    t.session_key = text_at(v, 4);
    t.status = text_at(v, 5);
    t.created_at = v[6]->template get<std::uint64_t>();
    t.updated_at = v[7]->template get<std::uint64_t>();
    return t;
  });
}

Result<std::vector<MailboxMessage>> parse_mailbox_messages(std::string_view output) {
  return parse_records<MailboxMessage>(output, kMessageFields, [](const auto& v) {
    return MailboxMessage{text_at(v, 0), text_at(v, 1)};
  });
}

bool is_valid_thread_id(std::string_view id) {
  // An id such as "--json" is refused for its leading dash, which quoting for the shell would not
  // stop the program from reading as an option.
  return !id.starts_with('-') && is_letters_digits_or(id, U"-_");
}

namespace commands {

Result<ordered_json> list_mailbox_threads(CommandContext&) {
  return records_json<MailboxThread>(run_mailbox_reading("threads --json"), parse_mailbox_threads);
}

Result<ordered_json> get_mailbox_thread_history(CommandContext& ctx) {
  const std::string& id = ctx.text("threadId");
  // A refused id gets the same empty list as an unknown thread might, without starting the
  // program.
  if (!is_valid_thread_id(id)) return ordered_json::array();
  return records_json<MailboxMessage>(
      run_mailbox_reading(fmt::format("history --thread {} --json", single_quote(id))),
      parse_mailbox_messages);
}

Result<json> close_mailbox_thread(CommandContext& ctx) {
  const std::string& id = ctx.text("threadId");
  if (!is_valid_thread_id(id)) return json(false);
  // Its output is not read: only whether the program succeeded.
  CommandResult r = run_shell_with_timeout(mailbox_line(fmt::format("close --thread {}", single_quote(id))),
                                           static_cast<std::uint64_t>(timing().mailbox_command_limit.count()));
  // False covers a refused id as well as a run that ended with any code but 0.
  return json(r.exit_code == 0);
}

}  // namespace commands
}  // namespace mossling
