#pragma once
// The stand-in account service (standins/account) as a child of the test, for
// suites that talk to the account service: link mossling_test_account.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "core/child_process.hpp"
#include "core/json.hpp"

namespace mossling::test {

// The stand-in account service on a free port, its knobs in a file the test
// rewrites (`knobs` from the start, for those read only then);
// NEXT_PUBLIC_AUTH_SERVER_URL points at it while it lives.
class AccountStandin {
 public:
  explicit AccountStandin(const std::filesystem::path& dir, const json& knobs = json::object());
  ~AccountStandin();
  void set_knobs(const json& knobs);
  std::string base_url() const;

 private:
  std::filesystem::path knobs_;
  std::uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace mossling::test
