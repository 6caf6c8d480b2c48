import { readFileSync } from "node:fs";
import path from "node:path";
import { render, screen } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import App from "./App";
import { PLATFORM_NAME } from "@/lib/platform";
import { LoadingScreen } from "./loading-screen";
import { ACCOUNT_CHECK_SUBTITLE, STARTUP_TITLE } from "./startup-flow";

const indexHtml = readFileSync(path.resolve(__dirname, "../../index.html"), "utf8");

describe("loading screen", () => {
  it("is, inside the frame's window-high column, the same markup as the static one in index.html", () => {
    const root = /<div id="root">([\s\S]*)<\/div>\s*<script/.exec(indexHtml);
    expect(root).not.toBeNull();
    expect(root![1]).toBe(renderToStaticMarkup(<App />));
  });

  it("names this platform in the header and the page description", () => {
    expect(renderToStaticMarkup(<LoadingScreen />)).toContain(`Tidewell for ${PLATFORM_NAME}</p>`);
    expect(indexHtml).toContain(`<meta name="description" content="Tidewell for ${PLATFORM_NAME}" />`);
  });

  it("is what the application renders first, and says that start-up waits for the account first", () => {
    const screenFirst = renderToStaticMarkup(<LoadingScreen title={STARTUP_TITLE} subtitle={ACCOUNT_CHECK_SUBTITLE} />);
    const first = renderToStaticMarkup(<App />);
    expect(first).toContain(screenFirst);
    expect(first.replace(screenFirst, "")).toBe('<div class="flex h-screen flex-col"><div class="min-h-0 flex-1 overflow-auto"></div></div>');
    // The first paint, before any script ran, names what start-up waits for.
    expect(indexHtml).toContain("<h2 class=\"text-xl font-semibold\">Preparing Mossling...</h2>");
    expect(indexHtml).toContain("<p class=\"text-sm text-ink-secondary\">Checking your Mossling account...</p>");
    render(<App />);
    expect(screen.getByRole("heading", { name: "Mossling" })).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Preparing Mossling..." })).toBeTruthy();
    expect(screen.getByText("Checking your Mossling account...")).toBeTruthy();
  });
});
