// Every reader of a file that the user or the gateway wrote opens it through
// open_outside_file: a named pipe nobody writes, an endless device, a folder or
// a link to a pipe, put where a reader expects a file, gets an answer at once
// (never a window that waits for a writer, nor a read without end): the answer
// it gives for a file it cannot read, and every file around it survives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <fmt/format.h>

#include "support/app_test.hpp"
#include "support/loopback.hpp"
#include "support/special_files.hpp"
#include "support/within.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

// What a reader finds where it expects a file, and why it cannot read it.
struct Kind {
  const char* name;
  Special made;  // at the file's place, or at a place of its own that a link there leads to
  bool linked;
  const char* why;
};

const Kind kKinds[] = {
    {"a named pipe", Special::named_pipe, false, "not a regular file (a named pipe)"},
    {"a link to an endless device", Special::char_device, true, "not a regular file (a device)"},
    {"a folder", Special::folder, false, "Is a directory (os error 21)"},
    {"a link to a named pipe", Special::named_pipe, true, "not a regular file (a named pipe)"},
};

struct ReaderCase {
  const char* command;
  json args;       // "@" stands for the special file's full path
  const char* at;  // where the special file goes, under HOME
  // The answer: a command's JSON text, or "rejected: " and its error; "@WHY"
  // stands for the kind's reason and "@HOME" for HOME.
  const char* answer;
  const char* folder_answer = nullptr;  // where a folder is answered otherwise
};

