// The engine benchmark's page as a build of its own, with the interface's
// own build settings (the window bench serves it to a web view with the
// engine settings the program runs it with):
//   vite build --config bench/engine-page.config.ts --outDir <folder>
// The page lands in <folder>/bench/engine-page.html.
import path from "node:path";
import { fileURLToPath } from "node:url";
import type { UserConfig } from "vite";
import interfaceConfig from "../vite.config";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const base = interfaceConfig as UserConfig;

export default {
  ...base,
  root,
  base: "/",
  test: undefined,
  build: {
    ...base.build,
    rollupOptions: { ...base.build?.rollupOptions, input: { page: path.join(root, "bench/engine-page.html") } },
  },
} satisfies UserConfig;
