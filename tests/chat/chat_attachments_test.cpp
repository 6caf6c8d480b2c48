#include "chat/chat_attachments.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "commands/command_table.hpp"
#include "core/base64.hpp"
#include "core/timing.hpp"
#include "core/unique_fd.hpp"
#include "support/app_test.hpp"
#include "support/pdf_fixture.hpp"

namespace mossling::test {
namespace {

namespace fs = std::filesystem;

class ChatAttachmentsTest : public AppTest {
 protected:
  fs::path write(const std::string& name, std::string_view content) {
    const fs::path path = sandbox().root() / "files" / name;
    write_file(path, content);
    return path;
  }
  fs::path inbound() { return sandbox().home() / ".tidewell" / "media" / "inbound"; }
};

// The table's row of `name`, its body held until `open` is set (or a call's
// time limit has passed): a call of it answered while the gate is shut was
// answered on the caller's thread, whatever the speed of the work. The call
// borrows the row: keep it until the answer.
CommandRow behind_gate(std::string_view name, std::shared_future<void> open) {
  const CommandRow* real = find_command(name);
  EXPECT_NE(real, nullptr) << name;
  CommandRow row = *real;
  row.handler = [body = real->handler, open](CommandContext& ctx) -> Result<json> {
    open.wait_for(kCallTimeout);
    Answer answer = body(ctx);
    if (!answer.ok) return Err(std::move(answer.text));
    return json::parse(answer.text);
  };
  return row;
}

TEST_F(ChatAttachmentsTest, ReadsDocumentsByLowercasedExtension) {
  struct Case {
    const char* name;
    const char* mime;
  } cases[] = {
      {"notes.TXT", "text/plain"}, {"a.md", "text/markdown"}, {"data.Json", "application/json"}, {"t.csv", "text/csv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = write(c.name, "héllo\n");
    CallOutcome out = call("read_file_for_chat", {{"filePath", path.string()}});
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.text, fmt::format(R"({{"content":"héllo\n","filename":"{}","mimeType":"{}"}})", c.name, c.mime));
  }
}

TEST_F(ChatAttachmentsTest, ReadRefusals) {
  const std::string missing = (sandbox().root() / "nope.txt").string();
  const fs::path legacy = write("legacy.txt", "caf\xe9\n");
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {missing, "File not found: " + missing},
      {write("notes.markdown", "x").string(), "This file type is not supported"},
      {write("Makefile", "x").string(), "This file type is not supported"},
      {write(".txt", "x").string(), "This file type is not supported"},
      {legacy.string(), "Failed to read file: stream did not contain valid UTF-8"},
      {write("fake.pdf", "not a pdf").string(), "Failed to read PDF: the document is damaged or not a PDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(call("read_file_for_chat", {{"filePath", c.path}}).error(), c.error);
  }
  // A named pipe called like a note answers at once instead of waiting for a writer.
  ASSERT_EQ(::mkfifo((sandbox().root() / "notes.txt").c_str(), 0600), 0);
  EXPECT_EQ(call("read_file_for_chat", {{"filePath", (sandbox().root() / "notes.txt").string()}}).error(),
            "Failed to read file: not a regular file (a named pipe)");
  fs::create_directories(sandbox().root() / "dir.txt");
  EXPECT_EQ(call("read_file_for_chat", {{"filePath", (sandbox().root() / "dir.txt").string()}}).error(),
            "Failed to read file: Is a directory (os error 21)");
  EXPECT_EQ(call("read_file_for_chat", json::object()).error(),
            "invalid args `filePath` for command `read_file_for_chat`: command read_file_for_chat missing required key "
            "filePath");
}

TEST_F(ChatAttachmentsTest, SizeLimitIsTenMebibytesInclusive) {
  const fs::path exact = write("exact.txt", std::string(kMaxChatDocumentBytes, 'a'));
  Result<ChatFileContent> read = read_file_for_chat(exact.string());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->content.size(), kMaxChatDocumentBytes);
  const fs::path over = write("over.txt", std::string(kMaxChatDocumentBytes + 1, 'a'));
  EXPECT_EQ(read_file_for_chat(over.string()).error(), "File is too large (max 10MB)");
  // A device is no document, however it is named.
  const fs::path zero = sandbox().root() / "zero.txt";
  fs::create_symlink("/dev/zero", zero);
  EXPECT_EQ(read_file_for_chat(zero.string()).error(), "Failed to read file: not a regular file (a device)");
}

TEST_F(ChatAttachmentsTest, ReadsTheTextOfPdfs) {
  const fs::path text = write("Report.PDF", make_text_pdf({{"Hello from page one", "(with brackets)"}, {"Page two"}}));
  Result<ChatFileContent> read = read_file_for_chat(text.string());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->mime_type, "application/pdf");
  EXPECT_EQ(read->filename, "Report.PDF");
  EXPECT_NE(read->content.find("Hello from page one"), std::string::npos) << read->content;
  EXPECT_NE(read->content.find("(with brackets)"), std::string::npos) << read->content;
  EXPECT_GT(read->content.find("Page two"), read->content.find("Hello"));

