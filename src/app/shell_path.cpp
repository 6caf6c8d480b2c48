#include "app/shell_path.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "app/runtimes_dir.hpp"
#include "app/shell_runner.hpp"
#include "app/startup_file.hpp"
#include "core/child_process.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kService = "shell_path";

// The last non-empty word of a text split at Unicode white space.
std::string last_word(std::string_view text) {
  std::string_view word;
  size_t start = std::string_view::npos;
  Utf8Chars chars(text);
  for (auto it = chars.begin(); it != chars.end(); ++it) {
    if (is_unicode_white_space(*it)) {
      if (start != std::string_view::npos) word = text.substr(start, it.offset() - start);
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = it.offset();
    }
  }
  if (start != std::string_view::npos) word = text.substr(start);
  return std::string(word);
}

// The login shell in the user's directory record, when `dscl` is there to
// ask and answers with a path.
std::optional<std::string> shell_from_dscl(const std::string& user) {
  SpawnOptions o;
  o.argv = {"dscl", ".", "-read", "/Users/" + user, "UserShell"};
  o.stdin_mode = Stdio::null;
  o.stdout_mode = Stdio::pipe;
  o.stderr_mode = Stdio::pipe;
  o.own_process_group = false;
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) return std::nullopt;
  Result<ChildOutput> out = child->communicate();
  if (!out) return std::nullopt;
  std::string word = last_word(utf8_lossy(out->out));
  if (!word.starts_with('/')) return std::nullopt;
  return word;
}

bool metadata_readable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A missing or unreadable file counts as empty (a named pipe or a device
// there is never waited on nor read without end). The bytes are taken as they
// are: a start-up file with a stray Latin-1 byte still has its block found
// and refreshed in place, and everything around it stays byte for byte. A
// file with text that cannot be read (too large, or not readable to us while
// writable) is no empty one: its block may be in it, and appending one would
// add another at every start.
Result<std::string> read_rc_text(const StartupFilePlace& place, const std::string& path) {
  Result<std::string> text = read_startup_file(place, path);
  if (text) return text;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return Err(text.error());
  return std::string();
}

std::string remove_all(std::string text, std::string_view needle) {
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at))
    text.erase(at, needle.size());
  return text;
}

// How a start-up file's text changes to hold `block`.
struct BlockEdit {
  enum class Kind { none, rewrite, append } kind;
  std::string action;
  std::string text;  // the whole new text (rewrite) or the text to append
};

BlockEdit plan_block_edit(const std::string& current, std::string_view block) {
  size_t begin = current.find(kPathBlockBegin);
  const size_t end = current.find(kPathBlockEnd);
  if (begin != std::string::npos && end != std::string::npos) {
    if (begin < end) {
      // The block starts at the begin marker nearest its end marker: a begin
      // marker left alone further up (a block of ours cut by hand, or the
      // marker's words inside a line of the user's) is not ours to take, nor
      // the user's lines after it.
      begin = current.rfind(kPathBlockBegin, end);
      const size_t stop = end + kPathBlockEnd.size();
      if (std::string_view(current).substr(begin, stop - begin) == block)
        return {BlockEdit::Kind::none, "already_current", ""};
      std::string text = current.substr(0, begin);
      text += block;
      text += std::string_view(current).substr(stop);
      return {BlockEdit::Kind::rewrite, "updated", std::move(text)};
    }
    std::string kept = remove_all(remove_all(current, kPathBlockEnd), kPathBlockBegin);
    std::string text(trim_end_unicode_ws(kept));
    if (!text.empty()) text += '\n';
    text += fmt::format("\n{}\n", block);
    return {BlockEdit::Kind::rewrite, "repaired", std::move(text)};
  }
  std::string appended = current.empty() || current.ends_with('\n') ? "" : "\n";
  appended += fmt::format("\n{}\n", block);
  return {BlockEdit::Kind::append, "inserted", std::move(appended)};
}

Result<void> make_parent_folder(const std::string& rc_file) {
  const fs::path parent = fs::path(rc_file).parent_path();
  std::error_code ec;
  if (parent.empty() || fs::exists(parent, ec)) return {};
  fs::create_directories(parent, ec);
  if (ec) return Err(fmt::format("Failed to create parent dir {}: {}", parent.string(), os_error_text(ec.value())));
  return {};
}

