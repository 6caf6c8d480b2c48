/*
 * Formats each log message once and sends it to stdout and to the files chosen when the log is
 * constructed. One mutex covers both, so lines from different connection threads do not mix and
 * keep the same order in each place.
 */
#include "gateway_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "files.hpp"
#include "knobs.hpp"

namespace tidewell_standin {

void write_fd(int fd, std::string_view data) {
  // write may take just part of the data, so the loop goes on with the rest; an interrupted call
  // is repeated, and any other error drops what remains.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

namespace {

std::string local_date() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace

GatewayLog::GatewayLog(const std::filesystem::path& home) : crlf_(knob_flag("TIDEWELL_FAKE_CRLF")) {
  // Any other value, such as "none", leaves the list empty and stdout as the sole output.
  std::string which = knob("TIDEWELL_FAKE_LOG").value_or("both");
  if (which == "both" || which == "home") files_.push_back(tidewell_home(home) / "logs" / "gateway.log");
  if (which == "both" || which == "dated") {
    std::filesystem::path dir = knob("TIDEWELL_FAKE_DATED_LOG_DIR").value_or("/tmp/tidewell");
    files_.push_back(dir / fmt::format("tidewell-{}.log", local_date()));
  }
}

void GatewayLog::line(std::string_view subsystem, std::string_view message) {
  std::string text = fmt::format("{} [{}] {}", iso_utc_ms(now_ms()), subsystem, message);
  std::lock_guard lock(mu_);
  write_fd(1, text + (crlf_ ? "\r\n" : "\n"));
  // Files get a bare "\n" whatever crlf_ says, and a failed append is ignored so that logging
  // cannot stop the gateway.
  for (const auto& f : files_) (void)append_text(f, text + "\n", 0644, false);
}

void GatewayLog::file_only(std::string_view subsystem, std::string_view message) {
  std::string text = fmt::format("{} [{}] {}\n", iso_utc_ms(now_ms()), subsystem, message);
  std::lock_guard lock(mu_);
  for (const auto& f : files_) (void)append_text(f, text, 0644, false);
}

void GatewayLog::raw_stdout(std::string_view bytes) {
  std::lock_guard lock(mu_);
  write_fd(1, bytes);
}

}  // namespace tidewell_standin
