// The catalogue's programs do what their SKILL.md tells an agent they do, on
// this system, with hostile text kept as data.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <fmt/format.h>

#include "catalogue/catalogue_fixture.hpp"
#include "support/sandbox.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;

// The tests run the scripts in place from the catalogue folder; the mailbox test alone goes
// through the hub and a registration first. What the scripts write lands under the sandbox's home,
// so a test prepares its state there and then reads back exit codes, output and files.
class CataloguePrograms : public test::CatalogueTest {
 protected:
  // For "checkpoint" and "checkpoint-backup" this gives
  // <catalogue>/checkpoint/scripts/checkpoint-backup. The path is not checked here, so a wrong
  // name shows up as a failed run.
  static std::string program(std::string_view skill, std::string_view name) {
    return (test::kCatalogue / skill / "scripts" / name).string();
  }
};

// The mailbox program, installed as set-up installs it, carries a
// conversation through the gateway and is read and closed by the mailbox
// commands of the backend.
TEST_F(CataloguePrograms, MailboxThreadsAreListedReadAndClosedByTheBackend) {
  // The mailbox program reaches the gateway through a tidewell command, so the one under test is
  // linked into the sandbox's bin folder before anything is sent.
  fs::create_symlink(TIDEWELL_BIN, sandbox().bin() / "tidewell");
  ASSERT_NO_FATAL_FAILURE(seed_hub());
  ASSERT_EQ(register_skill("mailbox")["exit_code"], 0);
  // This program sits at the top of the skill's folder, not under scripts, so program() would not
  // find it.
  const std::string mailbox = (installed("mailbox") / "mailbox").string();

  // The marker file appears only if some shell on the way evaluates the message. The text mixes
  // both forms of command substitution with both kinds of quotes, so a slip in quoting at one step
  // either creates the file or alters the text.
  const fs::path marker = sandbox().root() / "ran";
  const std::string hostile = "Look at $(touch " + marker.string() + ") and `touch " + marker.string() +
                              "`; 'quotes' \"too\"";
  // "--text -" takes the message from standard input. The input ends in a newline that the history
  // below does not show, so the program drops it before sending.
  test::RunResult sent = test::run({mailbox, "send", "--from", "main", "--to", "research", "--topic", "Flights",
                                    "--text", "-"},
                                   hostile + "\n");
  ASSERT_EQ(sent.exit_code, 0) << sent.err;
  test::CallOutcome list = call("list_mailbox_threads");
  ASSERT_TRUE(list.ok) << list.text;
  ASSERT_EQ(list.value.size(), 1u) << list.text;
  // The size was asserted just above because indexing an empty list here would not be valid. The
  // id taken from this entry drives the rest of the test.
  const json thread = list.value[0];
  const std::string id = thread["id"];
  EXPECT_EQ(thread["from_agent"], "main");
  EXPECT_EQ(thread["to_agent"], "research");
  EXPECT_EQ(thread["topic"], "Flights");
  // The session key is built from the recipient and the thread id: a thread "abc" to "research"
  // would have "agent:research:mailbox-abc".
  EXPECT_EQ(thread["session_key"], "agent:research:mailbox-" + id);
  EXPECT_EQ(thread["status"], "open");
  EXPECT_NE(sent.out.find("Thread " + id), std::string::npos) << sent.out;

  ASSERT_EQ(test::run({mailbox, "reply", "--thread", id, "--text", "and hotels"}).exit_code, 0);
  test::CallOutcome history = call("get_mailbox_thread_history", {{"threadId", id}});
  ASSERT_TRUE(history.ok) << history.text;
  // Two messages were sent, and each one adds a user entry and an assistant entry, so 2 x 2 = 4.
  // Entry 2 is therefore the second message, not the first answer.
  ASSERT_EQ(history.value.size(), 4u) << history.text;
  EXPECT_EQ(history.value[0], json({{"role", "user"}, {"text", hostile}}));
  EXPECT_EQ(history.value[1]["role"], "assistant");
  // The answer quotes the message, so finding the text here shows that it also came through the
  // gateway unchanged.
  EXPECT_NE(history.value[1]["text"].get<std::string>().find(hostile), std::string::npos);
  EXPECT_EQ(history.value[2], json({{"role", "user"}, {"text", "and hotels"}}));
  // Checked after both the send and the reply, so neither may have run the commands held in the
  // text.
  EXPECT_FALSE(fs::exists(marker));

  EXPECT_EQ(call("close_mailbox_thread", {{"threadId", id}}).value, true);
  EXPECT_EQ(call("list_mailbox_threads").value[0]["status"], "closed");
  // Closing happens in the backend, yet the program sees it: a reply to a closed thread ends with
  // 1 and this exact line.
  test::RunResult closed = test::run({mailbox, "reply", "--thread", id, "--text", "more"});
  EXPECT_EQ(closed.exit_code, 1);
  EXPECT_EQ(closed.err, "mailbox: thread " + id + " is closed\n");
  // An unknown id is answered with false, not with an error.
  EXPECT_EQ(call("close_mailbox_thread", {{"threadId", "nothing-here"}}).value, false);
  // An id shaped like a path is refused, and standard output stays empty, so a caller that parses
  // the JSON gets no partial data.
  test::RunResult escape = test::run({mailbox, "history", "--thread", "../../etc/passwd", "--json"});
  EXPECT_EQ(escape.exit_code, 1);
  EXPECT_EQ(escape.out, "");
}