// Steps after detection: the parent folder, the read, the edit. The answer
// is the action, or the failure text.
Result<std::string> apply_alias_block(const StartupFilePlace& place, const std::string& rc_file,
                                      std::string_view block) {
  if (Result<void> made = make_parent_folder(rc_file); !made) return Err(made.error());
  if (std::optional<std::string> foreign = foreign_startup_file(place, rc_file))
    return Err(fmt::format("Failed to write {}: {}", rc_file, *foreign));
  // Two instances starting at once must not both add the block.
  Result<StartupFileLock> lock = StartupFileLock::take(place);
  if (!lock) return Err(fmt::format("Failed to write {}: {}", rc_file, lock.error()));
  if (Result<void> recovered = recover_startup_file(place); !recovered)
    return Err(fmt::format("Failed to write {}: {}", rc_file, recovered.error()));
  Result<std::string> read = read_rc_text(place, rc_file);
  if (!read) return Err(fmt::format("Failed to write {}: {}", rc_file, read.error()));
  const std::string current = std::move(read).value();
  BlockEdit edit = plan_block_edit(current, block);
  switch (edit.kind) {
    case BlockEdit::Kind::none:
      log_info(kService, fmt::format("write_tidewell_alias_block: already current in {}", rc_file));
      break;
    case BlockEdit::Kind::rewrite:
      if (edit.action == "repaired")
        log_warn(kService,
                 fmt::format("write_tidewell_alias_block: malformed markers in {}, repairing", rc_file));
      if (Result<void> w = write_startup_file(place, rc_file, current, edit.text, StartupWrite::replace); !w)
        return Err(fmt::format("Failed to write {}: {}", rc_file, w.error()));
      if (edit.action == "updated")
        log_info(kService,
                 fmt::format("write_tidewell_alias_block: updated existing block in {}", rc_file));
      break;
    case BlockEdit::Kind::append:
      if (Result<void> w = write_startup_file(place, rc_file, current, edit.text, StartupWrite::append); !w)
        return Err(fmt::format("Failed to append to {}: {}", rc_file, w.error()));
      log_info(kService, fmt::format("write_tidewell_alias_block: inserted block into {}", rc_file));
      break;
  }
  return std::move(edit.action);
}

