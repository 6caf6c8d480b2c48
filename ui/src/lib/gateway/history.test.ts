import { describe, expect, test } from "vitest";
import type { ChatMessage } from "@/state";
import { hydrateImages, normaliseHistory, transcriptMessages } from "./history";

const text = (t: string) => [{ type: "text", text: t }];
const OMITTED = { type: "image", omitted: true };

describe("normaliseHistory", () => {
  test.each<[string, unknown[], ChatMessage[]]>([
    [
      "roles: agent is the assistant, other roles are skipped",
      [
        { role: "USER", content: "a", timestamp: 1 },
        { role: "Agent", content: text("b"), timestamp: 2 },
        { role: "toolResult", content: "r" },
        { role: "system", content: "s" },
      ],
      [
        { role: "user", text: "a", timestamp: 1 },
        { role: "assistant", text: "b", timestamp: 2 },
      ],
    ],
    [
      "the inner message wins over the outer fields",
      [{ role: "system", timestamp: 1, message: { role: "user", content: "inner", timestamp: 5 } }],
      [{ role: "user", text: "inner", timestamp: 5 }],
    ],
    [
      "text falls back to the text field; doubled text is undone for the assistant only",
      [
        { role: "user", content: [], text: " typed " },
        { role: "user", content: "u\n\nu" },
        { role: "assistant", content: "x\n\nx" },
      ],
      [
        { role: "user", text: "typed" },
        { role: "user", text: "u\n\nu" },
        { role: "assistant", text: "x" },
      ],
    ],
    [
      "delivery mirrors repeating a reply or empty are dropped; new text stays",
      [
        { role: "assistant", content: "reply" },
        { role: "assistant", model: "delivery-mirror", content: "reply" },
        { role: "assistant", model: "delivery-mirror", content: "" },
        { role: "assistant", model: "delivery-mirror", content: "elsewhere" },
      ],
      [
        { role: "assistant", text: "reply" },
        { role: "assistant", text: "elsewhere" },
      ],
    ],
    [
      "an empty aborted reply is an interrupted pill without a time; other empty entries go",
      [
        { role: "assistant", stopReason: "aborted", content: [], timestamp: 3 },
        { role: "assistant", stopReason: "aborted", content: "part", timestamp: 4 },
        { role: "user", content: [] },
      ],
      [
        { role: "assistant", text: "", interrupted: true },
        { role: "assistant", text: "part", timestamp: 4, interrupted: true },
      ],
    ],
    [
      "ISO times become milliseconds; a text that is no date gives none",
      [
        { role: "user", content: "a", timestamp: "2026-01-02T03:04:05.000Z" },
        { role: "user", content: "b", timestamp: "yesterday" },
      ],
      [
        { role: "user", text: "a", timestamp: Date.UTC(2026, 0, 2, 3, 4, 5) },
        { role: "user", text: "b" },
      ],
    ],
    [
      "adjacent repeats go unless their images differ",
      [
        { role: "user", content: "a" },
        { role: "assistant", content: "b" },
        { role: "assistant", content: "b" },
        { role: "assistant", content: [{ type: "text", text: "c" }, { type: "image", data: "X" }] },
        { role: "assistant", content: "c" },
        { role: "assistant", content: [OMITTED, { type: "text", text: "d" }] },
      ],
      [
        { role: "user", text: "a" },
        { role: "assistant", text: "b" },
        { role: "assistant", text: "c", images: ["data:image/jpeg;base64,X"] },
        { role: "assistant", text: "c" },
        { role: "assistant", text: "d", omittedImageCount: 1 },
      ],
    ],
  ])("%s", (_name, entries, messages) => {
    expect(normaliseHistory(entries)).toEqual(messages);
  });
});

describe("hydrateImages", () => {
  const transcript = transcriptMessages([
    { role: "user", text: "look", timestamp: 100, images: ["data:image/png;base64,BY-TIME"] },
    { role: "user", text: "look again", timestamp: 999, images: ["data:image/png;base64,BY-TEXT"] },
    { role: "assistant", text: "no images", timestamp: 5, images: [] },
  ]);

  test("by role and time first, then by role and text; the omitted count goes", () => {
    const messages: ChatMessage[] = [
      { role: "user", text: "look again", timestamp: 100, omittedImageCount: 1 },
      { role: "user", text: "look again", timestamp: 200, omittedImageCount: 1 },
      { role: "assistant", text: "look", timestamp: 300, omittedImageCount: 1 },
      { role: "user", text: "plain", timestamp: 400 },
    ];
    expect(hydrateImages(messages, transcript)).toEqual([
      { role: "user", text: "look again", timestamp: 100, images: ["data:image/png;base64,BY-TIME"] },
      { role: "user", text: "look again", timestamp: 200, images: ["data:image/png;base64,BY-TEXT"] },
      { role: "assistant", text: "look", timestamp: 300, omittedImageCount: 1 },
      { role: "user", text: "plain", timestamp: 400 },
    ]);
  });

  test("a history without omitted images is returned as it is", () => {
    const messages: ChatMessage[] = [{ role: "user", text: "look", timestamp: 100 }];
    expect(hydrateImages(messages, transcript)).toBe(messages);
  });
});
