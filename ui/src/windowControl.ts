import { isPreview } from "./bridge";

// Window operations load the window interface on first use. A failure is not shown
// to the user: the window simply stays as it was.
export function minimizeWindow(): void {
  if (isPreview()) return;
  import("./window").then((w) => w.minimize()).catch(() => undefined);
}
