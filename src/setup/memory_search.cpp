/*
 * Runs one memory search through the back-end the settings name and hands back its answer as a
 * CommandResult. The entry point loads the settings and picks a branch; the branch builds a shell
 * line with its free text quoted and passes it to one shared runner with a time limit. Gateway and
 * qmd answers are returned as the runner gives them, while claude's streamed lines are first
 * gathered into a session id and one joined answer, which is then cut into a JSON result list. For
 * claude the order matters: its settings file is seen to before the run, and its transcript is
 * copied only after a successful one.
 */
#include "setup/memory_search.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/shell_runner.hpp"
#include "core/atomic_file.hpp"
#include "core/env.hpp"
#include "core/json5.hpp"
#include "core/log.hpp"
#include "core/outside_file.hpp"
#include "core/timing.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "gateway/tidewell_config.hpp"
#include "setup/memory_config.hpp"
#include "setup/qmd_commands.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "memory";
constexpr std::uint64_t kMaxCopiedTranscriptBytes = 256 * 1024 * 1024;

// Follows the query in the claude prompt. The "---" lines it asks for are
// what the answer is split at.
constexpr std::string_view kSearchInstructions =
    R"(I want file paths, exact timestamps from the data, and relevant excerpts (quote actual message content, not summaries).

For .jsonl session files: extract the actual "text" field from message entries. Include the timestamp from the JSONL entry.
For .md memory files: quote the relevant section directly.

Output each match in this format, separated by ---:

[2026-04-07 19:34] sessions/65d81ff6.jsonl

User (2026-04-07T19:30:12Z): "Can you help me set up a proxy server on port 18800?"
Assistant (2026-04-07T19:30:45Z): "I'll set up a proxy server on port 18800..."

---

[2026-04-09 16:42] memory/2026-04-09.md

## Proxy architecture
- Port 18800 for REST + WS
- Cloudflare tunnel auto-starts on launch

---

After the last result, add this line:
> To read full file contents, use memory_get with the file path above.)";

// The search only reads: the transcripts it reads hold messages of outside
// senders, and such a message must not be able to steer it into writing
// files or running commands.
constexpr std::string_view kReadOnlyTools = "--allowedTools Read,Grep,Glob";

// A search's answer is one JSON document (JSON lines from claude), read
// whole: one past the bound is a failed search that says so.
CommandResult search_line(std::string line, std::chrono::milliseconds limit) {
  Result<CommandResult> r = run_shell_for_document(line, limit, {.what = "memory search answer"});
  // A failed run takes the same shape as a failed command, with the reason as output and exit 1,
  // so callers need to look at exit_code only. The line is moved from here, after its last use.
  if (!r) return {std::move(line), r.error(), 1};
  return std::move(r).value();
}

// The query is free text and must stay one shell word; max_results is a number and needs no
// quoting.
CommandResult gateway_search(const std::string& query, std::uint32_t max_results) {
  return search_line(
      fmt::format("tidewell memory search {} --json --max-results {}", single_quote(query), max_results),
      timing().memory_search_limit);
}

CommandResult qmd_search(const json& config, std::string_view state_dir, const std::string& query,
                         std::uint32_t max_results) {
  const std::string* configured = find_json_text(config, {"memory", "qmd", "searchMode"});
  // Without a searchMode the mode is "search", with the shorter-running limit below. Settings
  // filled in by fill_qmd_memory_settings say "query" and so get memory_deep_search_limit.
  const std::string mode = configured != nullptr ? *configured : "search";
  // Plain keyword search is quick; the other modes load models first.
  const auto limit = mode == "search" ? timing().memory_search_limit : timing().memory_deep_search_limit;
  // The environment words stand directly before "qmd" with no space between, so they must bring
  // their own trailing space and quoting. The mode comes from the settings file and is quoted like
  // the query.
  return search_line(fmt::format("{}qmd {} {} --json -n {}", qmd_env_words(qmd_dir_of(state_dir)),
                                 single_quote(mode), single_quote(query), max_results),
                     limit);
}