// A path for a double-quoted word of fish: there only \, " and $ are special.
std::string escape_fish_double_quoted(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"' || c == '$') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

ordered_json user_shell_info_json(const UserShellInfo& info) {
  ordered_json candidates = ordered_json::array();
  for (const RcCandidate& c : info.rc_candidates) {
    ordered_json entry = ordered_json::object();
    entry["path"] = c.path;
    entry["exists"] = c.exists;
    candidates.push_back(std::move(entry));
  }
  ordered_json j = ordered_json::object();
  j["shellName"] = info.shell_name;
  j["shellPath"] = info.shell_path;
  j["detectionMethod"] = info.detection_method;
  j["rcFile"] = info.rc_file;
  j["rcCandidates"] = std::move(candidates);
  return j;
}

ordered_json export_path_result_json(const ExportPathResult& result) {
  ordered_json j = ordered_json::object();
  j["rcFile"] = result.rc_file;
  j["exportLine"] = result.export_line;
  j["action"] = result.action;
  j["success"] = result.success;
  j["error"] = result.error ? ordered_json(*result.error) : ordered_json(nullptr);
  return j;
}

std::string shell_name_of(std::string_view shell_path) {
  // Path components as the system sees them: empty and "." pieces vanish.
  std::string_view last;
  while (!shell_path.empty()) {
    size_t slash = shell_path.find('/');
    std::string_view piece = shell_path.substr(0, slash);
    if (!piece.empty() && piece != ".") last = piece;
    if (slash == std::string_view::npos) break;
    shell_path.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "..") return "zsh";
  return std::string(last);
}

std::vector<std::string> rc_candidate_paths(std::string_view home, std::string_view shell_name) {
  std::vector<std::string_view> suffixes;
  if (shell_name == "zsh") suffixes = {"/.zshrc", "/.zprofile", "/.zshenv"};
  else if (shell_name == "bash") suffixes = {"/.bash_profile", "/.bashrc", "/.profile", "/.bash_login"};
  else if (shell_name == "fish") suffixes = {"/.config/fish/config.fish"};
  else if (shell_name == "tcsh") suffixes = {"/.tcshrc", "/.cshrc"};
  else if (shell_name == "csh") suffixes = {"/.cshrc"};
  else suffixes = {"/.profile"};
  std::vector<std::string> paths;
  for (std::string_view s : suffixes) paths.push_back(fmt::format("{}{}", home, s));
  return paths;
}

UserShellInfo detect_user_shell(const EnvSnapshot& snapshot) {
  UserShellInfo info;
  if (snapshot.shell && !snapshot.shell->empty()) {
    info.shell_path = *snapshot.shell;
    info.detection_method = "env_var";
  } else if (snapshot.user) {
    if (std::optional<std::string> from_record = shell_from_dscl(*snapshot.user)) {
      info.shell_path = std::move(*from_record);
      info.detection_method = "dscl";
    }
  }
  if (info.detection_method.empty()) {
    info.shell_path = "/bin/zsh";
    info.detection_method = "fallback";
  }
  info.shell_name = shell_name_of(info.shell_path);
  for (std::string& path : rc_candidate_paths(snapshot.home, info.shell_name)) {
    bool exists = metadata_readable(path);
    info.rc_candidates.push_back({std::move(path), exists});
  }
  info.rc_file = info.rc_candidates.front().path;
  for (const RcCandidate& c : info.rc_candidates) {
    if (c.exists) {
      info.rc_file = c.path;
      break;
    }
  }
  log_info(kService, fmt::format("detect_user_shell: shell={} path={} method={} rc={}",
                                 info.shell_name, info.shell_path, info.detection_method,
                                 info.rc_file));
  return info;
}

EnvSnapshot env_snapshot_or_tmp() {
  if (Result<EnvSnapshot> snap = read_env_snapshot()) return std::move(snap).value();
  EnvSnapshot fallback;
  fallback.home = "/tmp";
  return fallback;
}

std::string tidewell_wrapper_body(std::string_view shell_name, std::string_view runtimes) {
  const std::string node = fmt::format("{}/node/bin", runtimes);
  const std::string bun = fmt::format("{}/bun/bin", runtimes);
  const std::string python = fmt::format("{}/python/bin", runtimes);
  const std::string uv = fmt::format("{}/uv/bin", runtimes);
  const std::string bin = node + "/tidewell";
  if (shell_name == "csh" || shell_name == "tcsh") {
    auto e = [](const std::string& p) { return replace_text(p, ' ', "\\ "); };
    return fmt::format(
        "(unalias tidewell >& /dev/null) || true\n"
        "alias tidewell '(unsetenv PYTHONHOME; setenv BUN_INSTALL \"\"; setenv PATH "
        "{}:{}:{}:{}:${{PATH}}; exec {} \\!*)'",
        e(node), e(bun), e(python), e(uv), e(bin));
  }
  if (shell_name == "fish") {
    auto e = escape_fish_double_quoted;
    return fmt::format(
        "functions -e tidewell 2>/dev/null; or true\n"
        "function tidewell\n"
        "    set -lx BUN_INSTALL \"\"\n"
        "    set -lx PATH \"{}\" \"{}\" \"{}\" \"{}\" $PATH\n"
        "    env -u PYTHONHOME \"{}\" $argv\n"
        "end",
        e(node), e(bun), e(python), e(uv), e(bin));
  }
  auto e = escape_double_quoted;
  return fmt::format(
      "unalias tidewell 2>/dev/null || true\n"
      "tidewell() {{ BUN_INSTALL=\"\" PATH=\"{}:{}:{}:{}:$PATH\" env -u PYTHONHOME \"{}\" \"$@\"; }}",
      e(node), e(bun), e(python), e(uv), e(bin));
}

std::string tidewell_alias_block(std::string_view body) {
  return fmt::format("{}\n{}\n{}", kPathBlockBegin, body, kPathBlockEnd);
}

ExportPathResult write_tidewell_alias_block(std::string_view runtimes, const UserShellInfo& shell,
                                            const StartupFilePlace& place) {
  if (runtimes.find("/AppTranslocation/") != std::string_view::npos) {
    // The system's temporary copy of a quarantined application: its path
    // will be gone after the next start.
    log_warn(kService,
             "write_tidewell_alias_block: skipping — runtimes path is an App Translocation temp dir");
    return {"", "", "skipped", true, std::nullopt};
  }
  std::string body = tidewell_wrapper_body(shell.shell_name, runtimes);
  Result<std::string> action = apply_alias_block(place, shell.rc_file, tidewell_alias_block(body));
  if (!action) {
    log_error(kService, fmt::format("write_tidewell_alias_block: {}", action.error()));
    return {shell.rc_file, std::move(body), "error", false, action.error()};
  }
  return {shell.rc_file, std::move(body), std::move(action).value(), true, std::nullopt};
}

ExportPathResult export_tidewell_path_for(const std::optional<std::string>& runtimes) {
  if (!runtimes) {
    log_warn(kService, "export_tidewell_path_sync: runtimes dir not resolved, skipping");
    return {"", "", "skipped", false, "Runtimes directory not resolved"};
  }
  UserShellInfo shell = detect_user_shell(env_snapshot_or_tmp());
  return write_tidewell_alias_block(*runtimes, shell);
}

ExportPathResult export_tidewell_path_sync() { return export_tidewell_path_for(runtimes_dir()); }

namespace commands {

Result<ordered_json> detect_user_shell(CommandContext&) {
  return user_shell_info_json(::mossling::detect_user_shell(env_snapshot_or_tmp()));
}

Result<ordered_json> export_tidewell_path(CommandContext&) {
  return export_path_result_json(export_tidewell_path_sync());
}

}  // namespace commands
}  // namespace mossling
