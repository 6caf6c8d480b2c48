#pragma once
// For calls that must never wait on a file (a named pipe nobody writes, an
// endless device): runs the call on a thread of its own and waits for it a
// bounded time, so that a call that blocks fails the test instead of hanging it.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

namespace mossling::test {

// How long a call on a special file may take before it counts as blocked.
inline constexpr std::chrono::seconds kSpecialFileAnswer{5};

// body()'s value, or nothing when it has not ended within `limit` (the thread is
// then left to itself; the caller may free it, e.g. by opening the pipe).
template <class T>
std::optional<T> finish_within(std::chrono::milliseconds limit, std::function<T()> body) {
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> done = promise->get_future();
  std::thread([promise, body = std::move(body)] { promise->set_value(body()); }).detach();
  if (done.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return done.get();
}

}  // namespace mossling::test
