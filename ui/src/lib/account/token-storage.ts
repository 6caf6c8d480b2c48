// The account token in local storage. Storage may be missing or throw (a
// locked-down profile); reading then finds nothing and writing does nothing.

export const AUTH_TOKEN_KEY = "mossling_auth_token";

export function readStoredToken(): string | null {
  try {
    return window.localStorage.getItem(AUTH_TOKEN_KEY);
  } catch {
    return null;
  }
}

export function storeToken(token: string): void {
  try {
    window.localStorage.setItem(AUTH_TOKEN_KEY, token);
  } catch {
    // Nothing to do: the session lasts for this page only.
  }
}

export function removeStoredToken(): void {
  try {
    window.localStorage.removeItem(AUTH_TOKEN_KEY);
  } catch {
    // As above.
  }
}
