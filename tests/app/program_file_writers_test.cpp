// Every writer of a file is given, where that file belongs, a link to a named
// pipe, to a device, to a folder or to someone else's ordinary file. A file
// only this program writes (its debug dump, the credentials it keeps for the
// gateway, its daily log) is never written through a link. A file the user
// may keep elsewhere (tidewell.json, the session index, the profile documents,
// the shell start-up file) is written through a link onto an ordinary file
// only. Whatever is refused is left exactly as it was, and every call answers
// at once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/shell_path.hpp"
#include "core/clock.hpp"
#include "core/log.hpp"
#include "support/app_test.hpp"
#include "support/special_files.hpp"
#include "support/within.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

// The kinds a writer meets, in the order of WriterCase::answers.
constexpr Special kKinds[] = {Special::named_pipe, Special::char_device, Special::folder,
                              Special::outside_file};

struct WriterCase {
  const char* name;
  const char* at;       // the file, under HOME
  const char* content;  // what it holds as an ordinary file
  const char* command;  // nullptr: the shell start-up file, written by the PATH export
  json args;
  bool follows_links;
  // The answer for each of kKinds ("@HOME" stands for HOME): a command's
  // JSON text, "rejected: " and its error, or the export's action and error.
  const char* answers[4];
};

const WriterCase kWriters[] = {
    {"config", ".tidewell/tidewell.json",
     R"x({"channels":{"telegram":{"botToken":"t","dmPolicy":"pairing"}}})x",
     "set_channel_allowlist", {{"channel", "whatsapp"}, {"allowFrom", "+15550001"}}, true,
     {R"x({"command":"set_channel_allowlist","output":"Error: Cannot read tidewell.json: not a regular file (a named pipe)","exit_code":1})x",
      R"x({"command":"set_channel_allowlist","output":"Error: Cannot read tidewell.json: not a regular file (a device)","exit_code":1})x",
      R"x({"command":"set_channel_allowlist","output":"Error: Cannot read tidewell.json: Is a directory (os error 21)","exit_code":1})x",
      R"x({"command":"set_channel_allowlist","output":"Allowlist updated.","exit_code":0})x"}},
    {"sessions index", ".tidewell/agents/main/sessions/sessions.json", R"x({"k":{"sessionId":"s2"}})x",
     "rename_tidewell_session", {{"sessionKey", "k"}, {"label", "L"}}, true,
     {"rejected: Could not read sessions.json: not a regular file (a named pipe)",
      "rejected: Could not read sessions.json: not a regular file (a device)",
      "rejected: Could not read sessions.json: Is a directory (os error 21)", "null"}},
    {"allow-file", ".tidewell/credentials/telegram-default-allowFrom.json", R"x({"allowFrom":["a"],"version":1})x",
     "set_channel_allowlist", {{"channel", "telegram"}, {"allowFrom", "b"}}, false,
     {R"x({"command":"set_channel_allowlist","output":"Error: Cannot write telegram-default-allowFrom.json: not a regular file","exit_code":1})x",
      R"x({"command":"set_channel_allowlist","output":"Error: Cannot write telegram-default-allowFrom.json: not a regular file","exit_code":1})x",
      R"x({"command":"set_channel_allowlist","output":"Error: Cannot write telegram-default-allowFrom.json: not a regular file","exit_code":1})x",
      R"x({"command":"set_channel_allowlist","output":"Error: Cannot write telegram-default-allowFrom.json: not a regular file","exit_code":1})x"}},
    {"debug dump", ".tidewell/mossling-debug.json", "{}", "dump_tidewell_chat_debug", json::object(), false,
     {"rejected: not a regular file", "rejected: not a regular file", "rejected: not a regular file",
      "rejected: not a regular file"}},
    {"credentials", ".tidewell/agents/main/agent/auth-profiles.json", "{}", "save_auth_profile",
     {{"provider", "anthropic"}, {"apiKey", "sk-test"}}, false,
     {R"x({"command":"write auth-profiles.json","output":"Failed to write @HOME/.tidewell/agents/main/agent/auth-profiles.json: not a regular file","exit_code":1})x",
      R"x({"command":"write auth-profiles.json","output":"Failed to write @HOME/.tidewell/agents/main/agent/auth-profiles.json: not a regular file","exit_code":1})x",
      R"x({"command":"write auth-profiles.json","output":"Failed to write @HOME/.tidewell/agents/main/agent/auth-profiles.json: not a regular file","exit_code":1})x",
      R"x({"command":"write auth-profiles.json","output":"Failed to write @HOME/.tidewell/agents/main/agent/auth-profiles.json: not a regular file","exit_code":1})x"}},
    {"profile document", ".tidewell/workspace/SOUL.md", "# Soul\n", "save_tidewell_profile_doc",
     {{"filename", "SOUL.md"}, {"content", "new soul"}}, true,
     {R"x({"command":"write SOUL.md","output":"Failed to write @HOME/.tidewell/workspace/SOUL.md: the existing file cannot be read (not a regular file (a named pipe)) and was left unchanged","exit_code":1})x",
      R"x({"command":"write SOUL.md","output":"Failed to write @HOME/.tidewell/workspace/SOUL.md: the existing file cannot be read (not a regular file (a device)) and was left unchanged","exit_code":1})x",
      R"x({"command":"write SOUL.md","output":"Failed to write @HOME/.tidewell/workspace/SOUL.md: the existing file cannot be read (Is a directory (os error 21)) and was left unchanged","exit_code":1})x",
      R"x({"command":"write SOUL.md","output":"Saved @HOME/.tidewell/workspace/SOUL.md","exit_code":0})x"}},
    {"daily log", ".mossling/logs/mossling-@TODAY.log", "", "write_log",
     {{"level", "INFO"}, {"service", "ui"}, {"location", "x.ts:1"}, {"message", "a line"}}, false,
     {"null", "null", "null", "null"}},
    {"shell start-up file", ".zshrc", "# mine\n", nullptr, json::object(), true,
     {"error Failed to append to @HOME/.zshrc: not a regular file",
      "error Failed to append to @HOME/.zshrc: not a regular file",
      "error Failed to append to @HOME/.zshrc: Is a directory (os error 21)", "inserted"}},
};

