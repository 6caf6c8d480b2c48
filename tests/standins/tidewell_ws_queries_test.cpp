// Scheduled tasks and usage over the stand-in's WebSocket.
#include "ws_gateway_test.hpp"

namespace standin_test {
namespace {

using namespace std::chrono_literals;

// Adds only a suite name. The fixture has no SetUp, so each test calls start() before connected()
// or control(), which need its port.
class WsQueries : public WsGatewayTest {};

// A page of up to 50 jobs from offset on; enabled "all" goes with includeDisabled, so disabled
// jobs count towards the total of 120.
json modern_page(long long offset) {
  return {{"includeDisabled", true}, {"limit", 50}, {"offset", offset}, {"enabled", "all"},
          {"sortBy", "nextRunAtMs"}, {"sortDir", "asc"}};
}

// Loads 120 jobs and lists them paged, then with altered paging fields, then from a gateway that
// refuses the paged params.
TEST_F(WsQueries, CronListPagesSortsAndFallsBackToTheLegacyShape) {
  start();
  json jobs = json::array();
  for (int i = 0; i < 120; ++i) {
    // i % 7 is 0 for 0, 7, ... 119, so 18 jobs are disabled and 102 enabled.
    json job = {{"id", "job-" + std::to_string(i)}, {"name", "Job"}, {"enabled", i % 7 != 0},
                {"schedule", {{"kind", "every"}, {"everyMs", 60000}}},
                {"payload", {{"kind", "systemEvent"}, {"text", "t"}}}};
    // A higher i runs sooner, so the sort has to reverse the input. job-119 would lead with +1000
    // ms, but 119 % 10 is 9 and it gets no state, which leaves job-118 first with +2000 ms.
    if (i % 10 != 9) job["state"] = {{"nextRunAtMs", 1700000000000 + (120 - i) * 1000}};
    jobs.push_back(job);
  }
  auto client = connected();
  ASSERT_EQ(control("cron/jobs", {{"jobs", jobs}})["status"], 200);

  json first = client->request("cron.list", modern_page(0))["payload"];
  EXPECT_EQ(first["jobs"].size(), 50u);
  EXPECT_EQ(first["hasMore"], true);
  EXPECT_EQ(first["nextOffset"], 50);
  EXPECT_EQ(first["total"], 120);
  EXPECT_EQ(first["jobs"][0]["id"], "job-118");  // earliest nextRunAtMs first
  // 108 jobs have a next run and 12 have none, so this page holds the last 8 of the former and
  // then the 12.
  json last = client->request("cron.list", modern_page(100))["payload"];
  EXPECT_EQ(last["jobs"].size(), 20u);
  EXPECT_EQ(last["hasMore"], false);
  EXPECT_TRUE(last["nextOffset"].is_null());
  // operator[] gives null for an absent key, so a missing state passes as well as a null one.
  EXPECT_FALSE(last["jobs"].back()["state"].is_object());  // jobs without a next run come last

  control("options", {{"cronOmitHasMore", true}, {"cronNextOffsetZero", true}});
  json odd = client->request("cron.list", modern_page(0))["payload"];
  EXPECT_FALSE(odd.contains("hasMore"));
  EXPECT_EQ(odd["nextOffset"], 0);

  control("options", {{"cronListLegacyOnly", true}});
  json refused = client->request("cron.list", modern_page(0));
  EXPECT_EQ(refused["ok"], false);
  // rfind from position 0 can match only at the start, so this tests for a prefix and leaves the
  // rest of the message open.
  EXPECT_EQ(refused["error"]["message"].get<std::string>().rfind("invalid cron.list params", 0), 0u);
  EXPECT_EQ(client->request("cron.list", {{"includeDisabled", true}})["payload"]["jobs"].size(), 120u);
  // Without includeDisabled the disabled jobs drop out: 120 - 18 = 102.
  EXPECT_EQ(client->request("cron.list", json::object())["payload"]["jobs"].size(), 102u);
}

// Events are awaited in the order the control calls cause them, because next_event() drops the
// frames before its match.
TEST_F(WsQueries, CronStatusRunsAndEvents) {
  start();
  auto client = connected();
  json status = client->request("cron.status", json::object());
  EXPECT_EQ(status["payload"]["enabled"], true);
  EXPECT_EQ(status["payload"]["jobs"], 0);

  control("cron/jobs", {{"action", "add"}, {"job", {{"id", "j1"}, {"enabled", true}, {"state", {{"nextRunAtMs", 5}}}}}});
  auto changed = client->next_event("cron.changed");
  ASSERT_TRUE(changed);
  // Compares the whole object, so an extra payload field would fail too.
  EXPECT_EQ((*changed)["payload"], json({{"jobId", "j1"}, {"action", "added"}}));
  EXPECT_EQ(client->request("cron.status", json::object())["payload"]["nextWakeAtMs"], 5);

  json runs = json::array();
  // The times come out as 1000, 1007, 1006, 1021, 1012. They are unsorted, so a reply in input
  // order would fail the checks below; descending, the first three are 1021, 1012, 1007.
  for (int i = 0; i < 5; ++i) runs.push_back({{"jobId", "j1"}, {"ts", 1000 + i * (i % 2 ? 7 : 3)}, {"status", "ok"}});
  control("cron/runs", {{"entries", runs}});
  ASSERT_TRUE(client->next_event("cron.run.finished"));
  json entries = client->request("cron.runs", {{"scope", "all"}, {"limit", 3}, {"sortDir", "desc"}})["payload"]["entries"];
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_GE(entries[0]["ts"], entries[1]["ts"]);
  EXPECT_GE(entries[1]["ts"], entries[2]["ts"]);

  control("options", {{"cronStatusFail", "scheduler offline"}});
  EXPECT_EQ(client->request("cron.status", json::object())["error"]["message"], "scheduler offline");
}

TEST_F(WsQueries, UsageCountsOwnRunsAndFixturesWithDaysAscending) {
  start();
  auto client = connected();
  client->request("chat.send", {{"sessionKey", "main"}, {"message", "count me"}, {"idempotencyKey", "u1"}});
  // Waits for the run to end before usage is read; the frames themselves are not needed.
  run_events(*client, "u1");
  // The two days go in newest first, so the ascending order checked below cannot come from the
  // input.
  control("usage", {{"totals", {{"input", 100}, {"output", 40}, {"totalTokens", 140}}},
                    {"aggregates", {{"daily", {{{"date", "2025-03-02"}, {"messages", 2}, {"tokens", 5}},
                                               {{"date", "2025-03-01"}, {"messages", 1}, {"tokens", 3}}}},
                                    {"messages", {{"user", 10}}}}},
                    {"sessions", {{{"sessionId", "old"}, {"key", "agent:main:mossling-old"}, {"updatedAt", 1}}}}});
  json usage = client->request("sessions.usage", {{"startDate", "2025-01-01"}, {"endDate", "2999-01-01"}, {"limit", 50}})["payload"];
  const json& daily = usage["aggregates"]["daily"];
  // Two fixture days plus today, which the end date of 2999 lets in.
  ASSERT_EQ(daily.size(), 3u);
  EXPECT_EQ(daily[0]["date"], "2025-03-01");
  EXPECT_EQ(daily[1]["date"], "2025-03-02");
  EXPECT_EQ(daily[2]["messages"], 2);  // today's user and assistant entries
  // 10 from the fixture plus the one message sent above.
  EXPECT_EQ(usage["aggregates"]["messages"]["user"], 11);
  // The fixture alone gives 40, so anything above it comes from the run.
  EXPECT_GT(usage["totals"]["output"].get<double>(), 40);
  ASSERT_EQ(usage["sessions"].size(), 2u);
  // The session sent as "main" is listed under its full key; the fixture's updatedAt of 1 makes
  // the other one older.
  EXPECT_EQ(usage["sessions"][0]["key"], "agent:main:main");  // newest first
  json one = client->request("sessions.usage", {{"startDate", "2025-01-01"}, {"endDate", "2999-01-01"}, {"limit", 1}})["payload"];
  EXPECT_EQ(one["sessions"].size(), 1u);
}

}  // namespace
}  // namespace standin_test
