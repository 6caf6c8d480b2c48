// "5 minutes ago", "yesterday", "last week": the age of a moment in the
// user's language.

const STEPS: [limit: number, size: number, unit: Intl.RelativeTimeFormatUnit][] = [
  [60, 1, "second"],
  [3_600, 60, "minute"],
  [86_400, 3_600, "hour"],
  [604_800, 86_400, "day"],
  [2_592_000, 604_800, "week"],
];

/** The age of `timeMs`, at least one second, in whole units. */
export function relativeAge(timeMs: number, nowMs: number = Date.now()): string {
  const seconds = Math.max(1, Math.floor((nowMs - timeMs) / 1000));
  const format = new Intl.RelativeTimeFormat(undefined, { numeric: "auto" });
  for (const [limit, size, unit] of STEPS) {
    if (seconds < limit) return format.format(-Math.floor(seconds / size), unit);
  }
  return format.format(-Math.floor(seconds / 2_592_000), "month");
}
