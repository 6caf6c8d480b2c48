// Which link and image targets survive rendering. Notes and file links pass
// as written (their clicks go to the backend's checked commands); everything
// else goes through the renderer's standard filter, which keeps http, https,
// irc, ircs, mailto, xmpp and relative references and empties the rest.

const SAFE_PROTOCOL = /^(https?|ircs?|mailto|xmpp)$/i;

/** The standard filter: relative references and the safe schemes pass, anything else becomes "". */
export function standardUrlFilter(url: string): string {
  const colon = url.indexOf(":");
  const question = url.indexOf("?");
  const hash = url.indexOf("#");
  const slash = url.indexOf("/");
  const relative =
    colon === -1 ||
    (slash !== -1 && colon > slash) ||
    (question !== -1 && colon > question) ||
    (hash !== -1 && colon > hash);
  return relative || SAFE_PROTOCOL.test(url.slice(0, colon)) ? url : "";
}

const PASSED = ["x-coredata://", "applenotes://", "file://"];

export function safeUrl(url: string, key?: string): string {
  if (PASSED.some((prefix) => url.startsWith(prefix))) return url;
  if (key === "src" && isLocalImage(url)) return url;
  return standardUrlFilter(url);
}

export const isWebUrl = (url: string) => /^https?:\/\//i.test(url);

/** The local path of a "file://" target (the renderer percent-encodes what it must). */
export function filePathOf(url: string): string {
  const raw = url.slice("file://".length);
  try {
    return decodeURI(raw);
  } catch {
    return raw;
  }
}

/** Images load only from the page itself: inline data and the shell's media files. */
export function isLocalImage(url: string): boolean {
  return url.startsWith("data:image/") || url.startsWith("asset://localhost/");
}
