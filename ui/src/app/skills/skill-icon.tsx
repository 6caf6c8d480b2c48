// A skill's small mark: a drawn one for the skills we ship, else the
// skill's own icon text, else a plain tile.

import type { ReactNode } from "react";

const box = "inline-flex h-[18px] w-[18px] shrink-0 items-center justify-center";

function Mark({ children, label }: { children: ReactNode; label: string }) {
  return (
    <svg viewBox="0 0 18 18" width={18} height={18} role="img" aria-label={label} className="shrink-0">
      {children}
    </svg>
  );
}

const MARKS: Record<string, ReactNode> = {
  linear: (
    <Mark label="Linear">
      <rect width="18" height="18" rx="4" fill="#5E6AD2" />
      <path d="M4 10l4 4M4 7l7 7M5.5 5L13 12.5M8 4l6 6" stroke="#fff" strokeWidth="1.3" strokeLinecap="round" />
    </Mark>
  ),
  google: (
    <Mark label="Google">
      <circle cx="9" cy="9" r="8" fill="#fff" stroke="#e4e4e7" />
      <path d="M13 9.2H9v1.6h2.3A2.6 2.6 0 1 1 10.6 7l1.1-1.1A4.2 4.2 0 1 0 13 9.2z" fill="#4285F4" />
    </Mark>
  ),
  "google-calendar": (
    <Mark label="Google Calendar">
      <rect x="1.5" y="2.5" width="15" height="14" rx="2.5" fill="#fff" stroke="#4285F4" strokeWidth="1.5" />
      <rect x="1.5" y="2.5" width="15" height="4" rx="2" fill="#4285F4" />
      <text x="9" y="14.5" fontSize="7" textAnchor="middle" fill="#4285F4" fontWeight="700">31</text>
    </Mark>
  ),
  contacts: (
    <Mark label="Contacts">
      <rect width="18" height="18" rx="4" fill="#a1a1aa" />
      <circle cx="9" cy="7" r="3" fill="#fff" />
      <path d="M3.5 15a5.5 5.5 0 0 1 11 0z" fill="#fff" />
    </Mark>
  ),
  reminders: (
    <Mark label="Reminders">
      <rect width="18" height="18" rx="4" fill="#fff" stroke="#e4e4e7" />
      <circle cx="5" cy="6" r="1.6" fill="#FF9500" />
      <circle cx="5" cy="12" r="1.6" fill="#007AFF" />
      <path d="M8 6h6M8 12h6" stroke="#71717a" strokeWidth="1.3" strokeLinecap="round" />
    </Mark>
  ),
  checkpoint: (
    <Mark label="Checkpoint">
      <rect width="18" height="18" rx="4" fill="#10b981" />
      <path d="M5 9.5l2.5 2.5L13 6.5" stroke="#fff" strokeWidth="1.8" fill="none" strokeLinecap="round" />
    </Mark>
  ),
  "browser-extension": (
    <Mark label="Browser extension">
      <rect width="18" height="18" rx="4" fill="#0ea5e9" />
      <path d="M6 5h3v1.5a1.5 1.5 0 0 0 3 0V5h1v8H5V5z" fill="#fff" />
    </Mark>
  ),
  "apple-notes": (
    <Mark label="Notes">
      <rect width="18" height="18" rx="4" fill="#fff" stroke="#e4e4e7" />
      <rect x="0.5" y="0.5" width="17" height="5" rx="3.5" fill="#FFCC00" />
      <path d="M4 9h10M4 12h10M4 15h6" stroke="#d4d4d8" strokeWidth="1" />
    </Mark>
  ),
  research: (
    <span className={box} role="img" aria-label="Research">
      🔍
    </span>
  ),
};

export function SkillIcon({ name, fallback }: { name: string; fallback?: string }) {
  const mark = MARKS[name.trim().toLowerCase()];
  if (mark) return <>{mark}</>;
  if (fallback && fallback.trim() !== "") return <span className={`${box} text-sm leading-none`}>{fallback}</span>;
  return <span className={`${box} rounded bg-zinc-200 text-[10px] font-semibold text-zinc-600`}>S</span>;
}
