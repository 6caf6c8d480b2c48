// The frame every memory settings card shares: a title with an icon, an
// optional subtitle, rows of label, hint and control, and an optional footer.

import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";
import { cn } from "@/lib/utils";

export interface SettingsCardProps {
  icon: LucideIcon;
  title: string;
  subtitle?: ReactNode;
  badge?: ReactNode;
  footer?: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function SettingsCard({ icon: Icon, title, subtitle, badge, footer, children, className }: SettingsCardProps) {
  return (
    <section aria-label={title} className={cn("rounded-xl border border-line bg-white", className)}>
      <header className="flex flex-col gap-1 px-4 pt-4 pb-3">
        <div className="flex items-center gap-2">
          <Icon className="h-4 w-4 text-ink-secondary" aria-hidden />
          <h3 className="text-sm font-semibold text-ink">{title}</h3>
          {badge}
        </div>
        {subtitle && <p className="text-xs text-ink-secondary">{subtitle}</p>}
      </header>
      {children && <div className="@container flex flex-col gap-4 px-4 pb-4">{children}</div>}
      {footer && <footer className="border-t border-line px-4 py-2.5 text-xs text-ink-secondary">{footer}</footer>}
    </section>
  );
}

export interface SettingRowProps {
  label: string;
  hint?: ReactNode;
  /** The control's id, so the label names it. */
  htmlFor?: string;
  children: ReactNode;
}

/** Label and control side by side in a wide card; in a narrow one the control goes below, so the hint keeps whole lines. */
export function SettingRow({ label, hint, htmlFor, children }: SettingRowProps) {
  return (
    <div className="flex flex-col gap-2 @md:flex-row @md:items-center @md:justify-between @md:gap-4">
      <div className="min-w-0 flex-1">
        <label htmlFor={htmlFor} className="text-sm font-medium text-ink">
          {label}
        </label>
        {hint && <p className="text-xs text-ink-secondary">{hint}</p>}
      </div>
      <div className="w-full @md:w-48 @md:shrink-0">{children}</div>
    </div>
  );
}

/** A coloured dot, a name and a text: the feature lists of the explainers. */
export function Feature({ color, name, children }: { color: string; name: ReactNode; children: ReactNode }) {
  return (
    <li className="flex items-start gap-2 text-xs text-ink-secondary">
      <span aria-hidden className="mt-1 h-2 w-2 shrink-0 rounded-full" style={{ backgroundColor: color }} />
      <span>
        <span className="font-medium text-ink">{name}</span> {children}
      </span>
    </li>
  );
}

export const Code = ({ children }: { children: ReactNode }) => (
  <code className="rounded bg-zinc-100 px-1 py-0.5 font-mono text-[0.85em] text-ink">{children}</code>
);
