#pragma once
// Helpers for the stand-in's tests: a temporary HOME, running the `tidewell`
// program with a chosen environment, a gateway child, and a raw HTTP client
// that shows the chunks exactly as they were sent.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include "support/loopback.hpp"

namespace standin_test {

using mossling::test::free_loopback_port;

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// A fresh folder under $TMPDIR (or /tmp), removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct RunResult {
  int exit_code = -1;       // -1 when ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
  bool cut_off = false;  // the limit ran out before the output ended: then killed
};

// HOME, PATH (the test runtimes' node/bin first) and TMPDIR, then `extra`.
Env base_env(const fs::path& home, const Env& extra = {});

// Runs `argv` (argv[0] is found on the env's PATH when it has no slash),
// feeding `input` on stdin; kills it after `limit`.
RunResult run(const std::vector<std::string>& argv, const Env& env, const std::string& input = "",
              std::chrono::milliseconds limit = std::chrono::seconds(20));

// A long-running child (stdout+stderr into one pipe, drained to `output()`).
class Child {
 public:
  Child(const std::vector<std::string>& argv, const Env& env);
  ~Child();  // SIGKILL + reap when still running
  pid_t pid() const { return pid_; }
  // Waits up to `limit` for the exit; the raw wait status, or nullopt.
  std::optional<int> wait(std::chrono::milliseconds limit);
  std::string output();  // what it printed so far

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string buffered_;
  bool reaped_ = false;
};

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit);

// Sends `request` bytes to 127.0.0.1:port and reads until EOF, reset or `limit`.
struct RawReply {
  std::string bytes;
  bool reset = false;  // the read ended with an error (e.g. connection reset)
};
RawReply raw_http(std::uint16_t port, const std::string& request,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
// Sends `request` and reads until the reply's body (its chunks joined) holds
// `marker`, then leaves: with `reset`, by resetting the connection, else by
// closing it. The bytes read; the marker may be missing after `limit`.
std::string http_until(std::uint16_t port, const std::string& request, const std::string& marker, bool reset,
                       std::chrono::milliseconds limit = std::chrono::seconds(10));

// A POST /v1/responses request as the app sends it.
std::string responses_request(const std::string& input, const std::string& session_key,
                              const std::optional<std::string>& bearer);

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::vector<std::string> chunks;             // body pieces as framed by the server
  std::string body;                            // all chunks (or the plain body)
  bool complete = false;                       // terminal chunk seen / full length read
};
HttpReply parse_http(const std::string& raw);

void write_file(const fs::path& path, const std::string& text);
std::string read_file(const fs::path& path);

}  // namespace standin_test
