// Every reader of a file that the user or the gateway wrote opens it through
// open_outside_file: a named pipe nobody writes, an endless device, a folder or
// a link to a pipe, put where a reader expects a file, gets an answer at once
// (never a window that waits for a writer, nor a read without end).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "support/app_test.hpp"
#include "support/within.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

enum class Special { named_pipe, dev_zero, folder, link_to_pipe };

struct ReaderCase {
  const char* command;
  json args;       // "@" stands for the special file's full path
  const char* at;  // where the special file goes, under HOME
};

const ReaderCase kReaders[] = {
    {"read_file_for_chat", {{"filePath", "@"}}, "tmp/notes.txt"},
    {"read_file_for_chat", {{"filePath", "@"}}, "tmp/report.pdf"},
    {"copy_file_for_chat", {{"filePath", "@"}}, "tmp/photo.png"},
    {"get_memory_stats", json::object(), ".tidewell/workspace/memory/2024-01-01.md"},
    {"get_memory_stats", json::object(), ".tidewell/workspace/MEMORY.md"},
    {"get_memory_stats", json::object(), ".tidewell/tidewell.json"},
    {"get_tidewell_profile", json::object(), ".tidewell/workspace/SOUL.md"},
    {"list_agents", json::object(), ".tidewell/workspace/IDENTITY.md"},
    {"list_agents", json::object(), ".tidewell/tidewell.json"},
    {"get_tidewell_active_chat_sessions", json::object(), ".tidewell/agents/main/sessions/sessions.json"},
    {"get_tidewell_active_chat_sessions", json::object(), ".tidewell/agents/main/sessions/s1.jsonl"},
    {"get_tidewell_chat_history", json::object(), ".tidewell/agents/main/sessions/sessions.json"},
    {"get_tidewell_chat_history", json::object(), ".tidewell/agents/main/sessions/s1.jsonl"},
    {"get_tidewell_chat_history", {{"limit", 5}}, ".tidewell/agents/main/sessions/s1.jsonl"},
    {"get_tidewell_chat_debug", json::object(), ".tidewell/agents/main/sessions/sessions.json"},
    {"get_tidewell_chat_debug", json::object(), ".tidewell/agents/main/sessions/s1.jsonl"},
    {"get_usage_summary", json::object(), ".tidewell/agents/main/sessions/s1.jsonl"},
    {"rename_tidewell_session", {{"sessionKey", "k"}, {"label", "L"}}, ".tidewell/agents/main/sessions/sessions.json"},
    {"delete_tidewell_session", {{"sessionKey", "k"}}, ".tidewell/agents/main/sessions/sessions.json"},
    {"is_session_transcript_active", {{"sessionKey", ""}, {"withinSecs", 60}},
     ".tidewell/agents/main/sessions/sessions.json"},
    {"get_tidewell_active_subagent_runs", json::object(), ".tidewell/subagents/runs.json"},
    {"check_telegram_configured", json::object(), ".tidewell/tidewell.json"},
    {"check_telegram_configured", json::object(), ".tidewell/credentials/telegram-default-allowFrom.json"},
    {"read_tidewell_config_raw", json::object(), ".tidewell/tidewell.json"},
};

class OutsideFileReaders : public AppTest {
 protected:
  // Ordinary files around the special one, so that each reader gets as far as it.
  void write_surroundings() {
    const fs::path home = sandbox().home();
    write_file(home / ".tidewell/tidewell.json",
               R"({"plugins":{"entries":{"telegram":{"enabled":true}}},
                   "channels":{"telegram":{"dmPolicy":"pairing","botToken":"t"}}})");
    write_file(home / ".tidewell/credentials/telegram-default-allowFrom.json", R"({"allowFrom":["a"]})");
    write_file(home / ".tidewell/agents/main/sessions/sessions.json",
               R"({"agent:main:main":{"sessionId":"s1"},"agent:main:mossling-a":{"sessionId":"s1"},
                   "k":{"sessionId":"s2"}})");
    write_file(home / ".tidewell/agents/main/sessions/s1.jsonl", "");
    write_file(home / ".tidewell/workspace/IDENTITY.md", "**Name:** N\n");
    write_file(home / ".tidewell/workspace/memory/notes.md", "n\n");
    write_file(home / ".tidewell/subagents/runs.json", "{}");
  }

  // Puts `kind` at `path`, in place of any file there.
  void make_special(const fs::path& path, Special kind) {
    fs::create_directories(path.parent_path());
    fs::remove_all(path);
    switch (kind) {
      case Special::named_pipe:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
      case Special::dev_zero:
        fs::create_symlink("/dev/zero", path);
        break;
      case Special::folder:
        fs::create_directories(path);
        break;
      case Special::link_to_pipe:
        ASSERT_EQ(::mkfifo((sandbox().root() / "pipe").c_str(), 0600), 0);
        fs::create_symlink(sandbox().root() / "pipe", path);
        break;
    }
  }

  // Lets a reader that is stuck in a pipe's open go, after a failure.
  void release(const fs::path& path) {
    for (const fs::path& pipe : {path, sandbox().root() / "pipe"}) {
      const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }
};

TEST_F(OutsideFileReaders, EveryReaderAnswersAtOnceOnSpecialFiles) {
  const std::pair<Special, const char*> kinds[] = {{Special::named_pipe, "a named pipe"},
                                                  {Special::dev_zero, "a link to /dev/zero"},
                                                  {Special::folder, "a folder"},
                                                  {Special::link_to_pipe, "a link to a named pipe"}};
  for (const auto& [kind, kind_name] : kinds) {
    for (const ReaderCase& c : kReaders) {
      SCOPED_TRACE(fmt::format("{} with {} at {}", c.command, kind_name, c.at));
      fs::remove_all(sandbox().home() / ".tidewell");
      fs::remove_all(sandbox().root() / "pipe");
      write_surroundings();
      const fs::path target = sandbox().home() / c.at;
      make_special(target, kind);
      json args = c.args;
      for (auto& [key, value] : args.items())
        if (value == "@") value = target.string();
      std::optional<CallOutcome> out = finish_within<CallOutcome>(
          kSpecialFileAnswer, [&, args] { return call(c.command, args); });
      if (!out) release(target);
      ASSERT_TRUE(out.has_value()) << "no answer within " << kSpecialFileAnswer.count() << " s";
      EXPECT_TRUE(out->answered);
    }
  }
}

}  // namespace
}  // namespace mossling::test
