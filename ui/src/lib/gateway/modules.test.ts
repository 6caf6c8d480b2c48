// The gateway modules build on each other in one direction: a cycle between
// two of them (even one of types only) is a piece that belongs in a module of
// its own.

import { readdirSync, readFileSync } from "node:fs";
import path from "node:path";
import { expect, test } from "vitest";

const RELATIVE_IMPORT = /\bfrom\s+"\.\/([\w-]+)"/g;

function importGraph(folder: string): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const file of readdirSync(folder)) {
    if (!/\.tsx?$/.test(file) || /\.test\.tsx?$/.test(file)) continue;
    const name = file.replace(/\.tsx?$/, "");
    const source = readFileSync(path.join(folder, file), "utf8");
    graph.set(name, [...source.matchAll(RELATIVE_IMPORT)].map((m) => m[1]));
  }
  return graph;
}

/** Every cycle found by a walk from each module, as "a -> b -> a". */
function cycles(graph: Map<string, string[]>): string[] {
  const found = new Set<string>();
  const walk = (trail: string[]) => {
    for (const next of graph.get(trail.at(-1)!) ?? []) {
      const at = trail.indexOf(next);
      if (at >= 0) found.add([...trail.slice(at), next].join(" -> "));
      else walk([...trail, next]);
    }
  };
  for (const name of graph.keys()) walk([name]);
  return [...found];
}

test("no two gateway modules import each other, directly or around a cycle", () => {
  const graph = importGraph(__dirname);
  expect(graph.get("device-identity")).toBeDefined();
  expect(cycles(graph)).toEqual([]);
});
