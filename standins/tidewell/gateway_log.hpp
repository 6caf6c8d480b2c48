#pragma once
// Log lines of a running gateway: printed on stdout (the app relays them) and
// appended to the log files the app's log viewer looks for.
//
// TIDEWELL_FAKE_LOG = both (default) | home | dated | none picks the files:
//   home:  ~/.tidewell/logs/gateway.log
//   dated: <TIDEWELL_FAKE_DATED_LOG_DIR, default /tmp/tidewell>/tidewell-<local YYYY-MM-DD>.log
// TIDEWELL_FAKE_CRLF=1 ends stdout lines with "\r\n".
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tidewell_standin {

class GatewayLog {
 public:
  explicit GatewayLog(const std::filesystem::path& home);

  // "<UTC time> [<subsystem>] <message>"
  void line(std::string_view subsystem, std::string_view message);
  // Only into the log files (stdout carries the plain text separately).
  void file_only(std::string_view subsystem, std::string_view message);
  // Bytes as they are, on stdout only (used for the invalid UTF-8 knob).
  void raw_stdout(std::string_view bytes);

  const std::vector<std::filesystem::path>& files() const { return files_; }

 private:
  std::mutex mu_;
  std::vector<std::filesystem::path> files_;
  bool crlf_ = false;
};

// Writes all of `data` to a descriptor, ignoring a closed reader.
void write_fd(int fd, std::string_view data);

}  // namespace tidewell_standin
