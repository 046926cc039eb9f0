import { isPreview } from "./bridge";

// The window interface is loaded on first use (a separate script module).
function windowInterface() {
  return import("./window");
}

/** Minimises the window; a failure is not shown, the window stays as it was. */
export function minimizeWindow(): void {
  if (isPreview()) return;
  windowInterface()
    .then((w) => w.minimize())
    .catch(() => undefined);
}

/** Closes the window (and with it the application). */
export function closeWindow(): Promise<unknown> {
  return windowInterface().then((w) => w.close());
}
