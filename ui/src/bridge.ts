// The shell places its bridge object on the page before any page script runs.
// Without it the page runs in preview mode and the screens simulate every answer.

export type ChannelPayload = { index: number; message: unknown } | { end: number };

export interface TessaryBridge {
  label: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(fn: (payload: ChannelPayload) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __TESSARY__?: TessaryBridge;
  }
}

export function getBridge(): TessaryBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__TESSARY__;
}

/** True when the page runs without the shell (an ordinary browser). */
export function isPreview(): boolean {
  return getBridge() === undefined;
}

/** Calls a backend command (or a shell operation) through the bridge. */
export function call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = getBridge();
  if (!bridge) return Promise.reject(new Error("bridge unavailable"));
  return bridge.invoke(cmd, args) as Promise<T>;
}
