// Links inside rendered messages: Apple Notes notes, local files and web
// pages, each opened through the backend's own command. A refusal or failure
// reaches the view through the link-error context (the chat shows it in its
// error banner).

import { createContext, useContext, useEffect, useState, type MouseEvent, type ReactNode } from "react";
import { FileText } from "lucide-react";
import { callBackend, errorText, openExternalUrl, openPath, type CommandResult } from "@/lib/backend";
import { textOf } from "@/lib/shape";
import { lastSegment } from "./patterns";
import { isWebUrl } from "./url";

export type LinkErrorHandler = (message: string) => void;

export const LinkErrorContext = createContext<LinkErrorHandler>(() => {});

/** Runs an open command and hands a failure (rejected or a non-zero exit code) to `onError`. */
export async function openWith(open: () => Promise<CommandResult | unknown>, onError: LinkErrorHandler): Promise<void> {
  try {
    const result = (await open()) as Partial<CommandResult> | null;
    if (result && typeof result.exit_code === "number" && result.exit_code !== 0) {
      onError(textOf(result.output).trim() || `Could not open (exit code ${result.exit_code})`);
    }
  } catch (error) {
    onError(errorText(error));
  }
}

export function useOpenPath(): (path: string) => void {
  const onError = useContext(LinkErrorContext);
  return (path) => void openWith(() => openPath<CommandResult>(path), onError);
}

export function FileLink({ path }: { path: string }) {
  const open = useOpenPath();
  return (
    <button
      type="button"
      className="inline-flex max-w-full items-baseline gap-1 text-left text-[var(--md-file-link,var(--color-sky-700))] underline decoration-current/40 underline-offset-2 hover:opacity-80"
      title={`Open ${path}`}
      onClick={() => open(path)}
    >
      <FileText aria-hidden className="size-3.5 shrink-0 self-center" />
      <span className="break-all">{lastSegment(path)}</span>
    </button>
  );
}

const noteTitles = new Map<string, string>();

export function NoteLink({ link }: { link: string }) {
  const onError = useContext(LinkErrorContext);
  const [title, setTitle] = useState<string | null>(() => noteTitles.get(link) ?? null);
  useEffect(() => {
    if (noteTitles.has(link)) return;
    let live = true;
    callBackend<CommandResult>("get_apple_note_title", { noteId: link }).then(
      (result) => {
        const text = result?.exit_code === 0 ? textOf(result.output).trim() : "";
        if (!text) return;
        noteTitles.set(link, text);
        if (live) setTitle(text);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [link]);
  return (
    <button
      type="button"
      className="inline-flex items-center gap-1 text-left text-[var(--md-note-link,var(--color-amber-700))] underline decoration-current/40 underline-offset-2 hover:opacity-80"
      onClick={() => void openWith(() => callBackend("open_apple_note", { noteId: link }), onError)}
    >
      <img src="/icons/apple-notes.png" alt="" width={16} height={16} className="size-4 shrink-0" />
      <span>{title ?? "Open in Notes"}</span>
    </button>
  );
}

/**
 * Any other link: web pages open in the browser, "#" targets behave as
 * usual, and every other target does nothing, so a click never navigates the
 * page away from the chat. A link without a target (the safe filter empties
 * a script or an unknown scheme) is its text: it would look like a link that
 * does nothing.
 */
export function WebLink({ href, children }: { href?: string; children?: ReactNode }) {
  const onError = useContext(LinkErrorContext);
  const target = href ?? "";
  if (target === "") return <span>{children}</span>;
  const onClick = (event: MouseEvent<HTMLAnchorElement>) => {
    if (target.startsWith("#")) return;
    event.preventDefault();
    if (isWebUrl(target)) void openWith(() => openExternalUrl<CommandResult>(target), onError);
  };
  return (
    <a href={target} onClick={onClick} rel="noreferrer">
      {children}
    </a>
  );
}
