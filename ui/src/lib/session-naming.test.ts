import { describe, expect, test } from "vitest";
import { newChatRecord, type ChatMessage, type ChatRecord } from "@/state";
import { orderChats, relativeTimeLabel, sessionTitle } from "./session-naming";

const NOW = Date.UTC(2026, 5, 15, 12);

describe("relativeTimeLabel", () => {
  test.each([
    [0, ""],
    [Number.NaN, ""],
    [NOW + 5_000, "just now"],
    [NOW - 59_000, "just now"],
    [NOW - 90_000, "1m ago"],
    [NOW - 5 * 3_600_000, "5h ago"],
    [NOW - 36 * 3_600_000, "Yesterday"],
    [NOW - 3 * 86_400_000, "3d ago"],
    [NOW - 13 * 86_400_000, "1w ago"],
    [NOW - 27 * 86_400_000, "3w ago"],
  ])("%d → %j", (time, label) => {
    expect(relativeTimeLabel(time, NOW)).toBe(label);
  });

  test("older than four weeks shows the date", () => {
    const time = NOW - 40 * 86_400_000;
    expect(relativeTimeLabel(time, NOW)).toBe(new Date(time).toLocaleDateString(undefined, { month: "short", day: "numeric" }));
  });
});

const chat = (fields: Partial<ChatRecord>, messages: ChatMessage[] = []): ChatRecord => ({
  ...newChatRecord("c1", "agent:main:mossling-c1", 1),
  messages,
  ...fields,
});
const user = (text: string): ChatMessage => ({ role: "user", text });

describe("sessionTitle", () => {
  const long = "x".repeat(60);
  test.each<[string, ChatRecord, string]>([
    ["the main chat", chat({ id: "main", title: "ignored" }), "Main"],
    ["a title", chat({ title: "  Trip plans " }, [user("hello")]), "Trip plans"],
    ["all loaded: the first user text", chat({ hasMore: false, previewLabel: "preview" }, [{ role: "assistant", text: "hi" }, user(" "), user(" a \n  b ")]), "a b"],
    ["more to load: the preview first", chat({ hasMore: true, previewLabel: " the\tpreview " }, [user("first")]), "the preview"],
    ["more to load and no preview", chat({ hasMore: true }, [user("first")]), "first"],
    ["a long message is cut", chat({ hasMore: false }, [user(long)]), `${"x".repeat(50)}...`],
    ["nothing", chat({ title: "  " }), "Untitled session"],
  ])("%s", (_name, record, title) => {
    expect(sessionTitle(record)).toBe(title);
  });

  test("the message body reader decides what counts as the user's text", () => {
    const record = chat({ hasMore: false, previewLabel: "preview" }, [user("[media attached: /a.png (image/png)]")]);
    expect(sessionTitle(record, (text) => (text.startsWith("[media") ? "" : text))).toBe("preview");
  });

  test("the preview is reduced by the same reader, and one it reduces to nothing is passed over", () => {
    const strip = (text: string) => text.replace(/^\[m\]\s*/, "");
    expect(sessionTitle(chat({ hasMore: true, previewLabel: "[m]  what   typed" }), strip)).toBe("what typed");
    expect(sessionTitle(chat({ hasMore: true, previewLabel: "[m]" }, [user("[m] first")]), strip)).toBe("first");
  });
});

test("orderChats puts main first, then newest first, keeping ties in order", () => {
  const chats = {
    a: chat({ id: "a", updatedAt: 10 }),
    b: chat({ id: "b", updatedAt: 30 }),
    main: chat({ id: "main", updatedAt: 0 }),
    c: chat({ id: "c", updatedAt: 10 }),
    d: chat({ id: "d", updatedAt: undefined as unknown as number }),
  };
  expect(orderChats(chats).map((c) => c.id)).toEqual(["main", "b", "a", "c", "d"]);
});
