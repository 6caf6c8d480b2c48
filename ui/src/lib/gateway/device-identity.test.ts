import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import {
  base64UrlDecode,
  base64UrlEncode,
  buildConnectAuth,
  DEVICE_AUTH_KEY,
  DEVICE_IDENTITY_KEY,
  forgetDeviceToken,
  loadOrCreateDeviceIdentity,
  signedText,
  signText,
  storeDeviceToken,
  type DeviceIdentity,
} from "./device-identity";

// Seed bytes 0x00..0x1f; the gateway's tests verify against the same values.
const GOLDEN: DeviceIdentity = {
  privateKey: "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",
  publicKey: "A6EHv_POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg",
  deviceId: "56475aa75463474c0285df5dbf2bcab73da651358839e9b77481b2eab107708c",
};
const CLIENT = { clientId: "tidewell-control-ui", clientMode: "webchat" };
const SCOPES = "operator.admin,operator.read,operator.write,operator.approvals,operator.pairing";

const storeGolden = () =>
  localStorage.setItem(DEVICE_IDENTITY_KEY, JSON.stringify({ version: 1, ...GOLDEN, createdAtMs: 1 }));
const storeTokens = (deviceId: string, token = "device-token") =>
  localStorage.setItem(
    DEVICE_AUTH_KEY,
    JSON.stringify({ version: 1, deviceId, tokens: { operator: { token, role: "operator", scopes: [], updatedAtMs: 1 } } }),
  );
const readTokens = () => JSON.parse(localStorage.getItem(DEVICE_AUTH_KEY) ?? "null");

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(1_700_000_000_000);
});
afterEach(() => vi.useRealTimers());

describe("signing", () => {
  test.each([
    {
      token: "shared-token",
      nonce: "nonce-123",
      signature: "rZfB3Xt6dRKlQjH-AWeQDFEoN6Tt6V23Qkg32enLUJzIYZNo6BH_PPP1ZBFZSZ14J9S8695CWE_9Sd3mwntUBQ",
    },
    {
      token: "",
      nonce: "",
      signature: "z-_y-X4H-Dg-Jih6UjMTEf877bjPiL9QqlxdZv4SljLP6ZUr8p9hCCy9HrOvmBLAXKtgL4NMZcUBvTbP9rCJAw",
    },
  ])("the golden vector with token '$token' and nonce '$nonce'", async ({ token, nonce, signature }) => {
    const text = signedText({ deviceId: GOLDEN.deviceId, ...CLIENT, role: "operator", scopes: SCOPES.split(","), signedAt: 1_700_000_000_000, token, nonce });
    expect(text).toBe(`v2|${GOLDEN.deviceId}|tidewell-control-ui|webchat|operator|${SCOPES}|1700000000000|${token}|${nonce}`);
    expect(await signText(GOLDEN, text)).toBe(signature);
  });

  test("base64url has no padding and reads back with it restored", () => {
    const bytes = Uint8Array.from([251, 255, 190, 1]);
    expect(base64UrlEncode(bytes)).toBe("-_--AQ");
    expect(base64UrlDecode("-_--AQ")).toEqual(bytes);
  });

  test("buildConnectAuth signs the stored identity with the shared token and the trimmed nonce", async () => {
    storeGolden();
    const auth = await buildConnectAuth({ sharedToken: " shared-token ", sharedPassword: "shared-token", nonce: " nonce-123 ", ...CLIENT });
    expect(auth.auth).toEqual({ token: "shared-token", password: "shared-token" });
    expect(auth.device).toEqual({
      id: GOLDEN.deviceId,
      publicKey: GOLDEN.publicKey,
      signature: "rZfB3Xt6dRKlQjH-AWeQDFEoN6Tt6V23Qkg32enLUJzIYZNo6BH_PPP1ZBFZSZ14J9S8695CWE_9Sd3mwntUBQ",
      signedAt: 1_700_000_000_000,
      nonce: "nonce-123",
    });
    expect(auth.canFallbackToShared).toBe(false);
  });
});

