#include "shell/main_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mossling {
namespace {

// What the main thread would do with the queue, written down in order.
std::vector<std::string> replay(MainQueue& queue) {
  std::vector<std::string> out;
  for (MainQueue::Item& item : queue.take()) {
    if (item.job) {
      item.job();
      out.push_back("job");
      continue;
    }
    std::string batch = "events:";
    for (const bridge::Event& e : item.events) batch += " " + e.name + "=" + e.payload_json;
    out.push_back(batch);
  }
  return out;
}

TEST(MainQueue, KeepsEventsAndJobsInTheirOrderAndBatchesRunsOfEvents) {
  int wakes = 0;
  MainQueue queue([&] { ++wakes; });
  queue.post_event("delta", "1");
  queue.post_event("delta", "2");
  queue.post_job([] {});
  queue.post_event("done", "null");
  EXPECT_EQ(wakes, 1) << "one wake while the queue was not drained";
  EXPECT_EQ(replay(queue), (std::vector<std::string>{"events: delta=1 delta=2", "job", "events: done=null"}));
  EXPECT_TRUE(queue.empty());
  queue.post_job([] {});
  EXPECT_EQ(wakes, 2);
}

// An answer posted after events by one thread is never handed over before
// them, however many threads post at once while the main thread drains.
TEST(MainQueue, EachThreadsOrderSurvivesConcurrentPosting) {
  MainQueue queue([] {});
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<int> next(kThreads, 0);
  std::vector<bool> answered(kThreads, false);
  bool in_order = true;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) queue.post_event("e" + std::to_string(t), std::to_string(i));
      // The answer: the drain checks that every event came before it.
      queue.post_job([&, t] { answered[t] = next[t] == kEach; });
      ++finished;
    });
  }
  auto drain = [&] {
    for (MainQueue::Item& item : queue.take()) {
      if (item.job) item.job();
      for (const bridge::Event& e : item.events) {
        const int t = std::stoi(e.name.substr(1));
        in_order = in_order && !answered[t] && std::stoi(e.payload_json) == next[t]++;
      }
    }
  };
  while (finished < kThreads) drain();
  for (std::thread& th : threads) th.join();
  drain();
  EXPECT_TRUE(in_order);
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(answered[t]) << t;
}

}  // namespace
}  // namespace mossling
