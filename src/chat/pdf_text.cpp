#include "chat/pdf_text.hpp"

#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "chat/pdf_reader.hpp"
#include "core/capped_download.hpp"
#include "core/child_process.hpp"
#include "core/log.hpp"
#include "core/timing.hpp"

namespace mossling {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// <prefix>/lib/mossling beside an installed program; the build tree's own
// for a program that runs from the build tree (the tests), and only then.
// Never a relative path: it would be taken from the working directory.
Result<fs::path> reader_path() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute()) return Err(fmt::format("cannot find the executable: {}", ec.message()));
  const std::string build_root = MOSSLING_BUILD_ROOT "/";
  if (exe.string().starts_with(build_root)) return fs::path(MOSSLING_MODULE_BUILD_DIR) / pdf_reader::kProgram;
  return (exe.parent_path() / ".." / MOSSLING_MODULE_DIR / pdf_reader::kProgram).lexically_normal();
}

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{} seconds", d.count() / 1000);
  return fmt::format("{} ms", d.count());
}

// Why the reader ended as it did.
Result<void> outcome(const ExitStatus& status, const PdfReadLimits& limits) {
  if (std::optional<int> signal = status.signal()) {
    // Memory that ran out inside the reader's own code ends it so, too.
    return Err(fmt::format("the PDF reader stopped on it (signal {})", *signal));
  }
  switch (status.code().value_or(-1)) {
    case pdf_reader::kRead:
    case pdf_reader::kReadCut:
      return {};
    case pdf_reader::kLocked:
      return Err("the document is protected by a password");
    case pdf_reader::kOutOfMemory:
      return Err(fmt::format("reading it needs more than the {} of memory a document may take",
                             byte_size_text(limits.max_memory)));
    case pdf_reader::kDamaged:
      return Err("the document is damaged or not a PDF");
    default:
      return Err(fmt::format("the PDF reader failed (exit code {})", status.code().value_or(-1)));
  }
}

}  // namespace

Result<std::string> extract_pdf_text(std::string_view bytes, const PdfReadLimits& limits) {
  const Result<fs::path> program = reader_path();
  if (!program) return Err(fmt::format("the PDF reader could not be started: {}", program.error()));
  SpawnOptions options;
  options.argv = {program->string(), std::to_string(limits.max_text), std::to_string(limits.max_memory)};
  options.stdin_mode = Stdio::pipe;
  options.stdout_mode = Stdio::pipe;
  options.stderr_mode = Stdio::null;
  Result<ChildProcess> child = ChildProcess::spawn(options);
  if (!child) return Err(fmt::format("the PDF reader could not be started: {}", child.error()));

  const std::chrono::milliseconds time_limit = limits.time_limit.value_or(timing().pdf_read_limit);
  CommunicateOptions talk;
  talk.input = std::string(bytes);
  talk.deadline = Clock::now() + time_limit;
  talk.max_output = limits.max_text;
  Result<ChildOutput> out = child->communicate(std::move(talk));
  if (!out || !out->status) {
    // Still at work when the time ran out (or no longer answering): stopped
    // wherever it is, inside a page too.
    (void)child->kill_group(SIGKILL);
    (void)child->wait();
    if (!out) return Err(fmt::format("the PDF reader failed: {}", out.error()));
    return Err(fmt::format("reading it took longer than {}", duration_text(time_limit)));
  }
  if (Result<void> ok = outcome(*out->status, limits); !ok) return Err(ok.error());
  // A cut text says so at its end: the agent, and the user, see that the
  // document goes on.
  if (out->status->code() == pdf_reader::kReadCut) {
    log_warn("chat", fmt::format("extract_pdf_text: the text was cut at {}", byte_size_text(limits.max_text)));
    out->out += fmt::format("\n\u2026 (text cut at {})", byte_size_text(limits.max_text));
  }
  return std::move(out->out);
}

}  // namespace mossling