describe("identity", () => {
  test("a new identity is stored and read back the same", async () => {
    const created = await loadOrCreateDeviceIdentity();
    expect(created!.deviceId).toMatch(/^[0-9a-f]{64}$/);
    expect(base64UrlDecode(created!.privateKey)).toHaveLength(32);
    expect(JSON.parse(localStorage.getItem(DEVICE_IDENTITY_KEY)!)).toMatchObject({ version: 1, ...created, createdAtMs: 1_700_000_000_000 });
    expect(await loadOrCreateDeviceIdentity()).toEqual(created);
  });

  test("an edited device id is repaired and written back, other fields kept", async () => {
    localStorage.setItem(DEVICE_IDENTITY_KEY, JSON.stringify({ version: 1, ...GOLDEN, deviceId: "edited", createdAtMs: 5 }));
    expect(await loadOrCreateDeviceIdentity()).toEqual(GOLDEN);
    expect(JSON.parse(localStorage.getItem(DEVICE_IDENTITY_KEY)!)).toEqual({ version: 1, ...GOLDEN, createdAtMs: 5 });
  });

  test.each(["not json", JSON.stringify({ version: 2, ...GOLDEN })])("an unreadable record (%s) is replaced", async (stored) => {
    localStorage.setItem(DEVICE_IDENTITY_KEY, stored);
    const identity = await loadOrCreateDeviceIdentity();
    expect(identity!.publicKey).not.toBe(GOLDEN.publicKey);
    expect(JSON.parse(localStorage.getItem(DEVICE_IDENTITY_KEY)!).publicKey).toBe(identity!.publicKey);
  });

  test("without a Web Crypto digest there is no device, only the shared secret", async () => {
    vi.stubGlobal("crypto", { getRandomValues: crypto.getRandomValues.bind(crypto) });
    try {
      const auth = await buildConnectAuth({ sharedToken: "s", sharedPassword: "s", nonce: "", ...CLIENT });
      expect(auth).toMatchObject({ auth: { token: "s", password: "s" }, deviceIdentity: null, canFallbackToShared: false });
      expect(auth.device).toBeUndefined();
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("device tokens", () => {
  beforeEach(storeGolden);

  test.each([
    { name: "shared token only", stored: false, shared: "S", auth: { token: "S", password: "S" }, fallback: false },
    { name: "shared and device token", stored: true, shared: "S", auth: { token: "device-token", password: "S" }, fallback: true },
    { name: "device token only", stored: true, shared: null, auth: { token: "device-token" }, fallback: false },
    { name: "neither", stored: false, shared: " ", auth: undefined, fallback: false },
  ])("$name", async ({ stored, shared, auth, fallback }) => {
    if (stored) storeTokens(GOLDEN.deviceId);
    const built = await buildConnectAuth({ sharedToken: shared, sharedPassword: shared, nonce: "", ...CLIENT });
    expect(built.auth).toEqual(auth);
    expect(built.canFallbackToShared).toBe(fallback);
  });

  test("a store of another device is ignored for lookup and replaced by the next accepted connect", async () => {
    storeTokens("another-device", "foreign");
    const built = await buildConnectAuth({ sharedToken: "S", sharedPassword: "S", nonce: "", ...CLIENT });
    expect(built.auth!.token).toBe("S");
    storeDeviceToken(GOLDEN, { deviceToken: " issued ", scopes: [" operator.read", "operator.admin", "operator.read", 7, ""] }, "operator");
    expect(readTokens()).toEqual({
      version: 1,
      deviceId: GOLDEN.deviceId,
      tokens: { operator: { token: "issued", role: "operator", scopes: ["operator.admin", "operator.read"], updatedAtMs: 1_700_000_000_000 } },
    });
  });

  test.each([null, [], { deviceToken: "  " }, { deviceToken: 5 }])("an answer without a usable token (%j) stores nothing", (auth) => {
    storeDeviceToken(GOLDEN, auth, "operator");
    expect(readTokens()).toBeNull();
  });

  test("a granted role other than the requested one gets an entry of its own", () => {
    storeTokens(GOLDEN.deviceId);
    storeDeviceToken(GOLDEN, { deviceToken: "t2", role: " viewer " }, "operator");
    expect(Object.keys(readTokens().tokens).sort()).toEqual(["operator", "viewer"]);
  });

  test("forgetting removes only the role of the matching device", () => {
    storeTokens(GOLDEN.deviceId);
    forgetDeviceToken({ ...GOLDEN, deviceId: "other" }, "operator");
    expect(readTokens().tokens.operator).toBeDefined();
    forgetDeviceToken(GOLDEN, " operator ");
    expect(readTokens()).toEqual({ version: 1, deviceId: GOLDEN.deviceId, tokens: {} });
  });
});
