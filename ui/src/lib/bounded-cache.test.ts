import { describe, expect, it } from "vitest";
import { BoundedCache } from "./bounded-cache";

describe("BoundedCache", () => {
  it("lets the least recently used go first, by count and by size", () => {
    const cache = new BoundedCache<number>(3, 10);
    cache.set("a", 1, 2);
    cache.set("b", 2, 2);
    cache.set("c", 3, 2);
    expect(cache.get("a")).toBe(1);
    cache.set("d", 4, 2);
    expect(["a", "b", "c", "d"].map((key) => cache.get(key))).toEqual([1, undefined, 3, 4]);
    cache.set("e", 5, 7);
    expect(["a", "c", "d", "e"].map((key) => cache.get(key))).toEqual([undefined, undefined, 4, 5]);
    cache.set("e", 6, 1);
    cache.set("f", 7, 9);
    expect([cache.get("e"), cache.get("f")]).toEqual([6, 7]);
  });

  it("keeps nothing larger than its size, and lets nothing else go for it", () => {
    const cache = new BoundedCache<string>(10, 4);
    cache.set("small", "s", 2);
    cache.set("big", "x", 2);
    cache.set("big", "y", 5);
    expect([cache.get("small"), cache.get("big")]).toEqual(["s", undefined]);
    cache.set("other", "o", 1);
    expect(cache.get("other")).toBe("o");
  });
});