const ReaderCase kReaders[] = {
    {"read_file_for_chat", {{"filePath", "@"}}, "tmp/notes.txt",
     "rejected: Failed to read file: @WHY"},
    {"read_file_for_chat", {{"filePath", "@"}}, "tmp/report.pdf",
     "rejected: Failed to read PDF: @WHY"},
    {"copy_file_for_chat", {{"filePath", "@"}}, "tmp/photo.png",
     "rejected: Failed to copy file: the source path is not a regular file"},
    {"get_memory_stats", json::object(), ".tidewell/workspace/memory/2024-01-01.md",
     R"x({"command":"get_memory_stats","output":"{\"dailyFiles\":1,\"memoryMdBytes\":0,\"memoryMdExists\":false,\"memoryMdLines\":0,\"newestDate\":\"2024-01-01\",\"oldestDate\":\"2024-01-01\",\"otherFiles\":1,\"sessionBytes\":0,\"sessionCount\":1,\"sqliteBytes\":0,\"totalBytes\":2,\"totalLines\":1,\"workspacePath\":\"@HOME/.tidewell/workspace\"}","exit_code":0})x",
     R"x({"command":"get_memory_stats","output":"{\"dailyFiles\":0,\"memoryMdBytes\":0,\"memoryMdExists\":false,\"memoryMdLines\":0,\"newestDate\":\"\",\"oldestDate\":\"\",\"otherFiles\":1,\"sessionBytes\":0,\"sessionCount\":1,\"sqliteBytes\":0,\"totalBytes\":2,\"totalLines\":1,\"workspacePath\":\"@HOME/.tidewell/workspace\"}","exit_code":0})x"},
    {"get_memory_stats", json::object(), ".tidewell/workspace/MEMORY.md",
     R"x({"command":"get_memory_stats","output":"{\"dailyFiles\":0,\"memoryMdBytes\":0,\"memoryMdExists\":false,\"memoryMdLines\":0,\"newestDate\":\"\",\"oldestDate\":\"\",\"otherFiles\":1,\"sessionBytes\":0,\"sessionCount\":1,\"sqliteBytes\":0,\"totalBytes\":2,\"totalLines\":1,\"workspacePath\":\"@HOME/.tidewell/workspace\"}","exit_code":0})x"},
    {"get_memory_stats", json::object(), ".tidewell/tidewell.json",
     R"x({"command":"get_memory_stats","output":"{\"dailyFiles\":0,\"memoryMdBytes\":0,\"memoryMdExists\":false,\"memoryMdLines\":0,\"newestDate\":\"\",\"oldestDate\":\"\",\"otherFiles\":1,\"sessionBytes\":0,\"sessionCount\":1,\"sqliteBytes\":0,\"totalBytes\":2,\"totalLines\":1,\"workspacePath\":\"@HOME/.tidewell/workspace\"}","exit_code":0})x"},
    {"get_tidewell_profile", json::object(), ".tidewell/workspace/SOUL.md",
     R"x({"workspace_path":"@HOME/.tidewell/workspace","primary_model":null,"identity_md":"**Name:** N\n","soul_md":null,"user_md":null,"agents_md":null,"tools_md":null,"heartbeat_md":null,"unreadable":{"soul_md":"@WHY"}})x"},
    {"list_agents", json::object(), ".tidewell/workspace/IDENTITY.md",
     R"x([{"id":"main","name":null,"emoji":null,"workspacePath":"@HOME/.tidewell/workspace"}])x"},
    {"list_agents", json::object(), ".tidewell/tidewell.json",
     R"x([{"id":"main","name":"N","emoji":null,"workspacePath":"@HOME/.tidewell/workspace"}])x"},
    {"get_tidewell_active_chat_sessions", json::object(), ".tidewell/agents/main/sessions/sessions.json",
     "rejected: Could not read sessions.json: @WHY"},
    {"get_tidewell_active_chat_sessions", json::object(), ".tidewell/agents/main/sessions/s1.jsonl",
     R"x([{"sessionKey":"main","label":"Main session","updatedAt":0},{"sessionKey":"agent:main:mossling-a","label":"","updatedAt":0}])x"},
    {"get_tidewell_chat_history", json::object(), ".tidewell/agents/main/sessions/sessions.json",
     "[]"},
    {"get_tidewell_chat_history", json::object(), ".tidewell/agents/main/sessions/s1.jsonl",
     "[]"},
    {"get_tidewell_chat_history", {{"limit", 5}}, ".tidewell/agents/main/sessions/s1.jsonl",
     "[]"},
    {"get_tidewell_chat_debug", json::object(), ".tidewell/agents/main/sessions/sessions.json",
     R"x({"state_dir":"@HOME/.tidewell","sessions_dir":"@HOME/.tidewell/agents/main/sessions","sessions_path":"@HOME/.tidewell/agents/main/sessions/sessions.json","sessions_exists":true,"session_key":"agent:main:main","session_id":"","transcript_path":"@HOME/.tidewell/agents/main/sessions/.jsonl","transcript_exists":false,"history_message_count":0,"config_base_url":"http://127.0.0.1:@PORT","config_responses_enabled":false,"gateway_reachable":false,"config_error":null})x"},
    {"get_tidewell_chat_debug", json::object(), ".tidewell/agents/main/sessions/s1.jsonl",
     R"x({"state_dir":"@HOME/.tidewell","sessions_dir":"@HOME/.tidewell/agents/main/sessions","sessions_path":"@HOME/.tidewell/agents/main/sessions/sessions.json","sessions_exists":true,"session_key":"agent:main:main","session_id":"s1","transcript_path":"@HOME/.tidewell/agents/main/sessions/s1.jsonl","transcript_exists":true,"history_message_count":0,"config_base_url":"http://127.0.0.1:@PORT","config_responses_enabled":false,"gateway_reachable":false,"config_error":null})x"},
    {"get_usage_summary", json::object(), ".tidewell/agents/main/sessions/s1.jsonl",
     R"x({"streak_days":0,"messages_today":0,"messages_lifetime":0,"tokens_lifetime":0,"time_saved_secs":0,"tokens_today":0,"cost_lifetime":null,"token_breakdown":{"input_tokens":0,"output_tokens":0,"cache_tokens":0,"model_breakdown":{},"provider_breakdown":{}},"sessions":[],"daily":[]})x"},
    {"rename_tidewell_session", {{"sessionKey", "k"}, {"label", "L"}}, ".tidewell/agents/main/sessions/sessions.json",
     "rejected: Could not read sessions.json: @WHY"},
    {"delete_tidewell_session", {{"sessionKey", "k"}}, ".tidewell/agents/main/sessions/sessions.json",
     "rejected: Could not read sessions.json: @WHY"},
    {"is_session_transcript_active", {{"sessionKey", ""}, {"withinSecs", 60}},
     ".tidewell/agents/main/sessions/sessions.json",
     "rejected: Could not read sessions.json: @WHY"},
    {"get_tidewell_active_subagent_runs", json::object(), ".tidewell/subagents/runs.json",
     "rejected: Could not read runs.json: @WHY"},
    {"check_telegram_configured", json::object(), ".tidewell/tidewell.json",
     R"x({"configured":false,"allowFrom":""})x"},
    {"check_telegram_configured", json::object(), ".tidewell/credentials/telegram-default-allowFrom.json",
     R"x({"configured":true,"allowFrom":""})x"},
    {"read_tidewell_config_raw", json::object(), ".tidewell/tidewell.json",
     R"x({"command":"read_tidewell_config_raw","output":"Failed to read @HOME/.tidewell/tidewell.json: @WHY","exit_code":1})x"},
};

class OutsideFileReaders : public AppTest {
 protected:
  // Ordinary files around the special one, so that each reader gets as far as it.
  void write_surroundings() {
    const fs::path home = sandbox().home();
    // A port nothing listens on: the user's own gateway may hold 18789.
    write_file(home / ".tidewell/tidewell.json",
               fmt::format(R"({{"plugins":{{"entries":{{"telegram":{{"enabled":true}}}}}},
                   "channels":{{"telegram":{{"dmPolicy":"pairing","botToken":"t"}}}},
                   "gateway":{{"port":{}}}}})",
                           port_));
    write_file(home / ".tidewell/credentials/telegram-default-allowFrom.json", R"({"allowFrom":["a"]})");
    write_file(home / ".tidewell/agents/main/sessions/sessions.json",
               R"({"agent:main:main":{"sessionId":"s1"},"agent:main:mossling-a":{"sessionId":"s1"},
                   "k":{"sessionId":"s2"}})");
    write_file(home / ".tidewell/agents/main/sessions/s1.jsonl", "");
    write_file(home / ".tidewell/workspace/IDENTITY.md", "**Name:** N\n");
    write_file(home / ".tidewell/workspace/memory/notes.md", "n\n");
    write_file(home / ".tidewell/subagents/runs.json", "{}");
  }

  // Puts `kind` at `path`, in place of any file there. False when it cannot be made.
  bool put(const fs::path& path, const Kind& kind) {
    fs::remove_all(path);
    if (!kind.linked) return make_special(path, kind.made);
    const fs::path thing = sandbox().root() / "elsewhere" / "thing";
    if (!make_special(thing, kind.made)) return false;
    fs::create_directories(path.parent_path());
    fs::create_symlink(thing, path);
    return true;
  }

  // Every file there is, with what it is and holds (our own log aside).
  // Folders may gain entries (a lock file, a media folder); none may go.
  std::map<fs::path, std::string> everything() {
    std::map<fs::path, std::string> found;
    for (const fs::path& top : {sandbox().home(), sandbox().root() / "elsewhere"}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->path() == sandbox().home() / ".mossling") {
          it.disable_recursion_pending();
          continue;
        }
        found[it->path()] = !it->is_symlink() && it->is_directory() ? "folder" : fingerprint(it->path());
      }
    }
    return found;
  }

  std::string expected(const ReaderCase& c, const Kind& kind) {
    const char* answer = kind.made == Special::folder && c.folder_answer ? c.folder_answer : c.answer;
    return replace_marks(replace_marks(replace_marks(answer, "@WHY", kind.why), "@HOME", sandbox().home().string()),
                         "@PORT", std::to_string(port_));
  }

  const std::uint16_t port_ = free_loopback_port();

  // Lets a reader that is stuck in a pipe's open go, after a failure.
  void release(const fs::path& path) {
    for (const fs::path& pipe : {path, sandbox().root() / "elsewhere" / "thing"}) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
};