// Checkpoints: the workspace and agents go to the chosen repository, the
// credentials never; a restore brings changed files back, keeps new ones and
// saves the state it replaced first.
TEST_F(CataloguePrograms, CheckpointBacksUpWithoutCredentialsAndRestores) {
  const fs::path state = home() / ".tidewell";
  test::write_file(state / "workspace" / "SOUL.md", "kind\n");
  test::write_file(state / "workspace" / "memory" / "2026-01-02.md", "notes\n");
  test::write_file(state / "agents" / "main" / "sessions" / "s1.jsonl", "{}\n");
  // From here on, four files hold secrets: the agent's profiles, the main configuration, the
  // credentials folder and a .env inside the workspace. The last one matters because the rest of
  // the workspace is backed up.
  test::write_file(state / "agents" / "main" / "agent" / "auth-profiles.json", "{\"key\":\"secret\"}");
  test::write_file(state / "tidewell.json", "{gateway: {auth: {token: 'secret'}}}");
  test::write_file(state / "credentials" / "telegram.json", "secret");
  test::write_file(state / "workspace" / ".env", "TOKEN=secret");
  // A bare repository in the sandbox plays the remote, so pushing needs neither a network nor an
  // account.
  const fs::path remote = sandbox().root() / "backup.git";
  ASSERT_EQ(test::run({"git", "init", "--quiet", "--bare", remote.string()}).exit_code, 0);

  // Without a chosen repository a backup must fail and name the command to run first, which is why
  // this comes before checkpoint-setup.
  test::RunResult before = test::run({program("checkpoint", "checkpoint-backup")});
  EXPECT_EQ(before.exit_code, 1);
  EXPECT_NE(before.err.find("run checkpoint-setup"), std::string::npos) << before.err;
  test::RunResult setup = test::run({program("checkpoint", "checkpoint-setup"), remote.string()});
  ASSERT_EQ(setup.exit_code, 0) << setup.err;
  test::RunResult backup = test::run({program("checkpoint", "checkpoint-backup"), "first"});
  ASSERT_EQ(backup.exit_code, 0) << backup.err;
  test::RunResult files = test::run({"git", "--git-dir", remote.string(), "ls-tree", "-r", "--name-only", "main"});
  // The whole listing is compared, so one extra file, such as any of the four with secrets, fails
  // the test. Git sorts by bytes: "SOUL.md" comes before "memory" because 'S' is 83 and 'm' is
  // 109.
  EXPECT_EQ(files.out, "agents/main/sessions/s1.jsonl\nworkspace/SOUL.md\nworkspace/memory/2026-01-02.md\n");
  EXPECT_NE(test::run({program("checkpoint", "checkpoint-backup")}).out.find("No changes since the last checkpoint"),
            std::string::npos);

  // One backed-up file is changed and one unknown to the backup is added, to tell a restore that
  // overwrites from one that would also delete.
  test::write_file(state / "workspace" / "SOUL.md", "changed\n");
  test::write_file(state / "workspace" / "NEW.md", "new\n");
  test::RunResult restore = test::run({program("checkpoint", "checkpoint-restore"), "--latest"});
  ASSERT_EQ(restore.exit_code, 0) << restore.err;
  EXPECT_EQ(test::read_file(state / "workspace" / "SOUL.md"), "kind\n");
  EXPECT_EQ(test::read_file(state / "workspace" / "NEW.md"), "new\n");
  // The newest commit of the local repository is the state saved just before the restore, so the
  // "changed" text of SOUL.md can still be recovered.
  test::RunResult log = test::run({"git", "--git-dir", (state / ".checkpoint.git").string(), "log", "-1", "--format=%s"});
  EXPECT_TRUE(log.out.starts_with("Before restoring ")) << log.out;
  test::RunResult status = test::run({program("checkpoint", "checkpoint-status")});
  EXPECT_NE(status.out.find("Repository: " + remote.string()), std::string::npos) << status.out;

  // Two of these look like options and "zz" has no hexadecimal digit, so none can be the hash of a
  // checkpoint. Each must end with 1.
  for (const char* refused : {"--bad", "zz", "-x"}) {
    test::RunResult r = test::run({program("checkpoint", "checkpoint-restore"), refused});
    EXPECT_EQ(r.exit_code, 1) << refused;
  }
  // Git knows --upload-pack as an option naming a program to run, so an address that begins with a
  // dash must be turned down before it reaches git.
  EXPECT_EQ(test::run({program("checkpoint", "checkpoint-setup"), "--upload-pack=touch x"}).exit_code, 1);
}

