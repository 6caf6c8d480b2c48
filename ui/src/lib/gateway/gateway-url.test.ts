import { expect, test } from "vitest";
import { gatewayUrl, refusedGatewayUrl } from "./gateway-url";

test.each([
  ["http://127.0.0.1:18789/", "ws://127.0.0.1:18789", true],
  ["  http://127.0.0.1:18789///  ", "ws://127.0.0.1:18789", true],
  ["http://127.8.9.10:1", "ws://127.8.9.10:1", true],
  ["http://localhost:1", "ws://localhost:1", true],
  ["http://[::1]:1", "ws://[::1]:1", true],
  ["https://127.0.0.1:1", "wss://127.0.0.1:1", true],
  ["https://gateway.example.com", "wss://gateway.example.com", true],
  ["http://192.168.1.5:18789", "ws://192.168.1.5:18789", false],
  ["example.com:1", "ws://example.com:1", false],
  ["http://127.0.0.1.example.com:1", "ws://127.0.0.1.example.com:1", false],
  ["http://[::2]:1", "ws://[::2]:1", false],
])("%s → %s (allowed: %s)", (base, url, allowed) => {
  expect(gatewayUrl(base)).toBe(url);
  expect(refusedGatewayUrl(url) === null).toBe(allowed);
});
