#include "chat/chat_test_support.hpp"

#include <signal.h>

#include <stdexcept>

#include "gateway/health_probe.hpp"
#include "support/eventually.hpp"

namespace mossling::test {

using namespace std::chrono_literals;

std::vector<std::string> log_messages_starting(std::string_view prefix) {
  std::vector<std::string> out;
  for (std::string& m : log_messages())
    if (m.starts_with(prefix)) out.push_back(std::move(m));
  return out;
}

StandinGateway::StandinGateway(std::uint16_t port, const std::map<std::string, std::string>& knobs) {
  SpawnOptions o;
  o.argv = {TIDEWELL_BIN, "gateway"};
  o.stdout_mode = Stdio::null;
  o.stderr_mode = Stdio::null;
  for (const auto& [name, value] : knobs) o.env.emplace_back(name, value);
  // The stand-in's dated log belongs in the test's own TMPDIR.
  o.env.emplace_back("TIDEWELL_FAKE_LOG", "home");
  Result<ChildProcess> child = ChildProcess::spawn(o);
  if (!child) throw std::runtime_error(child.error());
  child_ = std::make_unique<ChildProcess>(std::move(child).value());
  if (!eventually([port] { return loopback_port_accepts(port, 200ms); }))
    throw std::runtime_error("stand-in not listening");
}

// SIGKILL cannot be caught or ignored, so the wait that follows ends soon; it also reaps the
// child.
StandinGateway::~StandinGateway() {
  (void)child_->kill(SIGKILL);
  (void)child_->wait();
}

}  // namespace mossling::test
