// Highlighting grammars load when a code block first asks for their language.
// Registering the whole set up front cost every start of the page the time
// and memory of dozens of grammars that most chats never show.

import type { LanguageFn } from "highlight.js";
import { createLowlight } from "lowlight";

export const lowlight = createLowlight();

type Loader = () => Promise<{ default: LanguageFn }>;

// The common set: the languages a code block can be highlighted in.
const loaders: Record<string, Loader> = {
  arduino: () => import("highlight.js/lib/languages/arduino"),
  bash: () => import("highlight.js/lib/languages/bash"),
  c: () => import("highlight.js/lib/languages/c"),
  cpp: () => import("highlight.js/lib/languages/cpp"),
  csharp: () => import("highlight.js/lib/languages/csharp"),
  css: () => import("highlight.js/lib/languages/css"),
  diff: () => import("highlight.js/lib/languages/diff"),
  go: () => import("highlight.js/lib/languages/go"),
  graphql: () => import("highlight.js/lib/languages/graphql"),
  ini: () => import("highlight.js/lib/languages/ini"),
  java: () => import("highlight.js/lib/languages/java"),
  javascript: () => import("highlight.js/lib/languages/javascript"),
  json: () => import("highlight.js/lib/languages/json"),
  kotlin: () => import("highlight.js/lib/languages/kotlin"),
  less: () => import("highlight.js/lib/languages/less"),
  lua: () => import("highlight.js/lib/languages/lua"),
  makefile: () => import("highlight.js/lib/languages/makefile"),
  markdown: () => import("highlight.js/lib/languages/markdown"),
  objectivec: () => import("highlight.js/lib/languages/objectivec"),
  perl: () => import("highlight.js/lib/languages/perl"),
  php: () => import("highlight.js/lib/languages/php"),
  "php-template": () => import("highlight.js/lib/languages/php-template"),
  plaintext: () => import("highlight.js/lib/languages/plaintext"),
  python: () => import("highlight.js/lib/languages/python"),
  "python-repl": () => import("highlight.js/lib/languages/python-repl"),
  r: () => import("highlight.js/lib/languages/r"),
  ruby: () => import("highlight.js/lib/languages/ruby"),
  rust: () => import("highlight.js/lib/languages/rust"),
  scss: () => import("highlight.js/lib/languages/scss"),
  shell: () => import("highlight.js/lib/languages/shell"),
  sql: () => import("highlight.js/lib/languages/sql"),
  swift: () => import("highlight.js/lib/languages/swift"),
  typescript: () => import("highlight.js/lib/languages/typescript"),
  vbnet: () => import("highlight.js/lib/languages/vbnet"),
  wasm: () => import("highlight.js/lib/languages/wasm"),
  xml: () => import("highlight.js/lib/languages/xml"),
  yaml: () => import("highlight.js/lib/languages/yaml"),
};

// The other names the grammars answer to (each grammar registers them itself
// once loaded; before that, this is how a fence's name finds its grammar).
const aliases: Record<string, string> = {
  ino: "arduino",
  sh: "bash",
  zsh: "bash",
  h: "c",
  cc: "cpp",
  "c++": "cpp",
  "h++": "cpp",
  hpp: "cpp",
  hh: "cpp",
  hxx: "cpp",
  cxx: "cpp",
  cs: "csharp",
  "c#": "csharp",
  patch: "diff",
  golang: "go",
  gql: "graphql",
  toml: "ini",
  jsp: "java",
  js: "javascript",
  jsx: "javascript",
  mjs: "javascript",
  cjs: "javascript",
  jsonc: "json",
  json5: "json",
  kt: "kotlin",
  kts: "kotlin",
  pluto: "lua",
  mk: "makefile",
  mak: "makefile",
  make: "makefile",
  md: "markdown",
  mkdown: "markdown",
  mkd: "markdown",
  mm: "objectivec",
  objc: "objectivec",
  "obj-c": "objectivec",
  "obj-c++": "objectivec",
  "objective-c++": "objectivec",
  pl: "perl",
  pm: "perl",
  text: "plaintext",
  txt: "plaintext",
  py: "python",
  gyp: "python",
  ipython: "python",
  pycon: "python-repl",
  rb: "ruby",
  gemspec: "ruby",
  podspec: "ruby",
  thor: "ruby",
  irb: "ruby",
  rs: "rust",
  console: "shell",
  shellsession: "shell",
  ts: "typescript",
  tsx: "typescript",
  mts: "typescript",
  cts: "typescript",
  vb: "vbnet",
  html: "xml",
  xhtml: "xml",
  rss: "xml",
  atom: "xml",
  xjb: "xml",
  xsd: "xml",
  xsl: "xml",
  plist: "xml",
  wsf: "xml",
  svg: "xml",
  yml: "yaml",
};

// Grammars that highlight embedded pieces in another language (markup in a
// script, a script in markup): those come along, as they did when all were loaded.
const embeds: Record<string, string[]> = {
  javascript: ["xml", "css", "graphql"],
  typescript: ["xml", "css", "graphql"],
  xml: ["css", "javascript"],
  markdown: ["xml"],
  "php-template": ["xml", "php"],
  "python-repl": ["python"],
  shell: ["bash"],
  yaml: ["ruby"],
};

const fetching = new Map<string, Promise<LanguageFn | null>>();
const failed = new Set<string>();

function fetchGrammar(name: string): Promise<LanguageFn | null> {
  let pending = fetching.get(name);
  if (!pending) {
    pending = loaders[name]().then(
      (grammar) => grammar.default,
      () => {
        failed.add(name);
        return null;
      },
    );
    fetching.set(name, pending);
  }
  return pending;
}

/**
 * Starts loading the grammar of `language` (and of what it embeds). Answers
 * the wait for it, or null when there is nothing to wait for: the grammar is
 * there already, the language is unknown, or its grammar failed to load.
 */
export function requestGrammar(language: string): Promise<void> | null {
  if (lowlight.registered(language)) return null;
  const name = Object.hasOwn(loaders, language) ? language : Object.hasOwn(aliases, language) ? aliases[language] : null;
  if (!name || failed.has(name)) return null;
  const wanted = [name];
  for (let i = 0; i < wanted.length; i++) {
    for (const other of embeds[wanted[i]] ?? []) if (!wanted.includes(other)) wanted.push(other);
  }
  // Registered together: a block drawn in between is never highlighted
  // without the grammars its language embeds.
  const missing = wanted.filter((n) => !lowlight.registered(n));
  return Promise.all(missing.map(fetchGrammar)).then((grammars) => {
    missing.forEach((n, i) => {
      const grammar = grammars[i];
      if (grammar && !lowlight.registered(n)) lowlight.register(n, grammar);
    });
  });
}
