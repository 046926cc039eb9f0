// The page's window interface (minimise and close through the shell).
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
