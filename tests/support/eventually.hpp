#pragma once
// Waiting for something another thread or process does.
#include <chrono>
#include <functional>

namespace mossling::test {

// Waits until `done` holds, polling every few milliseconds; false when
// `limit` ran out first.
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace mossling::test
