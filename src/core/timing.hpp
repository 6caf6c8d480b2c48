#pragma once
// Every wait constant of the program in one place, with its real default.
// Behaviour tests scale these down by assigning fields before they start the
// code under test; one test pins the defaults. Add new waits here, one field
// and one comment each.
#include <chrono>

namespace mossling {

struct Timing {
  using ms = std::chrono::milliseconds;

  // After a child has exited, how long communicate() keeps reading its pipes
  // for end of file. A daemon that the child started and that inherited the
  // pipes would otherwise hold the caller until the daemon ends.
  ms child_pipe_grace{2000};

  // How long an edit waits for the lock of a file that another edit holds
  // (another process's or another thread's) before it fails as a failed write
  // would: within a synchronous command, which holds the window meanwhile,
  // and everywhere else.
  ms sync_lock_wait{2000};
  ms async_lock_wait{30000};

  // How long an idle thread of the task pool or the blocking pool stays alive
  // waiting for more work before it ends.
  ms pool_idle_keepalive{10000};

  // Gateway supervision. ensure_gateway_running polls /health this many
  // times, this far apart, after it started (or adopted) a gateway.
  int gateway_poll_attempts = 30;
  ms gateway_poll_interval{1000};
  // One /health request of the probe, connection included.
  ms gateway_health_timeout{3000};
  // The watchdog's round, its check interval while it watches a respawned
  // gateway, and the limit of each of its connection checks on the port.
  ms watchdog_round{2000};
  ms watchdog_connect_timeout{2000};
  // Pause after the gateway was found gone (and after a failed respawn),
  // before the watchdog starts another.
  ms watchdog_respawn_delay{3000};
  // A respawned gateway found ended within this time crashed fast; after
  // this many fast crashes in a row the watchdog gives up.
  ms watchdog_fast_crash_window{10000};
  int watchdog_max_fast_crashes = 5;
  // The gateway log tail's pause at end of file and after a read error.
  ms gateway_log_tail_idle{500};
  // Time limits of the gateway's command lines.
  std::chrono::seconds tidewell_config_get_limit{30};
  std::chrono::seconds tidewell_config_set_limit{5};
  std::chrono::seconds tidewell_health_limit{10};
  // Each of the two lines that make sure skills.load.watch is true.
  std::chrono::seconds skills_watch_limit{5};
  // The gateway's health command when the loading screen asks where set-up
  // stands; the /health probe after it has its own limit.
  std::chrono::seconds setup_health_limit{5};
  // The tool checks and the other short command lines of set-up and
  // onboarding (the Terminal hand-off, the gateway's models and plugins lines).
  std::chrono::seconds setup_line_limit{30};
  // The paste-token exchange as a whole (its script waits 30 s per prompt).
  ms paste_token_limit{120000};
  // The claude setup-token flow as a whole: it waits for a sign-in in the
  // browser, but not for ever.
  ms claude_setup_limit{600000};
  // How often the claude setup-token flow is sent another Enter while it
  // waits for the browser sign-in.
  ms claude_setup_typing_interval{2000};
  // The qmd index status line, and the memory searches: the gateway's own
  // search and qmd's plain keyword search get the short limit, qmd's other
  // (model-backed) search modes the long one.
  std::chrono::seconds qmd_status_limit{10};
  std::chrono::seconds memory_search_limit{15};
  std::chrono::seconds memory_deep_search_limit{30};

  // One streamed chat exchange with the gateway's /v1/responses, from
  // connecting until the whole reply has been read.
  ms chat_response_limit{120000};
  // The PDF reader's whole reading of one document attached to a chat; a
  // reader still at work then is killed.
  ms pdf_read_limit{10000};

  // Desktop integration. How long open_path and open_external_url wait for
  // the opener (xdg-open) to end before they answer with it still running in
  // a session of its own: the viewer or browser it became must live on, so
  // it is never killed.
  ms open_path_limit{5000};
  // How long a browser that was started is watched for an early end (it
  // could not start) before it is left running as the user's browser.
  ms browser_start_wait{3000};
  ms open_external_url_limit{5000};
  // The privacy database query of the automation check.
  ms tcc_db_query_limit{3000};
  // An Apple Notes script: a short link's note is looked for among every note.
  ms notes_script_limit{60000};
  // capture_screenshot's waits for the main thread: to learn whether the
  // window is shown, then for the snapshot of the page. A busy or blocked
  // main thread must not hold the command for ever.
  ms screenshot_window_wait{5000};
  ms screenshot_snapshot_wait{10000};
  // The channel commands' lines: the Telegram token check, channel add,
  // pairing list and approve, log-out and the Terminal hand-off.
  std::chrono::seconds channel_command_limit{30};
  // Each plugin switch of enable_bundled_channel_plugins, and the pause
  // between switching every plugin off and switching them on again.
  std::chrono::seconds channel_plugin_switch_limit{5};
  ms channel_plugin_reenable_pause{500};
  // Each run of the mailbox skill's program.
  std::chrono::seconds mailbox_command_limit{30};

