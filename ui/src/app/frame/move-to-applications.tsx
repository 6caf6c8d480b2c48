// Shown instead of everything else when the application does not run from an
// installed location.

export function MoveToApplications() {
  return (
    <main className="flex min-h-screen flex-col items-center justify-center gap-4 px-8 text-center">
      <span className="emoji-font text-5xl" aria-hidden="true">
        {"\u{1F4C1}"}
      </span>
      <h1 className="text-2xl font-bold">Move to Applications</h1>
      <p className="max-w-md text-sm text-ink-secondary">
        Mossling needs to run from your Applications folder. Please move <strong>Mossling.app</strong> to{" "}
        <code className="font-mono">/Applications</code> (or <code className="font-mono">~/Applications</code>) and
        relaunch it.
      </p>
    </main>
  );
}
