// The channel badge's icons: a simple mark of our own for each of the five
// channels with a brand colour, drawn in that colour, and a plain speech
// bubble for every other channel.

import type { ReactNode } from "react";
import { MessageCircle } from "lucide-react";

const SIZE = 14;

interface Mark {
  colour: string;
  shapes: ReactNode;
}

// Drawn on a 24 by 24 grid.
const MARKS: Record<string, Mark> = {
  // A round speech bubble with a handset.
  whatsapp: {
    colour: "#25D366",
    shapes: (
      <>
        <path d="M12 2a10 10 0 0 0-8.6 15.1L2 22l5-1.3A10 10 0 1 0 12 2z" fill="currentColor" />
        <path
          d="M8.6 7.2c.3-.3.8-.3 1 .1l1 1.8c.2.3.1.7-.1 1l-.6.6a6 6 0 0 0 3.4 3.4l.6-.6c.3-.3.7-.3 1-.1l1.8 1c.4.2.4.7.1 1l-.9.9c-.6.6-1.6.7-2.4.3a10 10 0 0 1-5-5c-.4-.8-.3-1.8.3-2.4z"
          fill="#fff"
        />
      </>
    ),
  },
  // A paper plane in a circle.
  telegram: {
    colour: "#2AABEE",
    shapes: (
      <>
        <circle cx="12" cy="12" r="10" fill="currentColor" />
        <path d="M6 11.6l10.4-4.3c.5-.2.9.1.8.7l-1.8 8.4c-.1.6-.6.7-1 .4l-2.8-2-1.4 1.3-.2-2.7 5-4.6-6.2 3.9-2.6-.8c-.5-.2-.5-.5-.2-.7z" fill="#fff" />
      </>
    ),
  },
  // A rounded face with two eyes.
  discord: {
    colour: "#5865F2",
    shapes: (
      <>
        <path d="M5.5 5.5C7.4 4.6 9 4.2 10 4l.5 1h3l.5-1c1 .2 2.6.6 4.5 1.5C21 9 21.6 13 21.5 17c-1.6 1.3-3.5 2.2-5 2.5l-1-1.7 1.7-.9-.3-.4c-3 1.4-6.8 1.4-9.8 0l-.3.4 1.7.9-1 1.7c-1.5-.3-3.4-1.2-5-2.5C2.4 13 3 9 5.5 5.5z" fill="currentColor" />
        <circle cx="9" cy="12.5" r="1.6" fill="#fff" />
        <circle cx="15" cy="12.5" r="1.6" fill="#fff" />
      </>
    ),
  },
  // Four rounded bars turning around a centre.
  slack: {
    colour: "#4A154B",
    shapes: (
      <g fill="currentColor">
        <rect x="3" y="8.5" width="11" height="3.5" rx="1.75" />
        <rect x="10" y="12" width="11" height="3.5" rx="1.75" />
        <rect x="8.5" y="3" width="3.5" height="11" rx="1.75" />
        <rect x="12" y="10" width="3.5" height="11" rx="1.75" />
      </g>
    ),
  },
  // A speech bubble ring around a filled bubble.
  signal: {
    colour: "#3A76F0",
    shapes: (
      <>
        <path d="M12 1.5a10.5 10.5 0 0 0-9.2 15.5L1.5 22.5l5.5-1.3A10.5 10.5 0 1 0 12 1.5z" fill="none" stroke="currentColor" strokeWidth="1.8" strokeDasharray="3 1.6" />
        <path d="M12 5a7 7 0 0 0-6 10.6L5.2 19l3.4-.8A7 7 0 1 0 12 5z" fill="currentColor" />
      </>
    ),
  },
};

export function ChannelIcon({ channel }: { channel: string }) {
  const mark = Object.hasOwn(MARKS, channel) ? MARKS[channel] : undefined;
  if (!mark) return <MessageCircle aria-hidden width={SIZE} height={SIZE} className="shrink-0" />;
  return (
    <svg
      aria-hidden
      data-channel-icon={channel}
      width={SIZE}
      height={SIZE}
      viewBox="0 0 24 24"
      className="shrink-0"
      style={{ color: mark.colour }}
    >
      {mark.shapes}
    </svg>
  );
}
