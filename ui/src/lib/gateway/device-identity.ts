// The page's own device identity towards the gateway: an Ed25519 key pair in
// local storage, the signed connect text, and the device tokens the gateway
// issues to an accepted device. The secret key stays a 32-byte seed in the
// stored record so identities written by earlier versions remain readable.

import { getPublicKeyAsync, signAsync } from "@noble/ed25519";
import { isObject } from "./objects";

export const DEVICE_IDENTITY_KEY = "tidewell-device-identity-v1";
export const DEVICE_AUTH_KEY = "tidewell.device.auth.v1";
export const OPERATOR_ROLE = "operator";
export const OPERATOR_SCOPES: readonly string[] = [
  "operator.admin",
  "operator.read",
  "operator.write",
  "operator.approvals",
  "operator.pairing",
];

export interface DeviceIdentity {
  deviceId: string;
  publicKey: string;
  privateKey: string;
}

export interface ConnectDevice {
  id: string;
  publicKey: string;
  signature: string;
  signedAt: number;
  nonce: string;
}

export interface ConnectAuth {
  role: string;
  scopes: string[];
  auth?: { token?: string; password?: string };
  device?: ConnectDevice;
  deviceIdentity: DeviceIdentity | null;
  canFallbackToShared: boolean;
}

export interface ConnectAuthInput {
  sharedToken?: string | null;
  sharedPassword?: string | null;
  nonce?: string | null;
  clientId: string;
  clientMode: string;
}

interface StoredToken {
  token: string;
  role: string;
  scopes: string[];
  updatedAtMs: number;
}

interface TokenStore {
  version: 1;
  deviceId: string;
  tokens: Record<string, StoredToken>;
}

// --- encodings ---------------------------------------------------------------