  // Skills. The gateway's skills table; a skill's readiness check (short:
  // the interface runs it for every skill it shows) and permission check.
  std::chrono::seconds skill_list_limit{30};
  std::chrono::seconds skill_readiness_limit{5};
  std::chrono::seconds skill_permission_limit{30};
  // A cancelled install script's process group gets SIGTERM and this long
  // to end before SIGKILL. What any uninstall.sh leaves running that still
  // holds its output gets this long too.
  ms skill_cancel_grace{5000};
  // Every run of an uninstall.sh (an uninstall, the clean-up of deprecated
  // skills, the clean-up of a cancelled or interrupted first install, and
  // each of these run again after a kill): room for a script that takes
  // away what its skill installed, and an end the user sees for one that
  // hangs.
  ms skill_uninstall_limit{120000};
  // When a reinstall is cancelled or fails after its install.sh started, the
  // earlier version comes back and its own install.sh runs again, to put back
  // what the new one changed outside the skill's folder; it has this long
  // before its group is stopped as a cancel stops one.
  ms skill_restore_limit{120000};
  // The set-up, onboarding, search and restart lines of outside programs
  // that run without a limit of their own (an install by npm among them):
  // past this, their process group is stopped.
  ms background_line_limit{900000};
  // The chat's command-line fallback: how long the gateway's program may take
  // to answer one message before its process group is stopped.
  ms cli_chat_limit{600000};
  // A hub sync: download and unpacking together, and how long the download
  // may receive nothing.
  ms skill_hub_sync_limit{900000};
  ms skill_hub_stall_limit{60000};

  // Updates. The check's whole exchange with the update service; the
  // artifact's download as a whole, and how long it may receive nothing.
  ms update_check_limit{60000};
  ms update_download_limit{1800000};
  ms update_download_stall{60000};

  // The public tunnel: how long cloudflared has to print its address, and
  // the pause at start-up between the proxy server listening and the
  // tunnel start.
  ms tunnel_url_limit{15000};
  ms tunnel_start_delay{500};

  // The proxy server's connections. A new connection has proxy_head_limit to
  // deliver its first request head, a kept-alive one proxy_keep_alive_idle
  // for its next (head included). A body of declared length must be in
  // within proxy_body_base of its head plus proxy_body_per_64k for every
  // 64 KiB it declares, proxy_body_limit at most; a chunked body must
  // deliver 1 KiB within every proxy_chunk_stall and be in whole within
  // proxy_body_limit. An answer must be taken
  // within proxy_write_limit. A connection closed after an error answer
  // reads on for at most proxy_linger, so that unread input does not reset
  // the answer away.
  ms proxy_head_limit{10000};
  ms proxy_keep_alive_idle{60000};
  ms proxy_body_base{5000};
  ms proxy_body_per_64k{1000};
  ms proxy_body_limit{30000};
  ms proxy_chunk_stall{5000};
  ms proxy_write_limit{30000};
  ms proxy_linger{2000};
  // How often the server looks for connections past those limits: a limit
  // may run out this much late.
  ms proxy_limit_check{250};
  // After a failed accept (out of descriptors, say) the listener pauses this
  // long before it tries again, doubling up to the maximum while it fails.
  ms proxy_accept_retry{50};
  ms proxy_accept_retry_max{1000};
  // The gateway health probe of the proxy's health route.
  ms proxy_health_probe_limit{2000};
  // Failed pairings are counted per client in windows of this length.
  ms pairing_failure_window{60000};
  // A new sign-in's check with the account service that it is the account
  // the paired devices belong to; guarded requests wait for it this long
  // at most, after which it counts as failed.
  ms pairing_owner_check_limit{5000};
  // A connection beyond the cap is told the server is busy once its request
  // is in, read and dropped for this long at most.
  ms proxy_busy_answer_limit{1000};
  // How long a relay that has passed a close on waits for the answering
  // close (and for the peer to end its connection) before it ends.
  ms relay_close_wait{5000};
  // A relay's handshakes together: the 101 to the device, the connection to
  // the gateway and the gateway's answer.
  ms relay_handshake_limit{10000};
};

// The process-wide instance.
Timing& timing();

}  // namespace mossling
