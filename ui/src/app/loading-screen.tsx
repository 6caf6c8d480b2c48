// The first thing the window shows. index.html carries the same markup inside
// the root element, so it is on screen before any script has run; a test keeps
// the two identical.
export const DEFAULT_LOADING_TITLE = "Preparing Tidewell";
export const DEFAULT_LOADING_SUBTITLE = "Checking Tidewell gateway status.";

export function LoadingScreen({ title, subtitle }: { title?: string | null; subtitle?: string | null }) {
  return (
    <div className="mx-auto flex min-h-screen w-[min(960px,92vw)] flex-col">
      <header className="sticky top-0 z-10 bg-white pt-8 pb-4">
        <h1 className="text-[38px] leading-tight font-bold">Mossling</h1>
        <p className="text-sm text-ink-secondary">Tidewell for macOS</p>
      </header>
      <main className="flex flex-1 flex-col items-center justify-center gap-4 pb-24 text-center">
        <div className="h-10 w-10 animate-spin rounded-full border-4 border-line border-t-accent" aria-hidden="true"></div>
        <h2 className="text-xl font-semibold">{title || DEFAULT_LOADING_TITLE}</h2>
        <p className="text-sm text-ink-secondary">{subtitle || DEFAULT_LOADING_SUBTITLE}</p>
      </main>
    </div>
  );
}
