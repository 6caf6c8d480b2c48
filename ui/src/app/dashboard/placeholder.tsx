// What a hosted view's place shows until its area mounts the view.

export function ViewPlaceholder({ title }: { title: string }) {
  return (
    <section aria-label={title} className="rounded-xl border border-dashed border-line-strong p-6 text-center">
      <h2 className="text-sm font-semibold text-ink">{title}</h2>
      <p className="mt-1 text-sm text-ink-secondary">This view is not available in this build yet.</p>
    </section>
  );
}
