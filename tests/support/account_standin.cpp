/*
 * Runs the account service as a child process and points this process at it through an environment
 * variable. The constructor writes the knobs file, starts the child and waits for its port; the
 * destructor undoes both. The variable is process-wide, so only one instance should live at a
 * time.
 */
#include "support/account_standin.hpp"

#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

#include "gateway/health_probe.hpp"
#include "support/eventually.hpp"
#include "support/loopback.hpp"
#include "support/sandbox.hpp"

namespace mossling::test {

using namespace std::chrono_literals;

AccountStandin::AccountStandin(const std::filesystem::path& dir, const json& knobs)
    : knobs_(dir / "account-knobs.json") {
  // Written before the spawn, so the file is there when the child starts.
  write_file(knobs_, knobs.dump());
  port_ = free_loopback_port();
  SpawnOptions o;
  o.argv = {ACCOUNT_STANDIN_BIN, "--port", std::to_string(port_)};
  o.stdout_mode = Stdio::null;
  o.stderr_mode = Stdio::null;
  o.env.emplace_back("ACCOUNT_FAKE_KNOBS_FILE", knobs_.string());
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) throw std::runtime_error(child.error());
  child_ = std::make_unique<ChildProcess>(std::move(child).value());
  if (!eventually([this] { return loopback_port_accepts(port_, 200ms); }))
    throw std::runtime_error("account stand-in not listening");
  ::setenv("NEXT_PUBLIC_AUTH_SERVER_URL", base_url().c_str(), 1);
}

// Waiting after the kill reaps the child, so no zombie stays behind.
AccountStandin::~AccountStandin() {
  ::unsetenv("NEXT_PUBLIC_AUTH_SERVER_URL");
  (void)child_->kill(SIGKILL);
  (void)child_->wait();
}

// Writes the full set, so knobs left out are not carried over.
void AccountStandin::set_knobs(const json& knobs) { write_file(knobs_, knobs.dump()); }

std::string AccountStandin::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

}  // namespace mossling::test
