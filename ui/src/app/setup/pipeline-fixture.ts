// Test fixture: fake-bridge answers under which every stage of the install
// pipeline succeeds.

import type { FakeAnswerScript } from "@/testing/fake-bridge";

export const okResult = (output = "ok") => ({ value: { command: "", output, exit_code: 0 } });

export function pipelineAnswers(): Record<string, FakeAnswerScript> {
  return {
    check_npm: okResult("10.0.0"),
    check_bun: okResult("1.1.0"),
    check_git: okResult("git version 2.43.0"),
    check_tidewell: okResult("tidewell 1.0.0"),
    run_tidewell_setup_workspace: okResult(),
    sync_skill_hub: okResult(),
    register_custom_skill: okResult(),
    install_custom_skill: { value: null },
    setup_qmd_memory: okResult(),
    // A configuration without a model: set-up may give it the managed one.
    get_tidewell_profile: { value: { workspace_path: "/home/u/.tidewell/workspace", primary_model: null, identity_md: null } },
    configure_managed_provider: okResult(),
    set_managed_provider_key: okResult(),
    save_provider_config: okResult(),
    run_tidewell_config_set: okResult(),
    run_tidewell_config_set_gateway_token: okResult(),
    run_tidewell_config_get: okResult("manual"),
    // A configuration without a gateway token yet: stage 13 makes one.
    check_config_completeness: { value: { has_gateway_token: false } },
    merge_tidewell_hooks_config: okResult(),
    remediate_missing_config: okResult(),
    restart_tidewell_gateway: okResult("restarted"),
    ensure_gateway_running: okResult("running"),
  };
}
