// Messaging channels as messages name them: aliases, display names and the
// type-badge colours of attached files.

const CHANNEL_IDS = [
  "whatsapp",
  "telegram",
  "discord",
  "slack",
  "signal",
  "imessage",
  "irc",
  "googlechat",
  "twitch",
  "msteams",
  "matrix",
  "mattermost",
  "nostr",
  "line",
  "feishu",
  "bluebubbles",
  "tlon",
  "nextcloud-talk",
  "zalo",
  "zalouser",
];

const ALIASES: Record<string, string> = {
  ...Object.fromEntries(CHANNEL_IDS.map((id) => [id, id])),
  imsg: "imessage",
  gchat: "googlechat",
  teams: "msteams",
  lark: "feishu",
};

/** The canonical channel id of a word, or undefined for a word that names no channel. */
export function channelOf(word: string): string | undefined {
  const key = word.toLowerCase();
  return Object.hasOwn(ALIASES, key) ? ALIASES[key] : undefined;
}

const DISPLAY_NAMES: Record<string, string> = {
  whatsapp: "WhatsApp",
  telegram: "Telegram",
  imessage: "iMessage",
  discord: "Discord",
  slack: "Slack",
  signal: "Signal",
  irc: "IRC",
  googlechat: "Google Chat",
  twitch: "Twitch",
  msteams: "Teams",
  matrix: "Matrix",
  mattermost: "Mattermost",
  nostr: "Nostr",
  line: "LINE",
  feishu: "Feishu",
  bluebubbles: "BlueBubbles",
  tlon: "Tlon",
  "nextcloud-talk": "Nextcloud Talk",
  zalo: "Zalo",
  zalouser: "Zalo",
};

export function channelDisplayName(channel: string): string {
  return Object.hasOwn(DISPLAY_NAMES, channel) ? DISPLAY_NAMES[channel] : channel;
}

const BADGE_COLOURS: [string[], string][] = [
  [["ts", "tsx"], "#3178c6"],
  [["js", "jsx", "mjs", "cjs"], "#f0db4f"],
  [["md"], "#22c55e"],
  [["json", "env"], "#eab308"],
  [["csv"], "#f97316"],
  [["pdf"], "#ef4444"],
  [["txt", "log", "ini", "cfg", "conf"], "#6b7280"],
  [["xml", "html", "htm"], "#e44d26"],
  [["yaml", "yml"], "#cb171e"],
  [["toml"], "#9c4121"],
  [["css"], "#264de4"],
  [["scss"], "#cd6799"],
  [["less"], "#1d365d"],
  [["rs"], "#dea584"],
  [["go"], "#00add8"],
  [["c", "h"], "#555555"],
  [["cpp", "cc", "cxx", "hpp"], "#f34b7d"],
  [["py"], "#3572a5"],
  [["rb"], "#cc342d"],
  [["sh", "bash", "zsh"], "#89e051"],
  [["java"], "#b07219"],
  [["kt", "kts"], "#a97bff"],
  [["swift"], "#f05138"],
  [["sql"], "#e38c00"],
  [["r"], "#198ce7"],
];
const COLOUR_BY_EXTENSION = new Map(BADGE_COLOURS.flatMap(([extensions, colour]) => extensions.map((e) => [e, colour])));

/** The extension after the last ".", lower-cased; "" when there is none or the name ends in ".". */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
}

export function badgeColour(name: string): string {
  return COLOUR_BY_EXTENSION.get(extensionOf(name)) ?? "#64748b";
}

export function badgeLabel(name: string): string {
  const extension = extensionOf(name);
  return extension === "" ? "FILE" : extension.toUpperCase();
}

/** Font size of a badge label: smaller for longer labels, never below 5 pixels. */
export function badgeFontSize(label: string, size: number): number {
  const base = 0.4 * size;
  const scaled = label.length <= 2 ? base : label.length === 3 ? base * 0.8 : base * 0.6;
  return Math.max(5, scaled);
}
