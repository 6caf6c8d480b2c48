// The release notes of the version being restarted into, kept in local
// storage across the restart and shown once by the next start.

export const PENDING_RELEASE_NOTES_KEY = "mossling_pending_release_notes";

export interface ReleaseNotes {
  version: string;
  body: string;
}

export function storePendingReleaseNotes(notes: ReleaseNotes): void {
  try {
    window.localStorage.setItem(PENDING_RELEASE_NOTES_KEY, JSON.stringify(notes));
  } catch {
    // Without storage the notes are lost; the update itself goes on.
  }
}

/** The stored notes, removed as they are read: they show at most once. */
export function takePendingReleaseNotes(): ReleaseNotes | null {
  let text: string | null;
  try {
    text = window.localStorage.getItem(PENDING_RELEASE_NOTES_KEY);
    if (text === null) return null;
    window.localStorage.removeItem(PENDING_RELEASE_NOTES_KEY);
  } catch {
    return null;
  }
  try {
    const value: unknown = JSON.parse(text);
    if (!value || typeof value !== "object") return null;
    const { version, body } = value as { version?: unknown; body?: unknown };
    return typeof version === "string" && typeof body === "string" ? { version, body } : null;
  } catch {
    return null;
  }
}