// claude keeps its own transcript of the run under the folder named after
// the working folder; a copy among the main agent's sessions lets later
// searches find what this one found.
void copy_search_transcript(std::string_view home, const std::string& session_id,
                            const std::string& sessions_dir) {
  // The id becomes part of both the source and the target path, so it is checked before either is
  // built: a "/" or ".." in it could name a file outside the two folders.
  if (!is_plain_session_id(session_id)) {
    log_warn(kService, "claude_memory_search: session id is not a plain id; transcript not copied");
    return;
  }
  // The error_code form keeps a working folder that is gone from throwing. The slashes then become
  // dashes: "/home/u/app" gives "-home-u-app", the leading dash included.
  std::error_code ec;
  std::string cwd = fs::current_path(ec).string();
  if (ec) cwd.clear();
  for (char& c : cwd)
    if (c == '/') c = '-';
  const std::string from = fmt::format("{}/.claude/projects/{}/{}.jsonl", home, cwd, session_id);
  // Another program's file: never a pipe to wait on, and bounded (a search's
  // transcript is far smaller).
  Result<std::string> bytes = read_outside_file(from, kMaxCopiedTranscriptBytes);
  // The copy is a convenience for later searches: a transcript that cannot be read or written
  // changes nothing in the answer of this one.
  if (!bytes) return;
  (void)write_file_atomically(fmt::format("{}/{}.jsonl", sessions_dir, session_id), *bytes,
                              FinalLink::refuse, 0600);
}

CommandResult claude_search(const json& config, std::string_view home, std::string_view state_dir,
                            const std::string& query, const std::optional<std::string>& model_arg) {
  const std::string* configured = find_json_text(config, {"memory", "claude", "model"});
  // A model passed by the caller wins over memory.claude.model, and "sonnet" is used when neither
  // is there.
  const std::string model = model_arg ? *model_arg : configured != nullptr ? *configured : "sonnet";
  const std::string sessions = fmt::format("{}/agents/main/sessions", state_dir);
  const std::string workspace = fmt::format("{}/.tidewell/workspace", home);
  log_info(kService, fmt::format("claude_memory_search: starting search for '{}'", query));
  log_info(kService, fmt::format("claude_memory_search: sessions_dir={}, workspace_dir={}", sessions, workspace));
  const std::string prompt =
      fmt::format("Search through the session files and memory files for: {}\n\n{}", query, kSearchInstructions);
  const std::string settings = fmt::format("{}/{}", state_dir, kClaudeSearchSettingsFile);
  // Has to come before the run, since the line below names this file in --settings.
  ensure_claude_search_settings(settings);
  // Each filled-in value is quoted except kReadOnlyTools, which has to split into two shell words,
  // the flag and its list.
  const std::string line = fmt::format(
      "claude -p {} --model {} --output-format stream-json --add-dir {} --add-dir {} --settings {} {}",
      single_quote(prompt), single_quote(model), single_quote(sessions), single_quote(workspace),
      single_quote(settings), kReadOnlyTools);
  log_info(kService, fmt::format("claude_memory_search: running with --model '{}' --settings '{}'", model, settings));
  CommandResult r = search_line(line, timing().background_line_limit);
  log_info(kService, fmt::format("claude_memory_search: claude exited with code {}, output length={}", r.exit_code,
                                 r.output.size()));
  log_info(kService, fmt::format("claude_memory_search: output preview: {}", take_chars(r.output, 2000)));
  // A failed run keeps its raw output as the answer, so the caller sees claude's own message;
  // nothing is parsed or copied.
  if (r.exit_code != 0) {
    log_warn(kService, fmt::format("claude_memory_search: non-zero exit: {}", take_chars(r.output, 500)));
    return r;
  }
  // The stream holds its own copies of the id and the text, so r.output can be overwritten below.
  // The command and exit code of the run stay.
  ClaudeSearchStream stream = read_claude_search_stream(r.output);
  if (stream.session_id) copy_search_transcript(home, *stream.session_id, sessions);
  r.output = claude_search_results(stream.answer);
  return r;
}

// The pointer points into `object` and is good only as long as that lives; a missing key and a
// value of another type both give null.
const std::string* text_member(const json& object, std::string_view key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// Parts are joined with no separator, in the order they come. Parts of other types, such as tool
// calls, add nothing.
void append_text_parts(const json& assistant, std::string& answer) {
  const json* content = find_json_path(assistant, {"message", "content"});
  if (content == nullptr || !content->is_array()) return;
  for (const json& part : *content) {
    if (!part.is_object()) continue;
    const std::string* type = text_member(part, "type");
    const std::string* text = text_member(part, "text");
    if (type != nullptr && *type == "text" && text != nullptr) answer += *text;
  }
}

}  // namespace

