#include "shell/main_queue.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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


// Waits (yielding) until `n` posts were begun by a producer: it has returned
// from every post before the n-th.
void until_begun(const std::atomic<int>& begun, int n) {
  while (begun < n) std::this_thread::yield();
}

std::vector<std::string> payloads(const std::vector<MainQueue::Item>& items) {
  std::vector<std::string> out;
  for (const MainQueue::Item& item : items) {
    if (item.job) out.push_back("job");
    for (const bridge::Event& e : item.events) out.push_back(e.name + "=" + e.payload_json);
  }
  return out;
}

// A producer faster than the page: it waits once the events on their way
// are at the bound, so the queue never holds more than the bound, and every
// event still arrives, in order.
TEST(MainQueue, AProducerWaitsAtTheBoundAndLosesNothing) {
  struct Case {
    const char* what;
    MainQueue::Limits limits;
    std::string payload;
    std::size_t most;  // events one take may hold
  };
  const std::vector<Case> cases = {
      {"by number", {.event_bytes = 1 << 20, .events = 3, .joined_bytes = 64}, "\"x\"", 3},
      // The event that reaches the bound still goes in; the next one waits.
      {"by bytes", {.event_bytes = 100, .events = 1000, .joined_bytes = 64}, "\"" + std::string(38, 'b') + "\"", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MainQueue queue([] {}, [] { return false; }, c.limits);
    constexpr int kEvents = 50;
    std::atomic<int> begun{0};
    std::thread producer([&] {
      for (int i = 0; i < kEvents; ++i) {
        ++begun;
        queue.post_event("line", c.payload);
      }
    });
    int received = 0;
    while (received < kEvents) {
      // The producer is inside the post after the bound: it cannot finish it
      // before this take, which therefore finds the queue at its bound.
      until_begun(begun, std::min(kEvents, received + static_cast<int>(c.most) + 1));
      std::vector<MainQueue::Item> items = queue.take();
      std::size_t events = 0;
      for (const MainQueue::Item& item : items) events += item.events.size();
      // The first take finds exactly the bound; later ones may come sooner.
      if (received == 0) {
        ASSERT_EQ(events, c.most);
      } else {
        ASSERT_LE(events, c.most);
      }
      received += static_cast<int>(events);
    }
    producer.join();
    EXPECT_TRUE(queue.empty());
  }
}

// The main thread never waits, nor does a job (an answer) from any thread:
// both go in at once, in their place behind the events before them.
TEST(MainQueue, TheMainThreadAndJobsNeverWait) {
  const MainQueue::Limits tight{.event_bytes = 1 << 20, .events = 2, .joined_bytes = 64};
  std::atomic<bool> main_thread{true};
  MainQueue queue([] {}, [&] { return main_thread.load(); }, tight);
  for (int i = 0; i < 5; ++i) queue.post_event("drop", std::to_string(i));
  main_thread = false;
  std::thread worker([&] { queue.post_job([] {}); });
  worker.join();
  EXPECT_EQ(payloads(queue.take()),
            (std::vector<std::string>{"drop=0", "drop=1", "drop=2", "drop=3", "drop=4", "job"}));
}

// Pieces of a streamed text that wait together reach the page as one event
// with the same text; nothing else is joined.
TEST(MainQueue, WaitingPiecesOfATextAreJoined) {
  struct Post {
    bool piece;
    std::string name;
    std::string payload;  // "job" posts a job
  };
  struct Case {
    const char* what;
    std::vector<Post> posts;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"pieces in a row, escapes at the seams",
       {{true, "d", R"("ab\\")"}, {true, "d", R"("\"c")"}, {true, "d", R"("\n")"}},
       {R"(d="ab\\\"c\n")"}},
      // Joined, the first two fill the 64 bytes.
      {"up to the joined size, then a new event",
       {{true, "d", "\"" + std::string(31, 'a') + "\""}, {true, "d", "\"" + std::string(31, 'b') + "\""},
        {true, "d", "\"c\""}},
       {"d=\"" + std::string(31, 'a') + std::string(31, 'b') + "\"", "d=\"c\""}},
      {"another event between", {{true, "d", "\"a\""}, {false, "log", "\"l\""}, {true, "d", "\"b\""}},
       {"d=\"a\"", "log=\"l\"", "d=\"b\""}},
      {"another event's pieces", {{true, "d", "\"a\""}, {true, "e", "\"b\""}}, {"d=\"a\"", "e=\"b\""}},
      {"a job between", {{true, "d", "\"a\""}, {false, "", "job"}, {true, "d", "\"b\""}},
       {"d=\"a\"", "job", "d=\"b\""}},
      {"an event that is no piece", {{false, "d", "\"a\""}, {true, "d", "\"b\""}}, {"d=\"a\"", "d=\"b\""}},
      {"a piece that is no text", {{true, "d", "\"a\""}, {true, "d", "7"}, {true, "d", "\"b\""}},
       {"d=\"a\"", "d=7", "d=\"b\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MainQueue queue([] {}, [] { return true; }, {.event_bytes = 1 << 20, .events = 100, .joined_bytes = 64});
    for (const Post& p : c.posts) {
      if (p.payload == "job") {
        queue.post_job([] {});
      } else if (p.piece) {
        queue.post_piece(p.name, p.payload);
      } else {
        queue.post_event(p.name, p.payload);
      }
    }
    EXPECT_EQ(payloads(queue.take()), c.expected);
  }
}

// Events kept back at the end (the page still runs the last delivery) are
// what later pieces join; only a job calls the main thread back for them.
TEST(MainQueue, EventsKeptBackAtTheEndWaitForTheirTaker) {
  int wakes = 0;
  MainQueue queue([&] { ++wakes; }, [] { return true; });
  queue.post_event("log", "\"1\"");
  queue.post_job([] {});
  queue.post_piece("d", "\"a\"");
  EXPECT_EQ(payloads(queue.take(true)), (std::vector<std::string>{"log=\"1\"", "job"}));
  queue.post_piece("d", "\"b\"");
  EXPECT_EQ(wakes, 1) << "a piece joining kept events calls nobody";
  EXPECT_EQ(payloads(queue.take()), (std::vector<std::string>{"d=\"ab\""}));
  queue.post_piece("d", "\"c\"");
  EXPECT_EQ(queue.take(true).size(), 0u);
  queue.post_job([] {});
  EXPECT_EQ(wakes, 3) << "the piece after the last full take called it, then the job";
  EXPECT_EQ(payloads(queue.take(true)), (std::vector<std::string>{"d=\"c\"", "job"}));
}

// Once the window is gone nobody takes: a waiting producer goes on and its
// event, like every later one, is dropped.
TEST(MainQueue, ClosingReleasesAWaitingProducer) {
  MainQueue queue([] {}, [] { return false; }, {.event_bytes = 1 << 20, .events = 1, .joined_bytes = 64});
  queue.post_event("line", "1");
  std::atomic<int> begun{0};
  std::thread producer([&] {
    ++begun;
    queue.post_event("line", "2");
    queue.post_event("line", "3");
  });
  until_begun(begun, 1);
  queue.close();
  producer.join();
  EXPECT_EQ(payloads(queue.take()), (std::vector<std::string>{"line=1"}));
}

}  // namespace
}  // namespace mossling
