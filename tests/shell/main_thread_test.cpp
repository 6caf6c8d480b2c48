#include "shell/main_thread.hpp"

#include <gtest/gtest.h>
#include <glib.h>

#include <atomic>
#include <thread>

namespace mossling {
namespace {

// Iterates the default main context the way the window's loop does, until
// `done` or about a second has passed.
void iterate_until(const std::atomic<bool>& done) {
  for (int i = 0; i < 1000 && !done; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The window's objects (the page's reply, its script context) break when a
// second thread touches them, so work handed over from a worker must wait for
// the main loop, even while that loop owns nothing between two iterations.
TEST(MainThread, WorkFromAnotherThreadRunsOnTheLoopThreadOnly) {
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::atomic<bool> ran = false;
  std::thread::id ran_on;

  std::thread worker([&] {
    run_on_main_thread([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  EXPECT_FALSE(ran) << "it ran on the worker, while the loop was between iterations";

  iterate_until(ran);
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran_on, loop_thread);
}

TEST(MainThread, OnTheLoopThreadItRunsInPlace) {
  bool ran_in_place = false;
  std::atomic<bool> done = false;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* flags = static_cast<std::pair<bool*, std::atomic<bool>*>*>(data);
        EXPECT_TRUE(on_main_thread());
        run_on_main_thread([flags] { *flags->first = true; });
        *flags->second = *flags->first;
        return G_SOURCE_REMOVE;
      },
      new std::pair<bool*, std::atomic<bool>*>(&ran_in_place, &done),
      [](gpointer data) { delete static_cast<std::pair<bool*, std::atomic<bool>*>*>(data); });
  iterate_until(done);
  EXPECT_TRUE(ran_in_place);
}

}  // namespace
}  // namespace mossling
