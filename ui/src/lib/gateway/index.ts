export { GatewayClient, GatewayNoAnswerError, CHALLENGE_WAIT_MS, GATEWAY_CLIENT_TIMING, REQUEST_TIMEOUT_MS } from "./gateway-client";
export type { ConnectRejectedListener, EventListener, GapInfo, GatewayState } from "./gateway-client";
export { gatewayUrl, refusedGatewayUrl } from "./gateway-url";
export type { GatewaySettings } from "./gateway-url";
export { fetchHistoryOnce, fetchRawHistoryOnce, MAX_HISTORY_LIMIT } from "./fetch-history-once";
export { contentImages, contentText } from "./content";
export { isObject } from "./objects";
export type { ContentImages } from "./content";
export { convertHistoryEntries, hydrateImages, normaliseHistory, removeRepeats, transcriptMessages } from "./history";
export {
  buildConnectAuth,
  forgetDeviceToken,
  loadOrCreateDeviceIdentity,
  OPERATOR_ROLE,
  OPERATOR_SCOPES,
  storeDeviceToken,
} from "./device-identity";
export type { ConnectAuth, DeviceIdentity } from "./device-identity";
export {
  fetchCronData,
  fetchUsage,
  listSubagentRuns,
  notifySkillChange,
  watchCronEvents,
} from "./queries";
export type { CronData, UsageSummary } from "./queries";
export { HistorySync } from "./history-sync";
export { useHistorySync } from "./use-history-sync";
export { useBackgroundRuns } from "./use-background-runs";
export type { HistorySyncInputs } from "./use-history-sync";
export type { ChatSessionSummary, HistorySyncHost } from "./history-sync";
export { rememberRead } from "./lazy-frame";
