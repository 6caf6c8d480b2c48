#pragma once
// Clients that poll the proxy the way devices and strangers do, many at
// once, on a thread of their own: each sends its request, reads the whole
// answer, waits `pause` and sends it again on the same connection; a
// connection the server ended is opened anew after `pause`.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

namespace mossling::test {

class Pollers {
 public:
  // `request`: the whole request, kept alive.
  Pollers(std::uint16_t port, std::string request, std::size_t count, std::chrono::milliseconds pause);
  ~Pollers();
  Pollers(const Pollers&) = delete;
  Pollers& operator=(const Pollers&) = delete;

  // Answers read so far, and how many of them had `status`.
  std::size_t answers() const { return answers_; }
  std::size_t answers_with(unsigned status) const;

 private:
  void run(std::uint16_t port, std::size_t count);

  const std::string request_;
  const std::chrono::milliseconds pause_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> answers_{0};
  std::atomic<std::size_t> status_counts_[6] = {};  // by the status's first digit
  std::thread thread_;
};

}  // namespace mossling::test