class ProgramFileWriters : public AppTest {
 protected:
  // The ordinary files around the one under test.
  void write_surroundings() {
    for (const WriterCase& c : kWriters) write_file(path_of(c), c.content);
  }

  fs::path path_of(const WriterCase& c) {
    return sandbox().home() / replace_marks(c.at, "@TODAY", format_local_date(now()));
  }

  std::string answer_of(const WriterCase& c, const fs::path& file) {
    if (c.command == nullptr) {
      UserShellInfo zsh{"zsh", "/bin/zsh", "env_var", file.string(), {}};
      ExportPathResult r = write_tidewell_alias_block("/r", zsh);
      return r.error ? fmt::format("{} {}", r.action, *r.error) : r.action;
    }
    return answer_text(call(c.command, c.args));
  }

  // Lets a writer stuck opening the pipe go, after a failure.
  static void release(const fs::path& pipe) {
    const int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  }
};

TEST_F(ProgramFileWriters, LinksAndSpecialFilesAreNeverWrittenThrough) {
  for (const WriterCase& c : kWriters) {
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
      const Special kind = kKinds[k];
      SCOPED_TRACE(fmt::format("{} linked to {}", c.name, special_name(kind)));
      fs::remove_all(sandbox().home());
      fs::remove_all(sandbox().root() / "elsewhere");
      write_surroundings();
      const fs::path file = path_of(c);
      const fs::path thing = sandbox().root() / "elsewhere" / "thing";
      if (!make_special(thing, kind)) {
        std::cout << "skipped: cannot make " << special_name(kind) << "\n";
        continue;
      }
      if (kind == Special::outside_file) write_file(thing, c.content);
      fs::remove(file);
      fs::create_symlink(thing, file);
      const std::string before = fingerprint(thing);
      const OpenWatch opens(thing);

      std::optional<std::string> answer =
          finish_within<std::string>(kSpecialFileAnswer, [&] { return answer_of(c, file); });
      if (!answer) release(thing);
      ASSERT_TRUE(answer.has_value()) << "no answer within " << kSpecialFileAnswer.count() << " s";
      EXPECT_EQ(*answer, replace_marks(c.answers[k], "@HOME", sandbox().home().string()));

      // Opening a pipe or a device has effects of its own, written or not.
      if (kind == Special::named_pipe || kind == Special::char_device) {
        EXPECT_FALSE(opens.opened()) << "opened";
      }
      ASSERT_TRUE(fs::is_symlink(file)) << "the link was replaced";
      EXPECT_EQ(fs::read_symlink(file), thing);
      if (kind == Special::outside_file && c.follows_links) {
        EXPECT_TRUE(fs::is_regular_file(thing));
        EXPECT_NE(read_file(thing), c.content) << "not written through the link";
      } else {
        EXPECT_EQ(fingerprint(thing), before) << "changed";
      }
    }
  }
}

}  // namespace
}  // namespace mossling::test
