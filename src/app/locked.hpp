#pragma once
// A value that is only reachable while its lock is held:
//
//   auto slot = state.tunnel_child.lock();
//   if (*slot) { ...; slot->reset(); }
#include <mutex>
#include <utility>

namespace mossling {

template <class T>
class Locked {
 public:
  class Guard {
   public:
    Guard(std::mutex& m, T& value) : lock_(m), value_(&value) {}
    T& operator*() const { return *value_; }
    T* operator->() const { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Guard lock() { return Guard(mutex_, value_); }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace mossling