  const fs::path scan = write("scan.pdf", make_text_pdf({{}}));
  read = read_file_for_chat(scan.string());
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->content.find_first_not_of(" \n\f"), std::string::npos) << read->content;
  EXPECT_EQ(read->mime_type, "application/pdf");
}

// A document's text can take its reader seconds: the call is answered from a
// task of its own, never while the window waits for it, and a document that
// would keep the reader busy for minutes is stopped at the time limit.
TEST_F(ChatAttachmentsTest, ReadingADocumentNeverHoldsTheWindow) {
  timing().pdf_read_limit = std::chrono::milliseconds(300);
  const fs::path slow =
      write("slow.pdf", make_deflated_pdf("BT /F1 12 Tf 72 720 Td ", ' ', std::uint64_t{1} << 30, " (end) Tj ET"));
  std::promise<void> gate;
  const CommandRow row = behind_gate("read_file_for_chat", gate.get_future().share());
  PendingCall pending(app, row, CommandArgs::from_json({{"filePath", slow.string()}}));
  EXPECT_FALSE(pending.answered()) << "answered before the caller got its thread back";
  gate.set_value();
  CallOutcome out = pending.wait();
  ASSERT_TRUE(out.answered);
  EXPECT_EQ(out.error(), "Failed to read PDF: reading it took longer than 300 ms");
  timing() = Timing{};
}

TEST_F(ChatAttachmentsTest, CopiesIntoInboundMediaUnderNewNames) {
  // Names whose copies' names come close to the file system's 255 bytes or
  // would go over it: the stem gives way, never in the middle of a character.
  const std::string long_stem(210, 'n');
  const std::string long_name = long_stem + ".txt";
  const std::string longest_name = std::string(251, 'n') + ".txt";
  const std::string longest_stem(212, 'n');  // 43 bytes after it
  std::string accents_name, accents_stem;
  for (int i = 0; i < 125; ++i) accents_name += "é";
  for (int i = 0; i < 106; ++i) accents_stem += "é";  // 212 bytes, 42 after it: 213 would cut an é
  accents_name += ".md";
  // An extension longer than fits beside the identifier is cut too.
  const std::string long_extension_name = fmt::format("a.{:x<250}", "");
  const std::string long_extension = fmt::format(".{:x<215}", "");
  struct Case {
    const char* name;
    const char* stem;
    const char* suffix;  // after the identifier
    const char* mime;
  } cases[] = {
      {"My Report (final).PDF", "My_Report__final_", ".pdf", "application/pdf"},
      {"photo.JPG", "photo", ".jpg", "image/jpeg"},
      {"Makefile", "Makefile", "", "application/octet-stream"},
      {"Résumé 2024.v2.tar.gz", "Résumé_2024.v2.tar", ".gz", "application/octet-stream"},
      {"数据-α_1.Yaml", "数据-α_1", ".yaml", "text/yaml"},
      {".bashrc", ".bashrc", "", "application/octet-stream"},
      {"trailing.", "trailing", "", "application/octet-stream"},
      {"a+b=c&d!.tsx", "a_b_c_d_", ".tsx", "text/typescript"},
      {long_name.c_str(), long_stem.c_str(), ".txt", "text/plain"},
      {longest_name.c_str(), longest_stem.c_str(), ".txt", "text/plain"},
      {accents_name.c_str(), accents_stem.c_str(), ".md", "text/markdown"},
      {long_extension_name.c_str(), "", long_extension.c_str(), "application/octet-stream"},
      {"a.T\nx*t", "a", ".t_x_t", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = write(c.name, std::string("content of ") + c.name);
    CallOutcome out = call("copy_file_for_chat", {{"filePath", source.string()}});
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.value["filename"], c.name);
    EXPECT_EQ(out.value["mimeType"], c.mime);
    const std::string path = out.value["path"];
    const std::string prefix = (inbound() / c.stem).string() + "---";
    ASSERT_TRUE(path.starts_with(prefix)) << path;
    const std::string rest = path.substr(prefix.size());
    EXPECT_TRUE(std::regex_match(rest, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}" +
                                                  std::regex_replace(std::string(c.suffix), std::regex("\\."), "\\."))))
        << rest;
    EXPECT_EQ(read_file(path), std::string("content of ") + c.name);
  }
}

