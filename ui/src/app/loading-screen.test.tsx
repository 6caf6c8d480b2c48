import { readFileSync } from "node:fs";
import path from "node:path";
import { render, screen } from "@testing-library/react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import App from "./App";
import { PLATFORM_NAME } from "@/lib/platform";
import { LoadingScreen } from "./loading-screen";

const indexHtml = readFileSync(path.resolve(__dirname, "../../index.html"), "utf8");

describe("loading screen", () => {
  it("is the same markup as the static one in index.html", () => {
    const root = /<div id="root">([\s\S]*)<\/div>\s*<script/.exec(indexHtml);
    expect(root).not.toBeNull();
    expect(root![1]).toBe(renderToStaticMarkup(<LoadingScreen />));
  });

  it("names this platform in the header and the page description", () => {
    expect(renderToStaticMarkup(<LoadingScreen />)).toContain(`Tidewell for ${PLATFORM_NAME}</p>`);
    expect(indexHtml).toContain(`<meta name="description" content="Tidewell for ${PLATFORM_NAME}" />`);
  });

  it("is what the application renders first, and start-up then says what it checks", () => {
    expect(renderToStaticMarkup(<App />)).toBe(renderToStaticMarkup(<LoadingScreen />));
    render(<App />);
    expect(screen.getByRole("heading", { name: "Mossling" })).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Preparing Mossling..." })).toBeTruthy();
    expect(screen.getByText("Checking Tidewell gateway status.")).toBeTruthy();
  });
});
