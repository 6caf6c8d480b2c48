// Small readers for values from outside the page: the backend's answers (most
// of them relay the gateway's files and programs) and the account service's.
// Each takes what it is given and yields the expected type or a plain
// default, so a null entry, a missing field or a wrong type never reaches a
// render as something it would throw on.

export type Fields = Record<string, unknown>;

/** A JSON object (not null, not a list). */
export const isFields = (value: unknown): value is Fields =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export const textOf = (value: unknown, fallback = ""): string => (typeof value === "string" ? value : fallback);

export const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);

/** A finite number, else the fallback. */
export const numberOf = (value: unknown, fallback = 0): number =>
  typeof value === "number" && Number.isFinite(value) ? value : fallback;

export const flagOf = (value: unknown, fallback = false): boolean => (typeof value === "boolean" ? value : fallback);

/** The entries of a list that are objects `read` accepts; anything else is an empty list. */
export function listOf<T>(value: unknown, read: (entry: Fields) => T | null): T[] {
  if (!Array.isArray(value)) return [];
  const items: T[] = [];
  for (const entry of value) {
    const item = isFields(entry) ? read(entry) : null;
    if (item !== null) items.push(item);
  }
  return items;
}

/** The texts of a list; other entries are left out. */
export const textsOf = (value: unknown): string[] =>
  Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
