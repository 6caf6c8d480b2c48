import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { Connect, Plugin } from "vite";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

const root = path.dirname(fileURLToPath(import.meta.url));

// In browser mode the command client first asks the page's own origin for
// "/dev-<name>.json" (see src/lib/backend/browser-mode.ts). The dev and preview
// servers answer those from ui/dev-data/ when a developer drops files there;
// the folder never reaches dist, so the embedded build carries no fixtures.
function devDataFiles(): Plugin {
  const serve: Connect.NextHandleFunction = (req, res, next) => {
    const match = /^\/(dev-[A-Za-z0-9_-]+\.json)$/.exec((req.url ?? "").split("?")[0]);
    if (!match) return next();
    readFile(path.join(root, "dev-data", match[1])).then(
      (body) => {
        res.setHeader("Content-Type", "application/json");
        res.end(body);
      },
      () => {
        res.statusCode = 404;
        res.end();
      },
    );
  };
  return {
    name: "mossling-dev-data",
    configureServer: (server) => void server.middlewares.use(serve),
    configurePreviewServer: (server) => void server.middlewares.use(serve),
  };
}

// A dialog or an open select list covers the rest of the page. Radix hides
// what it covers with aria-hidden, which leaves the covered controls in the
// Tab order of some engines and in reach of a screen reader's focus; inert
// takes them out of focus, pointer and accessibility at once. Radix's own
// helper module has both: its modal layers get the inert one.
const HIDE_OTHERS_MODULE = "@radix-ui/utils/aria-hidden";
const INERT_PREFIX = "\0mossling-inert-others:";

function inertModalLayers(): Plugin {
  return {
    name: "mossling-inert-modal-layers",
    enforce: "pre",
    async resolveId(id, importer, options) {
      if (id !== HIDE_OTHERS_MODULE) return null;
      const helper = await this.resolve(id, importer, { ...options, skipSelf: true });
      return helper ? INERT_PREFIX + helper.id : null;
    },
    load(id) {
      if (!id.startsWith(INERT_PREFIX)) return null;
      const helper = JSON.stringify(id.slice(INERT_PREFIX.length));
      return `export * from ${helper};\nexport { inertOthers as hideOthers } from ${helper};\n`;
    },
  };
}

export default defineConfig({
  plugins: [react(), tailwindcss(), devDataFiles(), inertModalLayers()],
  // The development server's pre-bundled packages take the same helper.
  optimizeDeps: { rolldownOptions: { plugins: [inertModalLayers()] } },
  // Build-time settings keep the names the rest of the product already uses.
  envPrefix: ["VITE_", "NEXT_PUBLIC_"],
  resolve: { alias: { "@": path.join(root, "src") } },
  server: { port: 3000, strictPort: true },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    rollupOptions: {
      input: {
        index: path.join(root, "index.html"),
        notFound: path.join(root, "404.html"),
      },
      // ASCII-only output: one character past ASCII makes the web view keep
      // a whole script as two bytes a character.
      output: { minify: { compress: true, mangle: true, codegen: { asciiOnly: true } } },
    },
  },
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          environment: "jsdom",
          // jsdom and user-event are slow on a loaded machine; a test that
          // needs more than this is stuck, not slow.
          testTimeout: 20_000,
          include: ["src/**/*.test.{ts,tsx}"],
          setupFiles: ["src/testing/setup.ts"],
        },
      },
      {
        extends: true,
        test: {
          name: "browser",
          environment: "node",
          include: ["e2e/**/*.test.ts"],
          testTimeout: 60_000,
          hookTimeout: 60_000,
        },
      },
    ],
  },
});
