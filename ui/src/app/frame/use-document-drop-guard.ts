import { useEffect } from "react";

/**
 * A file dropped anywhere but the chat's drop zone must not replace the page:
 * the web view would otherwise navigate to the file.
 */
export function useDocumentDropGuard(): void {
  useEffect(() => {
    const cancel = (event: DragEvent) => event.preventDefault();
    document.addEventListener("dragover", cancel);
    document.addEventListener("drop", cancel);
    return () => {
      document.removeEventListener("dragover", cancel);
      document.removeEventListener("drop", cancel);
    };
  }, []);
}
