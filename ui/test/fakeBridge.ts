import { vi } from "vitest";
import type { ChannelPayload, TessaryBridge } from "../src/bridge";
import type { ScreenProps, WizardConfig } from "../src/config";
import { initialConfig } from "../src/config";
import type { RunOutcome } from "../src/outcome";

type Handler = (args: Record<string, unknown>) => unknown;

/**
 * Installs a stand-in for the shell's bridge object. Arguments go through JSON as they
 * do on the wire, so a progress channel arrives as its "__CHANNEL__:<id>" form.
 */
export function installBridge(handlers: Record<string, Handler>) {
  const callbacks = new Map<number, (payload: ChannelPayload) => void>();
  let nextId = 1;
  const invoke = vi.fn((cmd: string, args: Record<string, unknown>) => {
    const handler = handlers[cmd];
    if (!handler) return Promise.reject(`Command ${cmd} not found`);
    try {
      return Promise.resolve(handler(JSON.parse(JSON.stringify(args))));
    } catch (err) {
      return Promise.reject(err);
    }
  });
  const unregisterCallback = vi.fn((id: number) => void callbacks.delete(id));
  const bridge: TessaryBridge = {
    label: "main",
    invoke,
    transformCallback(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback,
  };
  window.__TESSARY__ = bridge;
  return {
    invoke,
    unregisterCallback,
    callbacks,
    /** Delivers a payload to the callback named by a "__CHANNEL__:<id>" value. */
    deliver(channel: unknown, payload: ChannelPayload) {
      const id = Number(String(channel).replace("__CHANNEL__:", ""));
      const fn = callbacks.get(id);
      if (!fn) throw new Error(`no callback ${id}`);
      fn(payload);
    },
  };
}

export function removeBridge() {
  delete window.__TESSARY__;
}

/** Screen props with spies; `config` overrides the initial configuration. */
export function screenProps(config: Partial<WizardConfig> = {}) {
  const props = {
    config: { ...initialConfig(), ...config },
    updateConfig: vi.fn<(partial: Partial<WizardConfig>) => void>(),
    nextStep: vi.fn<() => void>(),
    prevStep: vi.fn<() => void>(),
    setOutcome: vi.fn<(outcome: RunOutcome | null) => void>(),
  };
  return props satisfies ScreenProps;
}

/** A promise whose settlement the test decides. */
export function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