// A copy or a paste that the disk takes only in part (a size limit; a full
// disk alike) fails and leaves nothing behind: no cut file under a name that
// looks like an attachment, and no hidden part either.
TEST_F(ChatAttachmentsTest, WhatCannotBeWrittenWholeLeavesNothing) {
  const std::string data(64 * 1024, 'x');
  const fs::path source = write("big.txt", data);
  const struct {
    const char* what;
    std::function<bool()> run;  // true when it failed as it should
    fs::path folder;
  } cases[] = {
      {"a copy", [&] { return !copy_file_for_chat(source.string()); }, inbound()},
      {"a paste", [&] { return !save_paste_to_temp(base64_encode(data), "image/png", 1 << 20); }, sandbox().tmp()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::expect_in_fresh_process([&] {
      std::vector<std::string> problems;
      fs::create_directories(c.folder);
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{4096, 4096};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      if (!c.run()) problems.push_back("it answered as if written");
      for (const fs::directory_entry& e : fs::directory_iterator(c.folder))
        problems.push_back("left " + e.path().filename().string());
      return problems;
    });
  }
}

// A copy or a paste killed at any moment leaves whole files or nothing: no
// part of one under its name, and no hidden part in the folder either.
TEST_F(ChatAttachmentsTest, ACopyOrPasteKilledHalfWayLeavesNothing) {
  const std::string data(8 << 20, 'x');
  const fs::path source = write("big.bin", data);
  const std::string pasted = base64_encode(data);
  fs::create_directories(sandbox().tmp() / "pastes");
  const struct {
    const char* what;
    std::function<void()> run;
    fs::path folder;
  } cases[] = {
      {"a copy", [&] { (void)copy_file_for_chat(source.string()); }, inbound()},
      {"a paste",
       [&] {
         ::setenv("TMPDIR", (sandbox().tmp() / "pastes").c_str(), 1);
         (void)save_paste_to_temp(pasted, "image/png");
       },
       sandbox().tmp() / "pastes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The kills are spread over the whole of one run (most of a paste's time
    // is its decoding), once a first run in the child is under way.
    const auto started = std::chrono::steady_clock::now();
    c.run();
    const auto one_run = std::chrono::steady_clock::now() - started;
    for (const fs::directory_entry& e : fs::directory_iterator(c.folder)) fs::remove(e.path());
    for (int round = 0; round < 30; ++round) {
      const pid_t child = ::fork();
      if (child == 0) {
        for (;;) c.run();
      }
      std::this_thread::sleep_for(one_run + one_run * round / 30);
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    c.run();  // where parts get a hidden name, the next one clears those of killed runs
    for (const fs::directory_entry& e : fs::directory_iterator(c.folder)) {
      const std::string name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with('.')) << name;
      EXPECT_EQ(e.file_size(), data.size()) << name;
    }
  }
}

// A copy is what the file reads to its end: a file of the system's that
// tells no size is copied whole, not as an empty file; and a file others may
// read but its owner not gives a copy its owner can open.
TEST_F(ChatAttachmentsTest, ACopyHoldsWhatTheFileReads) {
  const fs::path version = sandbox().root() / "version.txt";
  fs::create_symlink("/proc/version", version);
  Result<ChatFileCopy> copy = copy_file_for_chat(version.string());
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_FALSE(read_file(copy->path).empty());
  EXPECT_EQ(read_file(copy->path), read_file("/proc/version"));

  // Someone else's file that everyone may read: only root can make one here.
  if (::geteuid() != 0) return;
  const fs::path shared = write("shared.txt", "for everyone");
  fs::permissions(shared, fs::perms::group_read | fs::perms::others_read);
  ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
  copy = copy_file_for_chat(shared.string());
  ASSERT_TRUE(copy) << copy.error();
  const fs::perms mode = fs::status(copy->path).permissions();
  EXPECT_EQ(mode & (fs::perms::owner_read | fs::perms::owner_write), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode & fs::perms::others_read, fs::perms::others_read);
}

TEST_F(ChatAttachmentsTest, TwoCopiesOfOneFileGetTwoPaths) {
  const fs::path source = write("same.txt", "x");
  CallOutcome first = call("copy_file_for_chat", {{"filePath", source.string()}});
  CallOutcome second = call("copy_file_for_chat", {{"filePath", source.string()}});
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.value["path"], second.value["path"]);
  EXPECT_EQ(first.text.find(R"({"path":)"), 0u);  // members in their order
}

TEST_F(ChatAttachmentsTest, CopyRefusals) {
  const std::string missing = (sandbox().root() / "gone.png").string();
  EXPECT_EQ(call("copy_file_for_chat", {{"filePath", missing}}).error(), "File not found: " + missing);

  const fs::path source = write("a.txt", "x");
  write_file(sandbox().home() / ".tidewell" / "media", "a file where the folder belongs");
  const std::string media_error = call("copy_file_for_chat", {{"filePath", source.string()}}).error();
  EXPECT_EQ(media_error, "Cannot create media directory: Not a directory (os error 20)");
  fs::remove(sandbox().home() / ".tidewell" / "media");

  fs::create_directories(sandbox().root() / "folder.txt");
  const std::string folder_error = call("copy_file_for_chat", {{"filePath", (sandbox().root() / "folder.txt").string()}}).error();
  EXPECT_EQ(folder_error, "Failed to copy file: the source path is not a regular file");
  EXPECT_TRUE(fs::is_empty(inbound()));

  ::unsetenv("HOME");
  EXPECT_EQ(call("copy_file_for_chat", {{"filePath", source.string()}}).error(), "HOME not set");
}

// A sparse file (made by truncate, nothing on disk) stays sparse in its copy:
// copied byte for byte, a sparse terabyte would fill the disk. Over 1 GiB an
// attachment is refused before anything is made.
TEST_F(ChatAttachmentsTest, CopiesKeepHolesAndStopAtOneGiB) {
  constexpr off_t kGiB = off_t{1} << 30;
  struct Case {
    const char* what;
    off_t size;
    std::vector<off_t> data_at;  // a 4 KiB block of data written at each
    bool copied;
  };
  const std::vector<Case> cases = {
      {"one byte over 1 GiB", kGiB + 1, {0}, false},
      {"nothing but a hole", 512 << 20, {}, true},
      {"data between holes and at the end", kGiB, {300 << 20, kGiB - 4096}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = write("sparse.pdf", "");
    {
      UniqueFd fd(::open(source.c_str(), O_WRONLY | O_CLOEXEC));
      ASSERT_EQ(::ftruncate(fd.get(), c.size), 0);
      for (off_t at : c.data_at) ASSERT_EQ(::pwrite(fd.get(), std::string(4096, 'd').data(), 4096, at), 4096);
    }
    CallOutcome out = call("copy_file_for_chat", {{"filePath", source.string()}});
    if (!c.copied) {
      EXPECT_EQ(out.error(), "File is too large to attach (max 1 GB)");
      EXPECT_FALSE(fs::exists(inbound())) << "refused before anything was made";
      continue;
    }
    ASSERT_TRUE(out.ok) << out.text;
    const std::string copy = out.value["path"];
    struct stat st {};
    ASSERT_EQ(::stat(copy.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, c.size);
    EXPECT_LE(st.st_blocks * 512, static_cast<blkcnt_t>(c.data_at.size() * 4096 + (1 << 20))) << "the holes were written out";
    UniqueFd fd(::open(copy.c_str(), O_RDONLY | O_CLOEXEC));
    for (off_t at : c.data_at) {
      std::string block(4096, '\0');
      ASSERT_EQ(::pread(fd.get(), block.data(), block.size(), at), 4096);
      EXPECT_EQ(block, std::string(4096, 'd')) << at;
    }
    fs::remove(copy);
  }
}

// Copies and pastes of any size are answered from a task of their own, never
// while the window waits for them.
TEST_F(ChatAttachmentsTest, CopyingAndPastingNeverHoldTheWindow) {
  const fs::path source = write("big.bin", "");
  fs::resize_file(source, std::uintmax_t{1} << 30);
  const std::string paste = base64_encode(std::string(8 << 20, 'p'));
  const std::pair<const char*, json> calls[] = {
      {"copy_file_for_chat", {{"filePath", source.string()}}},
      {"save_paste_to_temp", {{"data", paste}, {"mimeType", "image/png"}}},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    std::promise<void> gate;
    const CommandRow row = behind_gate(name, gate.get_future().share());
    PendingCall pending(app, row, CommandArgs::from_json(args));
    EXPECT_FALSE(pending.answered()) << "answered before the caller got its thread back";
    gate.set_value();
    CallOutcome out = pending.wait();
    EXPECT_TRUE(out.ok) << out.text;
  }
}

// A paste is measured before it is decoded: exactly the limit is taken, one
// byte more is refused and nothing is written.
TEST_F(ChatAttachmentsTest, PastesOverTheLimitAreRefusedUndecoded) {
  const std::pair<std::string, bool> cases[] = {
      {base64_encode("abcd"), true},    // "YWJjZA==": 4 bytes
      {base64_encode("abcde"), false},  // "YWJjZGU=": 5 bytes
      {base64_encode("abcdef"), false},
      {"", true},
  };
  for (const auto& [data, taken] : cases) {
    SCOPED_TRACE(data);
    Result<std::string> saved = save_paste_to_temp(data, "image/png", 4);
    if (taken) {
      EXPECT_TRUE(saved.ok()) << saved.error();
    } else {
      EXPECT_EQ(saved.error(), "File is too large to attach (max 1 GB)");
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox().tmp()), fs::directory_iterator()), 2);
}

TEST_F(ChatAttachmentsTest, MediaTypeTable) {
  const std::pair<const char*, const char*> rows[] = {
      {"h", "text/x-c"},         {"hpp", "text/x-c++"},  {"kts", "text/x-kotlin"}, {"mjs", "application/javascript"},
      {"zsh", "application/x-shellscript"}, {"log", "text/plain"}, {"htm", "text/html"}, {"tif", "image/tiff"},
      {"svg", "image/svg+xml"},  {"m4a", "audio/mp4"},   {"avi", "video/x-msvideo"}, {"mkv", "video/x-matroska"},
      {"JPG", "application/octet-stream"}, {"", "application/octet-stream"}, {"docx", "application/octet-stream"},
  };
  for (const auto& [extension, mime] : rows) EXPECT_EQ(media_type_of_extension(extension), mime) << extension;
}

TEST_F(ChatAttachmentsTest, SavesPastesToTheTemporaryFolder) {
  struct Case {
    const char* mime;
    const char* extension;
  } cases[] = {{"image/png", "png"},  {"image/jpeg", "jpg"}, {"image/gif", "gif"},     {"image/webp", "webp"},
               {"image/bmp", "bmp"},  {"image/svg+xml", "svg"}, {"image/tiff", "tif"}, {"image/PNG", "bin"},
               {"text/plain", "bin"}, {"", "bin"}};
  const std::string data = std::string("\x89PNG\r\n\x1a\n\0\xff", 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    CallOutcome out = call("save_paste_to_temp", {{"data", base64_encode(data)}, {"mimeType", c.mime}});
    ASSERT_TRUE(out.ok) << out.text;
    const fs::path path = out.value.get<std::string>();
    EXPECT_EQ(path.parent_path(), sandbox().tmp());
    EXPECT_TRUE(std::regex_match(path.filename().string(),
                                 std::regex(std::string("mossling-paste-[0-9a-f-]{36}\\.") + c.extension)));
    EXPECT_EQ(read_file(path), data);
    // Only the user may read it: a paste may be a screenshot, in the shared /tmp.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  CallOutcome empty = call("save_paste_to_temp", {{"data", ""}, {"mimeType", "image/png"}});
  ASSERT_TRUE(empty.ok) << empty.text;
  EXPECT_TRUE(fs::exists(empty.value.get<std::string>()));
  EXPECT_EQ(fs::file_size(empty.value.get<std::string>()), 0u);
}

TEST_F(ChatAttachmentsTest, PasteRefusals) {
  for (const char* bad : {"aGk", "aGk=\n", "aG k=", "aGl=", "aGk==="}) {
    SCOPED_TRACE(bad);
    const std::string error = call("save_paste_to_temp", {{"data", bad}, {"mimeType", "image/png"}}).error();
    EXPECT_TRUE(error.starts_with("Invalid base64 data: ")) << error;
  }
  EXPECT_TRUE(fs::is_empty(sandbox().tmp()));  // nothing written for bad data

  ::setenv("TMPDIR", (sandbox().root() / "missing").c_str(), 1);
  EXPECT_EQ(call("save_paste_to_temp", {{"data", "aGk="}, {"mimeType", "image/png"}}).error(),
            "Failed to write temp file: No such file or directory (os error 2)");
  for (const char* unusable : {"", "relative/tmp", "."}) {
    ::setenv("TMPDIR", unusable, 1);
    EXPECT_EQ(temp_folder(), fs::path("/tmp")) << unusable;
  }
}

}  // namespace
}  // namespace mossling::test
