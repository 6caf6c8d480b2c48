/*
 * Starts programs with a controlled environment and talks to servers over raw loopback sockets. A
 * program is either run to its end by run(), which collects its output, or kept in the background
 * as a Child, whose output is buffered as it is drained. Both go through spawn() and drain(). The
 * HTTP helpers send a request as given and keep the bytes received, and parse_http turns those
 * into status, headers and body, including for answers that broke off.
 */
#include "test_support.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace standin_test {

namespace {

using Clock = std::chrono::steady_clock;

// The pointers lead into the strings themselves, so the vector has to outlive the result and stay
// unchanged. The closing null is what the exec family expects at the end of a list.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::vector<std::string> env_list(const Env& env) {
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const Env& env, int in_fd, int out_fd, int err_fd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The copies made by dup2 do not inherit close-on-exec, so the child keeps 0, 1 and 2 while the
  // pipe ends they came from are closed.
  posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
  posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
  posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An ignored signal stays ignored across exec, and run() ignores SIGPIPE for the whole test
  // process. Resetting mask and handlers gives the child the usual signal behaviour.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args = argv, envs = env_list(env);
  auto a = c_strings(args), e = c_strings(envs);
  // posix_spawnp looks argv[0] up on the caller's PATH; use the child's instead.
  std::string prog = argv.at(0);
  if (prog.find('/') == std::string::npos) {
    std::stringstream path(env.count("PATH") ? env.at("PATH") : "/usr/bin:/bin");
    for (std::string dir; std::getline(path, dir, ':');) {
      if (::access((dir + "/" + prog).c_str(), X_OK) == 0) {
        prog = dir + "/" + prog;
        break;
      }
    }
  }
  pid_t pid = -1;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, &attr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number rather than setting errno.
  if (rc != 0) throw std::runtime_error("spawn " + prog + ": " + std::strerror(rc));
  return pid;
}