export function base64UrlEncode(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

export function base64UrlDecode(text: string): Uint8Array {
  const base64 = text.replace(/-/g, "+").replace(/_/g, "/");
  const padded = base64 + "=".repeat((4 - (base64.length % 4)) % 4);
  const binary = atob(padded);
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

function hex(bytes: Uint8Array): string {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

function subtle(): SubtleCrypto | null {
  const crypto = globalThis.crypto;
  return crypto?.subtle && typeof crypto.subtle.digest === "function" ? crypto.subtle : null;
}

async function sha256Hex(bytes: Uint8Array): Promise<string> {
  const digest = await subtle()!.digest("SHA-256", bytes as BufferSource);
  return hex(new Uint8Array(digest));
}

export function deviceIdOf(publicKey: string): Promise<string> {
  return sha256Hex(base64UrlDecode(publicKey));
}

// --- local storage, never throwing towards the caller -------------------------

function storage(): Storage | null {
  try {
    return typeof window !== "undefined" && window.localStorage ? window.localStorage : null;
  } catch {
    return null;
  }
}

function readRecord(key: string): unknown {
  try {
    const text = storage()?.getItem(key);
    return text == null ? null : JSON.parse(text);
  } catch {
    return null;
  }
}

function writeRecord(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // A full or refused storage leaves the values in memory in use.
  }
}

// --- identity ----------------------------------------------------------------

async function generateIdentity(): Promise<DeviceIdentity> {
  const seed = globalThis.crypto.getRandomValues(new Uint8Array(32));
  const publicKey = base64UrlEncode(await getPublicKeyAsync(seed));
  return { deviceId: await deviceIdOf(publicKey), publicKey, privateKey: base64UrlEncode(seed) };
}

/** The stored identity (repaired when its id was edited), a new one, or null without Web Crypto. */
export async function loadOrCreateDeviceIdentity(): Promise<DeviceIdentity | null> {
  if (!subtle()) return null;
  if (!storage()) return generateIdentity();
  const stored = readRecord(DEVICE_IDENTITY_KEY);
  if (
    isObject(stored) &&
    stored.version === 1 &&
    typeof stored.deviceId === "string" &&
    typeof stored.publicKey === "string" &&
    typeof stored.privateKey === "string"
  ) {
    const identity = { deviceId: stored.deviceId, publicKey: stored.publicKey, privateKey: stored.privateKey };
    const computed = await deviceIdOf(identity.publicKey);
    if (computed === identity.deviceId) return identity;
    writeRecord(DEVICE_IDENTITY_KEY, { ...stored, deviceId: computed });
    return { ...identity, deviceId: computed };
  }
  const identity = await generateIdentity();
  writeRecord(DEVICE_IDENTITY_KEY, { version: 1, ...identity, createdAtMs: Date.now() });
  return identity;
}

// --- token store -------------------------------------------------------------

function readTokenStore(): TokenStore | null {
  const stored = readRecord(DEVICE_AUTH_KEY);
  if (!isObject(stored) || stored.version !== 1) return null;
  if (typeof stored.deviceId !== "string" || stored.deviceId === "" || !isObject(stored.tokens)) return null;
  return stored as unknown as TokenStore;
}

function storedTokenFor(identity: DeviceIdentity, role: string): string | null {
  const store = readTokenStore();
  if (!store || store.deviceId !== identity.deviceId) return null;
  const entry = store.tokens[role];
  return isObject(entry) && typeof entry.token === "string" ? entry.token : null;
}

function normaliseScopes(scopes: unknown): string[] {
  if (!Array.isArray(scopes)) return [];
  const texts = scopes.filter((s): s is string => typeof s === "string").map((s) => s.trim());
  return [...new Set(texts.filter((s) => s !== ""))].sort();
}

/** Keeps the device token of an accepted connect; `auth` is the connect answer's `auth`. */
export function storeDeviceToken(identity: DeviceIdentity | null, auth: unknown, requestedRole: string): void {
  if (!identity || !isObject(auth)) return;
  const token = typeof auth.deviceToken === "string" ? auth.deviceToken.trim() : "";
  if (token === "") return;
  const role = typeof auth.role === "string" && auth.role.trim() !== "" ? auth.role.trim() : requestedRole;
  const existing = readTokenStore();
  const tokens = existing && existing.deviceId === identity.deviceId ? { ...existing.tokens } : {};
  tokens[role] = { token, role, scopes: normaliseScopes(auth.scopes), updatedAtMs: Date.now() };
  writeRecord(DEVICE_AUTH_KEY, { version: 1, deviceId: identity.deviceId, tokens });
}

export function forgetDeviceToken(identity: DeviceIdentity | null, role: string): void {
  if (!identity) return;
  const key = role.trim();
  const store = readTokenStore();
  if (!store || store.deviceId !== identity.deviceId || !Object.hasOwn(store.tokens, key)) return;
  const tokens = { ...store.tokens };
  delete tokens[key];
  writeRecord(DEVICE_AUTH_KEY, { version: 1, deviceId: store.deviceId, tokens });
}

// --- the connect request's authentication -------------------------------------

export interface SignedTextFields {
  deviceId: string;
  clientId: string;
  clientMode: string;
  role: string;
  scopes: readonly string[];
  signedAt: number;
  token: string;
  nonce: string;
}

export function signedText(f: SignedTextFields): string {
  return ["v2", f.deviceId, f.clientId, f.clientMode, f.role, f.scopes.join(","), String(f.signedAt), f.token, f.nonce].join(
    "|",
  );
}

export async function signText(identity: DeviceIdentity, text: string): Promise<string> {
  const signature = await signAsync(new TextEncoder().encode(text), base64UrlDecode(identity.privateKey));
  return base64UrlEncode(signature);
}

const present = (text: string | null | undefined) => {
  const trimmed = (text ?? "").trim();
  return trimmed === "" ? undefined : trimmed;
};

function authObject(token: string | undefined, password: string | undefined): ConnectAuth["auth"] {
  if (token === undefined && password === undefined) return undefined;
  return { ...(token !== undefined && { token }), ...(password !== undefined && { password }) };
}

/** Fails (rejects) when signing fails; the caller closes its socket then. */
export async function buildConnectAuth(input: ConnectAuthInput): Promise<ConnectAuth> {
  const sharedToken = present(input.sharedToken);
  const sharedPassword = present(input.sharedPassword);
  const role = OPERATOR_ROLE;
  const scopes = [...OPERATOR_SCOPES];
  const identity = await loadOrCreateDeviceIdentity();
  if (!identity) {
    return { role, scopes, auth: authObject(sharedToken, sharedPassword), deviceIdentity: null, canFallbackToShared: false };
  }
  const deviceToken = storedTokenFor(identity, role);
  const token = deviceToken ?? sharedToken;
  const nonce = (input.nonce ?? "").trim();
  const signedAt = Date.now();
  const text = signedText({
    deviceId: identity.deviceId,
    clientId: input.clientId,
    clientMode: input.clientMode,
    role,
    scopes,
    signedAt,
    token: token ?? "",
    nonce,
  });
  const signature = await signText(identity, text);
  return {
    role,
    scopes,
    auth: authObject(token, sharedPassword),
    device: { id: identity.deviceId, publicKey: identity.publicKey, signature, signedAt, nonce },
    deviceIdentity: identity,
    canFallbackToShared: deviceToken !== null && sharedToken !== undefined,
  };
}
