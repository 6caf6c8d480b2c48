// Files dropped on the window become chat attachments.
//
// Inside the window the shell's drop target takes a drop ahead of the web
// view and reports the paths in its "drag-drop" event; the page's own drag
// events there only keep the overlay in step. In a plain browser the page's
// drop is all there is, and it adds the files' names.

import { useCallback, useEffect, useRef, useState, type DragEvent } from "react";
import { isShellPresent, listenBackend } from "@/lib/backend";
import { NEW_CHAT_ID } from "@/lib/session-keys";
import type { AppAction } from "@/state/actions";
import type { AppState } from "@/state/app-state";
import { attachmentFromPath, limitNotice, MAX_ATTACHMENTS } from "../chat";

export const NOTICE_MS = 4_000;
export const FILE_ATTACHED_TO_DRAFT = "File attached — type a message to start a new chat.";

/** Adds what fits of `paths` and says what the user should see. */
export function addDroppedPaths(
  paths: string[],
  getState: () => AppState,
  dispatch: (action: AppAction) => void,
): string | null {
  const room = Math.max(0, MAX_ATTACHMENTS - getState().chatAttachments.length);
  const taken = paths.slice(0, room);
  for (const path of taken) dispatch({ type: "ADD_CHAT_ATTACHMENT", attachment: attachmentFromPath(path) });
  if (taken.length > 0 && getState().activeTab !== "chat") dispatch({ type: "SET_TAB", tab: "chat" });
  if (paths.length > room) return limitNotice();
  if (taken.length > 0 && getState().activeChatId === NEW_CHAT_ID) return FILE_ATTACHED_TO_DRAFT;
  return null;
}

const pathsOf = (payload: unknown): string[] => {
  const paths = (payload as { paths?: unknown } | null)?.paths;
  return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === "string" && p !== "") : [];
};

export function useFileDrop(getState: () => AppState, dispatch: (action: AppAction) => void) {
  const [overlay, setOverlay] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const dragDepth = useRef(0);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const add = useCallback(
    (paths: string[]) => {
      const message = addDroppedPaths(paths, getState, dispatch);
      if (message === null) return;
      clearTimeout(noticeTimer.current);
      setNotice(message);
      noticeTimer.current = setTimeout(() => setNotice(null), NOTICE_MS);
    },
    [getState, dispatch],
  );
  useEffect(() => () => clearTimeout(noticeTimer.current), []);

  useEffect(() => {
    let gone = false;
    const stops: (() => void)[] = [];
    const listen = (event: string, handler: (payload: unknown) => void) =>
      void listenBackend<unknown>(event, (record) => handler(record.payload)).then((stop) =>
        gone ? stop() : stops.push(stop),
      );
    listen("drag-enter", () => setOverlay(true));
    listen("drag-leave", () => setOverlay(false));
    listen("drag-drop", (payload) => {
      dragDepth.current = 0;
      setOverlay(false);
      add(pathsOf(payload));
    });
    return () => {
      gone = true;
      stops.forEach((stop) => stop());
    };
  }, [add]);

  const carriesFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");
  const handlers = {
    onDragEnter: (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      dragDepth.current += 1;
      setOverlay(true);
    },
    onDragLeave: (event: DragEvent) => {
      if (!carriesFiles(event)) return;
      dragDepth.current = Math.max(0, dragDepth.current - 1);
      if (dragDepth.current === 0) setOverlay(false);
    },
    onDragOver: (event: DragEvent) => {
      if (carriesFiles(event)) event.preventDefault();
    },
    onDrop: (event: DragEvent) => {
      event.preventDefault();
      dragDepth.current = 0;
      setOverlay(false);
      if (isShellPresent()) return;
      const names = Array.from(event.dataTransfer?.files ?? []).map((file) => file.name);
      if (names.length > 0) add(names);
    },
  };

  return { overlay, notice, handlers };
}