TEST_F(OutsideFileReaders, EveryReaderAnswersAtOnceOnSpecialFilesAndLeavesEveryFile) {
  for (const Kind& kind : kKinds) {
    for (const ReaderCase& c : kReaders) {
      SCOPED_TRACE(fmt::format("{} with {} at {}", c.command, kind.name, c.at));
      fs::remove_all(sandbox().home() / ".tidewell");
      fs::remove_all(sandbox().root() / "elsewhere");
      write_surroundings();
      const fs::path target = sandbox().home() / c.at;
      if (!put(target, kind)) {
        std::cout << "skipped: cannot make " << kind.name << "\n";
        break;
      }
      const std::map<fs::path, std::string> before = everything();
      const fs::path thing = sandbox().root() / "elsewhere" / "thing";
      const std::string special_before = fingerprint(target) + " " + fingerprint(thing);
      json args = c.args;
      for (auto& [key, value] : args.items())
        if (value == "@") value = target.string();
      std::optional<CallOutcome> out = finish_within<CallOutcome>(
          kSpecialFileAnswer, [&, args] { return call(c.command, args); });
      if (!out) release(target);
      ASSERT_TRUE(out.has_value()) << "no answer within " << kSpecialFileAnswer.count() << " s";
      ASSERT_TRUE(out->answered);
      EXPECT_EQ(answer_text(*out), expected(c, kind));
      // Nothing that was there goes or changes.
      EXPECT_EQ(fingerprint(target) + " " + fingerprint(thing), special_before);
      const std::map<fs::path, std::string> after = everything();
      for (const auto& [path, print] : before) {
        auto now = after.find(path);
        EXPECT_TRUE(now != after.end() && now->second == print) << path << " did not survive";
      }
    }
  }
}

}  // namespace
}  // namespace mossling::test
