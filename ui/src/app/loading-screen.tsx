// The first thing the window shows. index.html carries the same markup inside
// the root element, so it is on screen before any script has run; a test keeps
// the two identical.

import { Badge } from "@/components/ui/badge";
import { PLATFORM_NAME } from "@/lib/platform";

export const DEFAULT_LOADING_TITLE = "Preparing Tidewell";
export const DEFAULT_LOADING_SUBTITLE = "Checking Tidewell gateway status.";

/** The setup frame's header: the title, the version once known and a badge for development builds. */
export function FrameHeader({
  title = "Mossling",
  version = null,
  dev = false,
}: {
  title?: string;
  version?: string | null;
  dev?: boolean;
}) {
  return (
    <header className="sticky top-0 z-10 bg-white pt-8 pb-4">
      <div className="flex items-baseline gap-3">
        <h1 className="text-[38px] leading-tight font-bold">{title}</h1>
        {version ? <span className="text-sm text-ink-tertiary">v{version}</span> : null}
        {dev ? <Badge className="self-center">Dev</Badge> : null}
      </div>
      <p className="text-sm text-ink-secondary">{`Tidewell for ${PLATFORM_NAME}`}</p>
    </header>
  );
}

export function LoadingBody({ title, subtitle }: { title?: string | null; subtitle?: string | null }) {
  return (
    <main className="flex flex-1 flex-col items-center justify-center gap-4 pb-24 text-center">
      <div className="h-10 w-10 animate-spin rounded-full border-4 border-line border-t-accent" aria-hidden="true"></div>
      <h2 className="text-xl font-semibold">{title || DEFAULT_LOADING_TITLE}</h2>
      <p className="text-sm text-ink-secondary">{subtitle || DEFAULT_LOADING_SUBTITLE}</p>
    </main>
  );
}

export function LoadingScreen({ title, subtitle }: { title?: string | null; subtitle?: string | null }) {
  return (
    <div className="mx-auto flex min-h-full w-[min(960px,92vw)] flex-col">
      <FrameHeader />
      <LoadingBody title={title} subtitle={subtitle} />
    </div>
  );
}
