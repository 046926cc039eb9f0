// The page's window interface. Loaded on first use with a dynamic import, so it is
// a separate script module of the build.
import { call, getBridge } from "./bridge";

function label(): string {
  return getBridge()?.label || "main";
}

export function minimize(): Promise<unknown> {
  return call("shell:window.minimize", { label: label() });
}

export function close(): Promise<unknown> {
  return call("shell:window.close", { label: label() });
}
