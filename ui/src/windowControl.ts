import { isPreview } from "./bridge";
import * as windowApi from "./window";

// The window interface, answered asynchronously so a failure of the call or of the
// interface itself ends up in the same rejection. (The page ships as one classic
// script: no module is loaded on demand.)
function windowInterface(): Promise<typeof windowApi> {
  return Promise.resolve(windowApi);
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