ClaudeSearchStream read_claude_search_stream(std::string_view output) {
  ClaudeSearchStream stream;
  bool seen_system = false;
  // `start` may equal the size, which reads an empty last line that fails to parse and is skipped.
  // After the last line it becomes size + 1, ending the loop before substr could throw.
  for (std::size_t start = 0; start <= output.size();) {
    std::size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    Result<json> parsed = parse_json(output.substr(start, end - start));
    start = end + 1;
    if (!parsed || !parsed->is_object()) continue;
    const json& object = *parsed;
    const std::string* type = text_member(object, "type");
    if (type == nullptr) continue;
    // The flag is set only together with an id, so a system object without one does not stop a
    // later one from supplying it.
    if (*type == "system" && !seen_system) {
      if (const std::string* id = text_member(object, "session_id")) {
        stream.session_id = *id;
        seen_system = true;
      }
    } else if (*type == "assistant") {
      append_text_parts(object, stream.answer);
    }
    // The result text commonly repeats what the assistant said, so it counts only while no
    // assistant text has been gathered; otherwise matches would appear twice.
    if (*type == "result" && stream.answer.empty())
      if (const std::string* result = text_member(object, "result")) stream.answer = *result;
  }
  return stream;
}

std::string claude_search_results(std::string_view answer) {
  json results = json::array();
  if (!trim_unicode_ws(answer).empty() && answer.find("NO_RESULTS") == std::string_view::npos) {
    // For "a\n---\nb" the first cut is at 1 and gives "a"; `start` becomes 5, no further separator
    // is found, and the rest trims to "b". A "---" opening the answer has no line feed before it
    // and is not a cut.
    for (std::size_t start = 0; start <= answer.size();) {
      std::size_t end = answer.find("\n---", start);
      if (end == std::string_view::npos) end = answer.size();
      std::string_view piece = trim_unicode_ws(answer.substr(start, end - start));
      // Steps over the line feed and three dashes. After the last piece this lies past the size
      // and ends the loop.
      start = end + 4;
      if (piece.empty()) continue;
      results.push_back({{"endLine", 0}, {"path", ""}, {"score", 1}, {"snippet", std::string(piece)}, {"startLine", 0}});
    }
  }
  // A list that cannot be turned into JSON is answered as an empty one, so the caller gets valid
  // JSON either way.
  Result<std::string> text = to_compact_json(json{{"results", results}});
  return text ? std::move(text).value() : std::string(R"({"results":[]})");
}

// Compares ranges by hand, so the locale has no say in what a letter is. An empty id is refused
// too, as it would name just ".jsonl".
bool is_plain_session_id(std::string_view id) {
  if (id.empty()) return false;
  for (char c : id) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!plain) return false;
  }
  return true;
}

CommandResult test_memory_search(const std::string& query, std::uint32_t max_results,
                                 const std::optional<std::string>& model) {
  std::optional<std::string> home = home_text();
  // Without a home there is no state folder to derive, so the settings are not read at all.
  if (!home) return gateway_search(query, max_results);
  const std::string state_dir = memory_state_dir(*home);
  // An unreadable or broken file means the gateway's own search.
  json config;
  if (Result<std::string> text = read_text_file(fs::path(state_dir) / "tidewell.json"))
    if (Result<json> parsed = parse_json5(*text)) config = std::move(parsed).value();
  const std::string* backend = find_json_text(config, {"memory", "backend"});
  // Only this branch takes the model, and it takes no max_results: the length of its list follows
  // from claude's answer.
  if (backend != nullptr && *backend == "claude") return claude_search(config, *home, state_dir, query, model);
  if (backend != nullptr && *backend == "qmd") return qmd_search(config, state_dir, query, max_results);
  return gateway_search(query, max_results);
}

namespace commands {

Result<ordered_json> test_memory_search(CommandContext& ctx) {
  // The mossling:: prefix is needed, as the bare name would find this wrapper instead.
  return command_result_json(mossling::test_memory_search(
      ctx.text("query"), ctx.optional_u32("maxResults").value_or(10), ctx.optional_text("model")));
}

}  // namespace commands

}  // namespace mossling
