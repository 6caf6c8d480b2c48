/*
 * Compares the defaults of Timing with literal numbers, so a default changed in the header fails
 * here until its number is changed too.
 */
#include "core/timing.hpp"

#include <gtest/gtest.h>

namespace mossling {
namespace {

using namespace std::chrono_literals;

// The real waits of the program; a change here is a change of behaviour.
TEST(Timing, DefaultsArePinned) {
  // A freshly built object, not the shared timing(), which other tests alter for a while; their
  // values cannot reach these checks.
  Timing t;
  // EXPECT rather than ASSERT, so one run lists every default that differs. Durations are compared
  // by length and not by unit: 30s and 30000ms are equal, so either spelling pins the same value.
  EXPECT_EQ(t.child_pipe_grace, 2000ms);
  EXPECT_EQ(t.sync_lock_wait, 2000ms);
  EXPECT_EQ(t.async_lock_wait, 30000ms);
  EXPECT_EQ(t.pool_idle_keepalive, 10000ms);
  // A plain count without a unit; times the 1000ms interval below it comes to 30 seconds.
  EXPECT_EQ(t.gateway_poll_attempts, 30);
  EXPECT_EQ(t.gateway_poll_interval, 1000ms);
  EXPECT_EQ(t.gateway_health_timeout, 3000ms);
  EXPECT_EQ(t.watchdog_round, 2000ms);
  EXPECT_EQ(t.watchdog_connect_timeout, 2000ms);
  EXPECT_EQ(t.watchdog_respawn_delay, 3000ms);
  EXPECT_EQ(t.watchdog_fast_crash_window, 10000ms);
  EXPECT_EQ(t.watchdog_max_fast_crashes, 5);
  EXPECT_EQ(t.gateway_log_tail_idle, 500ms);
  EXPECT_EQ(t.tidewell_config_get_limit, 30s);
  EXPECT_EQ(t.tidewell_config_set_limit, 5s);
  EXPECT_EQ(t.tidewell_health_limit, 10s);
  EXPECT_EQ(t.skills_watch_limit, 5s);
  EXPECT_EQ(t.setup_health_limit, 5s);
  EXPECT_EQ(t.setup_line_limit, 30s);
  EXPECT_EQ(t.claude_setup_typing_interval, 2000ms);
  EXPECT_EQ(t.qmd_status_limit, 10s);
  EXPECT_EQ(t.memory_search_limit, 15s);
  EXPECT_EQ(t.memory_deep_search_limit, 30s);
  EXPECT_EQ(t.chat_response_limit, 120000ms);
  EXPECT_EQ(t.pdf_read_limit, 10000ms);
  EXPECT_EQ(t.open_path_limit, 5000ms);
  EXPECT_EQ(t.open_external_url_limit, 5000ms);
  EXPECT_EQ(t.tcc_db_query_limit, 3000ms);
  EXPECT_EQ(t.screenshot_window_wait, 5000ms);
  EXPECT_EQ(t.screenshot_snapshot_wait, 10000ms);
  EXPECT_EQ(t.channel_command_limit, 30s);
  EXPECT_EQ(t.channel_plugin_switch_limit, 5s);
  EXPECT_EQ(t.channel_plugin_reenable_pause, 500ms);
  EXPECT_EQ(t.mailbox_command_limit, 30s);
  EXPECT_EQ(t.skill_list_limit, 30s);
  EXPECT_EQ(t.skill_readiness_limit, 5s);
  EXPECT_EQ(t.skill_permission_limit, 30s);
  EXPECT_EQ(t.skill_cancel_grace, 5000ms);
  EXPECT_EQ(t.skill_restore_limit, 120000ms);
  // 900000ms is 15 minutes, while the stall limit below is one minute.
  EXPECT_EQ(t.skill_hub_sync_limit, 900000ms);
  EXPECT_EQ(t.skill_hub_stall_limit, 60000ms);
  EXPECT_EQ(t.update_check_limit, 60000ms);
  // 1800000ms is 30 minutes, the longest value pinned here.
  EXPECT_EQ(t.update_download_limit, 1800000ms);
  EXPECT_EQ(t.update_download_stall, 60000ms);
  EXPECT_EQ(t.tunnel_url_limit, 15000ms);
  EXPECT_EQ(t.tunnel_start_delay, 500ms);
  EXPECT_EQ(t.proxy_head_limit, 10000ms);
  EXPECT_EQ(t.proxy_keep_alive_idle, 60000ms);
  EXPECT_EQ(t.proxy_body_base, 5000ms);
  EXPECT_EQ(t.proxy_body_per_64k, 1000ms);
  EXPECT_EQ(t.proxy_body_limit, 30000ms);
  EXPECT_EQ(t.proxy_chunk_stall, 5000ms);
  EXPECT_EQ(t.proxy_write_limit, 30000ms);
  EXPECT_EQ(t.proxy_linger, 2000ms);
  EXPECT_EQ(t.proxy_limit_check, 250ms);
  EXPECT_EQ(t.proxy_accept_retry, 50ms);
  EXPECT_EQ(t.proxy_accept_retry_max, 1000ms);
  EXPECT_EQ(t.proxy_health_probe_limit, 2000ms);
  EXPECT_EQ(t.pairing_failure_window, 60000ms);
  EXPECT_EQ(t.pairing_owner_check_limit, 5000ms);
  EXPECT_EQ(t.proxy_busy_answer_limit, 1000ms);
  EXPECT_EQ(t.relay_close_wait, 5000ms);
  EXPECT_EQ(t.relay_handshake_limit, 10000ms);
}

}  // namespace
}  // namespace mossling
