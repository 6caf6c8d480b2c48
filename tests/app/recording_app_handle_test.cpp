/*
 * Tests of the app handle that stands in for a real window system and keeps what is sent to it.
 * Events and window requests are recorded at once and read back as lists, while jobs for the main
 * thread stay queued until the test thread pumps them.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/recording_app_handle.hpp"

namespace mossling {
namespace {

using namespace std::chrono_literals;

TEST(RecordingAppHandle, RecordsEventsInOrderWithTheirPayloads) {
  RecordingAppHandle app;
  app.emit("tidewell-delta", json("hel"));
  // ordered_json keeps insertion order, so z stays ahead of a; a sorting container would swap them
  // and fail the text comparison below.
  ordered_json done;
  done["z"] = 1;
  done["a"] = nullptr;
  app.emit("tidewell-done", done);
  app.emit("tidewell-delta", json("\xff"));  // serialised with U+FFFD rather than lost

  std::vector<RecordingAppHandle::Event> events = app.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].name, "tidewell-delta");
  EXPECT_EQ(events[0].payload, "hel");
  EXPECT_EQ(events[1].payload_json, R"({"z":1,"a":null})");
  EXPECT_EQ(events[2].payload, "\xef\xbf\xbd");
  EXPECT_EQ(app.events_named("tidewell-delta").size(), 2u);
}

TEST(RecordingAppHandle, MainThreadJobsRunOnlyWhenPumpedInOrder) {
  RecordingAppHandle app;
  std::vector<int> ran;
  std::thread::id main_id = std::this_thread::get_id();
  std::thread worker([&] {
    app.run_on_main([&] { ran.push_back(1); EXPECT_EQ(std::this_thread::get_id(), main_id); });
    app.run_on_main([&] { ran.push_back(2); });
  });
  // After the join both jobs are surely queued, so an empty list proves that queueing alone runs
  // nothing.
  worker.join();
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(app.pump_main_until([&] { return ran.size() == 2; }, 1000ms));
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(RecordingAppHandle, WaitsForEventsFromOtherThreads) {
  RecordingAppHandle app;
  std::thread worker([&] {
    std::this_thread::sleep_for(5ms);
    app.emit("skill-op-done", json::object());
  });
  EXPECT_TRUE(app.wait_for_events("skill-op-done", 1, 5000ms));
  worker.join();
  // Nobody emits this name, so the wait must give up after its 20 ms and return false.
  EXPECT_FALSE(app.wait_for_events("never", 1, 20ms));
}

TEST(RecordingAppHandle, RecordsWindowRequests) {
  RecordingAppHandle app;
  app.show_window("main");
  app.focus_window("main");
  app.hide_window("main");
  std::vector<RecordingAppHandle::WindowRequest> w = app.window_requests();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[0].action, "show");
  EXPECT_EQ(w[1].action, "focus");
  EXPECT_EQ(w[2].action, "hide");
  EXPECT_EQ(w[2].label, "main");
}

}  // namespace
}  // namespace mossling
