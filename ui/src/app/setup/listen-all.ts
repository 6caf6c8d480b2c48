import { listenBackend, type Unlisten } from "@/lib/backend";

/** Subscribes to backend events until the returned function runs, even if that is before the subscriptions resolved. */
export function listenAll(handlers: Record<string, (payload: unknown) => void>): () => void {
  let gone = false;
  const stops: Unlisten[] = [];
  for (const [event, handler] of Object.entries(handlers)) {
    void listenBackend<unknown>(event, (e) => handler(e.payload)).then((stop) => {
      if (gone) stop();
      else stops.push(stop);
    });
  }
  return () => {
    gone = true;
    for (const stop of stops.splice(0)) stop();
  };
}
