#pragma once
// The stand-in account service: plain HTTP on 127.0.0.1, one thread per
// connection. Beast stays inside the .cpp files.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace account_standin {

struct ServiceState;

struct ServiceSettings {
  // The folder whose contents the snapshot route packs (its one top-level
  // folder is the folder itself).
  std::filesystem::path snapshot_dir;
};

class AccountServer {
 public:
  AccountServer(ServiceSettings settings, ServiceState& state);
  ~AccountServer();
  AccountServer(const AccountServer&) = delete;
  AccountServer& operator=(const AccountServer&) = delete;

  // Binds 127.0.0.1:<port> (0: a free port); an error text when it cannot.
  std::string bind(std::uint16_t port);
  std::uint16_t port() const;
  // Accepts connections until the process ends.
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace account_standin