// The schedule goes into the user's crontab as one tagged line, replaced
// (never doubled) by a new pace and removed by "off".
TEST_F(CataloguePrograms, CheckpointScheduleKeepsOneCrontabLine) {
  const fs::path table = sandbox().root() / "crontab.txt";
  test::write_file(table, "0 5 * * * my-own-job\n");
  sandbox().write_program("crontab", fmt::format("if [ \"$1\" = -l ]; then cat '{0}'; else cat > '{0}'; fi",
                                                 table.string()));
  const fs::path remote = sandbox().root() / "backup.git";
  ASSERT_EQ(test::run({"git", "init", "--quiet", "--bare", remote.string()}).exit_code, 0);
  ASSERT_EQ(test::run({program("checkpoint", "checkpoint-setup"), remote.string()}).exit_code, 0);
  // The path stands in single quotes in the crontab line, so a space in it would not split the
  // command.
  const std::string backup = fmt::format("'{}'", program("checkpoint", "checkpoint-backup"));
  ASSERT_EQ(test::run({program("checkpoint", "checkpoint-schedule"), "hourly"}).exit_code, 0);
  ASSERT_EQ(test::run({program("checkpoint", "checkpoint-schedule"), "daily"}).exit_code, 0);
  // After "hourly" and then "daily" the table has two lines, not three: the user's own job,
  // untouched, and one tagged line that runs at 03:07 each day.
  EXPECT_EQ(test::read_file(table),
            "0 5 * * * my-own-job\n7 3 * * * " + backup + " --quiet >/dev/null 2>&1 # tidewell-checkpoint\n");
  EXPECT_NE(test::run({program("checkpoint", "checkpoint-status")}).out.find("Schedule: daily"), std::string::npos);
  ASSERT_EQ(test::run({program("checkpoint", "checkpoint-schedule"), "off"}).exit_code, 0);
  // Turning the schedule off gives back the starting table byte for byte.
  EXPECT_EQ(test::read_file(table), "0 5 * * * my-own-job\n");
  EXPECT_EQ(test::run({program("checkpoint", "checkpoint-schedule"), "weekly"}).exit_code, 1);
}