// Reads whatever is available within `ms`; false at EOF.
bool drain(int fd, std::string& into, int ms) {
  pollfd p{fd, POLLIN, 0};
  // A timeout counts as "nothing yet" and gives true, so callers need a deadline or a poll of
  // their own to stop.
  if (::poll(&p, 1, ms) <= 0) return true;
  char buf[65536];
  ssize_t n = ::read(fd, buf, sizeof buf);
  if (n <= 0) return false;
  into.append(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp overwrites the six X in place, so the string has to be writable and holds the real
  // path afterwards.
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/standin-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With the error code a failed removal is ignored instead of throwing out of a destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

Env base_env(const fs::path& home, const Env& extra) {
  Env env = {{"HOME", home.string()},
             {"PATH", std::string(MOSSLING_TEST_RUNTIMES_DIR) + "/node/bin:/usr/local/bin:/usr/bin:/bin"},
             {"TMPDIR", home.string()},
             {"TIDEWELL_FAKE_DATED_LOG_DIR", (home / "tmp-tidewell").string()}};
  // Values in extra win over the defaults. The caller's own environment is not passed on.
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

RunResult run(const std::vector<std::string>& argv, const Env& env, const std::string& input,
              std::chrono::milliseconds limit) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from inheriting the parent's pipe ends. If it held the write end
  // of its own input, it would never see the end of that input.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
  pid_t pid = spawn(argv, env, in[0], out[1], err[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Input is written on a separate thread: with more input than the pipe holds, the parent would
  // block here while the child blocks on output that nobody reads.
  std::thread feeder([fd = in[1], input] {
    ::signal(SIGPIPE, SIG_IGN);
    (void)!::write(fd, input.data(), input.size());
    ::close(fd);
  });
  RunResult r;
  bool out_open = true, err_open = true;
  auto deadline = Clock::now() + limit;
  while ((out_open || err_open) && Clock::now() < deadline) {
    if (out_open) out_open = drain(out[0], r.out, 20);
    if (err_open) err_open = drain(err[0], r.err, 20);
  }
  // Set when a stream was still open at the deadline, which also happens when the program has
  // ended but a process it started still holds the stream. The kill comes before the join so that
  // a feeder blocked on a child that does not read can finish.
  r.cut_off = out_open || err_open;
  if (r.cut_off) ::kill(pid, SIGKILL);
  feeder.join();
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A normal exit sets the exit code and a death by signal sets the signal; the other field keeps
  // its default.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

Child::Child(const std::vector<std::string>& argv, const Env& env) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC)) throw std::runtime_error("pipe");
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Both output streams share one pipe, so output() returns them mixed in the order written. Input
  // is /dev/null, so a read sees the end at once.
  pid_ = spawn(argv, env, null, out[1], out[1]);
  ::close(null);
  ::close(out[1]);
  out_fd_ = out[0];
}

Child::~Child() {
  // Once wait() has reaped the process its id may be given to another one, so it must not be
  // signalled again.
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ::close(out_fd_);
}

// Returns the raw wait status, not the exit code. Draining between the checks keeps the child from
// blocking on a full pipe, and even a limit of zero checks once.
std::optional<int> Child::wait(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  do {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
      return status;
    }
    drain(out_fd_, buffered_, 10);
  } while (Clock::now() < deadline);
  return std::nullopt;
}

std::string Child::output() {
  while (drain(out_fd_, buffered_, 0)) {
    // drain() also gives true when nothing is there, so without this check the loop would spin for
    // as long as the child lives.
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
  }
  return buffered_;
}


namespace {
int connect_to(std::uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}
}  // namespace

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    int s = connect_to(port);
    if (s >= 0) {
      ::close(s);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

namespace {
// Connects, sends `request`, and reads the answer into `r` until the server
// closes, the connection fails (r.reset), `limit` passes, or `done` holds for
// what was read. The socket, still open.
template <class Done>
int send_and_read(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit, RawReply& r,
                  Done done) {
  int s = connect_to(port);
  if (s < 0) throw std::runtime_error("connect failed");
  (void)!::send(s, request.data(), request.size(), MSG_NOSIGNAL);
  auto deadline = Clock::now() + limit;
  char buf[65536];
  // The condition is tested on everything read so far before each wait, so a marker that arrives
  // in two reads is still found.
  while (Clock::now() < deadline && !done(r.bytes)) {
    pollfd p{s, POLLIN, 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n < 0) r.reset = true;
    if (n <= 0) break;
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  return s;
}
}  // namespace

RawReply raw_http(std::uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
  RawReply r;
  ::close(send_and_read(port, request, limit, r, [](const std::string&) { return false; }));
  return r;
}

std::string http_until(std::uint16_t port, const std::string& request, const std::string& marker, bool reset,
                       std::chrono::milliseconds limit) {
  RawReply r;
  int s = send_and_read(port, request, limit, r,
                        [&](const std::string& bytes) { return parse_http(bytes).body.find(marker) != std::string::npos; });
  if (reset) {
    // Lingering switched on with zero seconds makes close() send a reset instead of an orderly
    // end.
    linger off{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  }
  ::close(s);
  return r.bytes;
}

std::string responses_request(const std::string& input, const std::string& session_key,
                              const std::optional<std::string>& bearer) {
  std::string escaped;
  // Only quotes and backslashes are escaped: a"b becomes a\"b. The input must therefore hold no
  // line breaks or other control characters.
  for (char c : input) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string body = R"({"model":"tidewell","input":")" + escaped + R"(","stream":true,"user":"mossling"})";
  std::string req = "POST /v1/responses HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "x-tidewell-agent-id: main\r\nx-tidewell-session-key: " + session_key + "\r\n";
  if (bearer) req += "Authorization: Bearer " + *bearer + "\r\n";
  req += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  return req;
}

HttpReply parse_http(const std::string& raw) {
  HttpReply r;
  auto head_end = raw.find("\r\n\r\n");
  // Without a complete head the reply keeps its defaults, so http_until can call this on partial
  // data.
  if (head_end == std::string::npos) return r;
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // From "HTTP/1.1 200 OK" the number after the first space is read, giving 200.
  r.status = std::atoi(line.substr(line.find(' ') + 1).c_str());
  while (std::getline(head, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (!value.empty() && value.back() == '\r') value.pop_back();
    r.headers[name] = value;
  }
  size_t pos = head_end + 4;
  if (r.headers["transfer-encoding"] != "chunked") {
    r.body = raw.substr(pos);
    // A missing Content-Length reads as 0, so such an answer counts as complete only when its body
    // is empty.
    r.complete = r.body.size() == static_cast<size_t>(std::atoll(r.headers["content-length"].c_str()));
    return r;
  }
  for (;;) {
    auto eol = raw.find("\r\n", pos);
    if (eol == std::string::npos) return r;
    // The size is hexadecimal. For "5\r\nhello\r\n0\r\n" the line ends at 1, the chunk starts at 3
    // and the next size line at 1+2+5+2 = 10, where the 0 completes the reply.
    size_t size = std::stoul(raw.substr(pos, eol - pos), nullptr, 16);
    if (size == 0) {
      r.complete = true;
      return r;
    }
    // A chunk that has not fully arrived is left out, and the reply stays incomplete.
    if (eol + 2 + size > raw.size()) return r;
    r.chunks.push_back(raw.substr(eol + 2, size));
    r.body += r.chunks.back();
    pos = eol + 2 + size + 2;
  }
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace standin_test
