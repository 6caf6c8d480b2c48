#pragma once
// A test's private corner of the machine: HOME and TMPDIR are fresh temporary
// folders, the Mossling/Tidewell variables are cleared, and a folder for fake
// programs comes first on PATH. The whole environment is restored afterwards.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mossling::test {

class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& tmp() const { return tmp_; }
  const std::filesystem::path& bin() const { return bin_; }

  // Writes bin()/name, executable, running `body` under /bin/sh.
  std::filesystem::path write_program(std::string_view name, std::string_view body);

  // Writes bin()/name that records its arguments, prints `stdout_text` and
  // exits with `exit_code`.
  std::filesystem::path write_recording_program(std::string_view name,
                                                std::string_view stdout_text = "",
                                                int exit_code = 0);

  // Where recording programs leave their runs: one folder per program name.
  // The shared fakes record here too when MOSSLING_FAKE_CALLS_DIR names it.
  const std::filesystem::path& calls_dir() const { return calls_; }

  // The arguments (argv[1..]) of every run of a recording program, oldest first.
  std::vector<std::vector<std::string>> recorded_calls(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> saved_env_;
  std::filesystem::path saved_cwd_;
  std::filesystem::path root_, home_, tmp_, bin_, calls_;
};

// Single-quotes a text for /bin/sh.
std::string shell_quote(std::string_view text);

// Writes a file (and its missing parents).
void write_file(const std::filesystem::path& path, std::string_view content);

// The whole content of a file, or "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// `text` with every `mark` in it replaced by `value` (a table's "@HOME").
std::string replace_marks(std::string text, std::string_view mark, std::string_view value);

}  // namespace mossling::test