TEST_F(CataloguePrograms, ContactsAddAndFindWithTheirPunctuationKept) {
  const std::string contacts = program("contacts", "contacts");
  // The comma, the semicolon and the line break have a meaning of their own in a vCard and need
  // escaping when written. The checks further down read them back unescaped.
  test::RunResult added = test::run({contacts, "add", "--name", "Ada Lovelace", "--email", "ada@example.com",
                                     "--phone", "+44 20 7946 0958", "--org", "Engines, Ltd; R&D", "--note",
                                     "met in May\nat the fair"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  test::write_file(home() / "Contacts" / "export.vcf",
                   "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Hopper;Grace;;;\r\nEMAIL:grace@\r\n example.com\r\nEND:VCARD\r\n");
  // Case does not count in a search, and neither do the separators in a phone number: "7946-0958"
  // finds "+44 20 7946 0958". The third case matches only if the folded line is joined first.
  struct Case {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"lovelace", {"Ada Lovelace"}},
      {"7946-0958", {"Ada Lovelace"}},
      {"grace@example.com", {"Grace Hopper"}},
      {"R&D", {"Ada Lovelace"}},
      {"nobody", {}},
  };
  for (const Case& c : cases) {
    test::RunResult found = test::run({contacts, "search", c.text, "--json"});
    // Finding nobody is a success with an empty array, so the last case must also end with 0.
    ASSERT_EQ(found.exit_code, 0) << found.err;
    std::vector<std::string> names;
    for (const json& card : json::parse(found.out)) names.push_back(card["name"]);
    EXPECT_EQ(names, c.names) << c.text;
  }
  const json ada = json::parse(test::run({contacts, "search", "ada", "--json"}).out)[0];
  EXPECT_EQ(ada["org"], "Engines, Ltd; R&D");
  EXPECT_EQ(ada["note"], "met in May\nat the fair");
  struct stat st {};
  ASSERT_EQ(::stat((home() / "Contacts" / "contacts.vcf").c_str(), &st), 0);
  // Contacts are private: only the owner may read or write the file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The converter is found on PATH and handed the file and the output as
// arguments, whatever their names hold.
TEST_F(CataloguePrograms, HtmlToPdfHandsTheFilesToTheConverter) {
  sandbox().write_program("wkhtmltopdf", "for a; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/args\"\n"
                                         "eval \"last=\\${$#}\"; printf '%%PDF-1.4' > \"$last\"");
  test::write_file(sandbox().root() / "a dir; $(x)" / "page #1.html", "<h1>x</h1>");
  // canonical fails on a path that does not exist, so it has to follow the write that creates the
  // folder.
  const fs::path dir = fs::canonical(sandbox().root() / "a dir; $(x)");
  const std::string convert = program("html-to-pdf", "html-to-pdf");
  // Naming the converter keeps the choice independent of what else is installed on the machine.
  const std::vector<std::pair<std::string, std::string>> env = {{"HTML_TO_PDF_CONVERTER", "wkhtmltopdf"}};
  test::RunResult made = test::run({convert, (dir / "page #1.html").string(), (dir / "out.pdf").string()}, "", env);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_EQ(made.out, "Wrote " + (dir / "out.pdf").string() + "\n");
  // Exactly four lines: two options, the input and the output. A name split at its space or
  // expanded at $(x) would change them.
  EXPECT_EQ(test::read_file(sandbox().bin() / "args"),
            "--quiet\n--enable-local-file-access\n" + (dir / "page #1.html").string() + "\n" +
                (dir / "out.pdf").string() + "\n");
  // The first case uses an input that exists, so the ending of the output is all that can be
  // refused. The second would read as an option to the converter.
  struct Case {
    std::string input, output, error;
  } refused[] = {
      {(dir / "page #1.html").string(), (dir / "out.txt").string(), "the output must end in .pdf"},
      {"-x.html", (dir / "o.pdf").string(), "an input cannot start with '-'"},
      {(dir / "missing.html").string(), (dir / "o.pdf").string(), "no such file"},
  };
  for (const Case& c : refused) {
    test::RunResult r = test::run({convert, c.input, c.output}, "", env);
    EXPECT_EQ(r.exit_code, 1) << c.input;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

// Without a key the web helpers say where the key goes and send nothing.
TEST_F(CataloguePrograms, WebHelpersWithoutAKeySayWhereItGoes) {
  test::RunResult linear = test::run({program("linear", "linear"), "query", "{ viewer { id } }"});
  EXPECT_EQ(linear.exit_code, 1);
  // The sandbox's home holds no key file, and the message spells out the full path where one is
  // looked for, so the expected text is built from home().
  EXPECT_EQ(linear.err, "linear: no API key: set LINEAR_API_KEY or save the key in " +
                            (home() / ".config" / "linear" / "api-key").string() + "\n");
  // This helper needs two values, a key and an engine id, and its message names both.
  test::RunResult google = test::run({program("google", "google-search"), "ramen"});
  EXPECT_EQ(google.exit_code, 1);
  EXPECT_EQ(google.err, "google-search: no search key: set GOOGLE_SEARCH_API_KEY and GOOGLE_SEARCH_ENGINE_ID, or "
                        "save them in " +
                            (home() / ".config" / "google-search" / "config.json").string() + "\n");
}

}  // namespace
}  // namespace mossling
