#pragma once
// Tasks and the blocking pool. No Asio here: network code that needs the
// io_context includes core/runtime_asio.hpp.
//
// - spawn_task: a detached task on an elastic pool (a thread is added whenever
//   none is idle), so a task that runs for hours never holds up another.
// - spawn_blocking: runs a job on the blocking pool and waits for its result;
//   an exception escaping the job becomes the error text.
#include <concepts>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.hpp"

namespace mossling {

// Runs fn detached and returns at once. An exception escaping fn is written
// to stderr; it never ends the process.
void spawn_task(std::function<void()> fn);

namespace detail {

void submit_blocking(std::function<void()> job);

// The text of the exception being handled: what() for std::exception,
// "task panicked" for anything else. Call only inside a catch block.
std::string current_exception_text();

template <class R>
struct BlockingResult {
  using type = Result<R>;
};
template <class U>
struct BlockingResult<Result<U>> {
  using type = Result<U>;
};
template <class F>
using BlockingResultOf = typename BlockingResult<std::invoke_result_t<F&>>::type;

template <class F>
BlockingResultOf<F> run_catching(F& fn) {
  using R = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<R>) {
      fn();
      return Result<void>{};
    } else {
      return fn();
    }
  } catch (...) {
    return Err(current_exception_text());
  }
}

template <class T>
struct IsStdFunction : std::false_type {};
template <class T>
struct IsStdFunction<std::function<T>> : std::true_type {};

template <class F>
BlockingResultOf<F> run_on_blocking_pool(F fn) {
  using Out = BlockingResultOf<F>;
  // The job owns the promise: the waiter may return as soon as the value is
  // set, and must not be left holding the only reference.
  auto promise = std::make_shared<std::promise<Out>>();
  std::future<Out> future = promise->get_future();
  auto shared_fn = std::make_shared<F>(std::move(fn));
  submit_blocking([promise, shared_fn] { promise->set_value(run_catching(*shared_fn)); });
  return future.get();
}

}  // namespace detail

// Runs fn on the blocking pool (elastic, at least 16 threads) and waits.
// fn returning T gives Result<T>; returning Result<U> gives Result<U> (no
// nesting); returning void gives Result<void>.
template <class T>
detail::BlockingResultOf<std::function<T()>> spawn_blocking(std::function<T()> fn) {
  return detail::run_on_blocking_pool(std::move(fn));
}

template <class F>
  requires std::invocable<std::decay_t<F>&> && (!detail::IsStdFunction<std::decay_t<F>>::value)
detail::BlockingResultOf<std::decay_t<F>> spawn_blocking(F&& fn) {
  return detail::run_on_blocking_pool(std::decay_t<F>(std::forward<F>(fn)));
}

}  // namespace mossling
