// The shell's injected bridge script (src/shell/bridge.js), run in a fresh DOM window per
// test: the drag-region decision, the press rules and the call / channel transport.
import { describe, expect, it, vi } from "vitest";
import { Window as HappyWindow } from "happy-dom";
import bridgeSource from "../../../src/shell/bridge.js?raw";

type Posted = { cmd: string; args: unknown; token: string };
type DomWindow = Window & typeof globalThis;

// Injects the bridge as the shell does and returns the window and what the page posted.
function boot(platform = "linux", answer: (call: Posted) => string = () => "1null") {
  const win = new HappyWindow({ url: "app://main/index.html" }) as unknown as DomWindow;
  const posted: Posted[] = [];
  const postMessage = vi.fn((text: string) => {
    const call = JSON.parse(text) as Posted;
    posted.push(call);
    return Promise.resolve(answer(call));
  });
  (win as unknown as { webkit: unknown }).webkit = { messageHandlers: { tessary: { postMessage } } };
  const inject = new Function("window", "return (" + bridgeSource + ");")(win) as (config: object) => void;
  inject({ label: "main", token: "tok", platform, nativeReplies: true, bench: false });
  const bridge = win.__TESSARY__!;
  return { win, doc: win.document, posted, bridge };
}

const FIXTURE = `
  <header id="bar" data-tessary-drag-region>
    <span id="title">Tessary</span>
    <button id="close"><svg id="icon"></svg></button>
    <button id="marked-button" data-tessary-drag-region></button>
    <div id="yes" data-tessary-drag-region="true"><i id="yes-child"></i></div>
  </header>
  <section id="deep" data-tessary-drag-region="deep">
    <div><span id="deep-text">text</span></div>
    <a id="link" href="#">link</a>
    <div id="role-button" role="button"><span id="role-child"></span></div>
    <div id="role-none" role="presentation"></div>
    <div id="focusable" tabindex="0"></div>
    <div id="not-focusable" tabindex="-1"></div>
    <div id="editable" contenteditable=""></div>
    <div id="not-editable" contenteditable="false"></div>
    <input id="input" /><label id="label">l</label><textarea id="textarea"></textarea>
    <select id="select"></select><details><summary id="summary">s</summary></details>
    <div id="blocked" data-tessary-drag-region="false"><span id="blocked-child"></span></div>
  </section>
  <main id="outside"><p id="outside-text">body</p></main>`;

function press(win: DomWindow, el: Element, init: { detail?: number; button?: number; x?: number; y?: number } = {}) {
  const event = new win.MouseEvent("mousedown", {
    bubbles: true,
    cancelable: true,
    button: init.button ?? 0,
    detail: init.detail ?? 1,
    clientX: init.x ?? 10,
    clientY: init.y ?? 10,
  });
  el.dispatchEvent(event);
  return event;
}

describe("drag region", () => {
  it.each([
    ["bar", true, "marked element itself"],
    ["title", false, "child of a marker with an empty value"],
    ["close", false, "button"],
    ["icon", false, "icon inside a button"],
    ["marked-button", true, "clickable element carrying the marker"],
    ["yes", true, 'marker "true" itself'],
    ["yes-child", false, 'child of a marker "true"'],
    ["deep-text", true, "anywhere inside deep"],
    ["link", false, "link inside deep"],
    ["role-button", false, "role=button"],
    ["role-child", false, "inside role=button"],
    ["role-none", true, "other roles pass"],
    ["focusable", false, "tabindex 0"],
    ["not-focusable", true, "tabindex -1 passes"],
    ["editable", false, "contenteditable"],
    ["not-editable", true, 'contenteditable="false" passes'],
    ["input", false, "input"],
    ["label", false, "label"],
    ["textarea", false, "textarea"],
    ["select", false, "select"],
    ["summary", false, "summary"],
    ["blocked-child", false, 'inside "false"'],
    ["outside-text", false, "no marker up to the top"],
  ])("press on #%s drags: %s (%s)", (id, drags) => {
    const { win, doc, posted } = boot();
    doc.body.innerHTML = FIXTURE;
    const event = press(win, doc.getElementById(id)!);
    expect(posted.map((p) => p.cmd)).toEqual(drags ? ["shell:window.start_dragging"] : []);
    expect(event.defaultPrevented).toBe(drags);
  });

  it("a drag press reaches no other listener; other presses do", () => {
    const { win, doc } = boot();
    doc.body.innerHTML = FIXTURE;
    const seen: string[] = [];
    doc.addEventListener("mousedown", (e) => seen.push((e.target as Element).id));
    press(win, doc.getElementById("bar")!);
    press(win, doc.getElementById("close")!);
    expect(seen).toEqual(["close"]);
  });

  it("counts only the primary button and first or second clicks", () => {
    const { win, doc, posted } = boot();
    doc.body.innerHTML = FIXTURE;
    const bar = doc.getElementById("bar")!;
    press(win, bar, { button: 2 });
    press(win, bar, { button: 1 });
    press(win, bar, { detail: 3 });
    press(win, bar, { detail: 0 });
    expect(posted).toEqual([]);
  });

  it("a double click asks to toggle maximise at the second press off macOS", () => {
    const { win, doc, posted } = boot("linux");
    doc.body.innerHTML = FIXTURE;
    const second = press(win, doc.getElementById("bar")!, { detail: 2 });
    expect(posted.map((p) => p.cmd)).toEqual(["shell:window.toggle_maximize"]);
    expect(second.defaultPrevented).toBe(false);
  });

  it("on macOS a double click toggles at release, only if the pointer stayed in the region", () => {
    const { win, doc, posted } = boot("macos");
    doc.body.innerHTML = FIXTURE;
    const bar = doc.getElementById("bar")!;
    const release = (el: Element, x: number) =>
      el.dispatchEvent(new win.MouseEvent("mouseup", { bubbles: true, button: 0, clientX: x, clientY: 10 }));
    const move = (x: number) =>
      bar.dispatchEvent(new win.MouseEvent("mousemove", { bubbles: true, clientX: x, clientY: 10 }));

    press(win, bar, { detail: 2 });
    expect(posted).toEqual([]);
    release(bar, 10);
    expect(posted.map((p) => p.cmd)).toEqual(["shell:window.toggle_maximize"]);

    press(win, bar, { detail: 2 });
    move(30);
    move(10);
    release(bar, 10); // moved in between
    press(win, bar, { detail: 2 });
    release(doc.getElementById("title")!, 10); // released outside the region
    expect(posted).toHaveLength(1);
  });
});

describe("bridge transport", () => {
  it("invoke posts the call with the shell's token and settles with the answer", async () => {
    const { bridge, posted } = boot("linux", (call) =>
      call.cmd === "get_system_info" ? '1{"os":"linux","arch":"x86_64","diskFreeGb":1.0}' : '0"Command nope not found"',
    );
    await expect(bridge.invoke("get_system_info", {})).resolves.toEqual({ os: "linux", arch: "x86_64", diskFreeGb: 1 });
    await expect(bridge.invoke("nope", {})).rejects.toBe("Command nope not found");
    expect(posted[0]).toEqual({ cmd: "get_system_info", args: {}, token: "tok" });
  });

  it("arguments that cannot be written as JSON reject instead of hanging", async () => {
    const { bridge, posted } = boot();
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(bridge.invoke("run_installation", cyclic)).rejects.toEqual(expect.any(String));
    expect(posted).toEqual([]);
  });

  it("delivers channel batches to registered callbacks only, in order", () => {
    const { win, bridge } = boot();
    const logged = vi.spyOn(console, "error").mockImplementation(() => {});
    const got: unknown[] = [];
    const id = bridge.transformCallback((p) => got.push(p));
    const gone = bridge.transformCallback(() => got.push("unregistered callback called"));
    bridge.unregisterCallback(gone);
    const deliver = (win as unknown as { __TESSARY__: { _deliver(batch: unknown[]): void } }).__TESSARY__._deliver;
    deliver([
      [id, 0, '{"taskId":"codex","status":"running","progress":0,"log":null}'],
      [gone, 0, "{}"],
      [id, 1, "not json"],
      [id, 2, '{"log":"\\u2028"}'],
      [id, 3],
    ]);
    expect(got).toEqual([
      { index: 0, message: { taskId: "codex", status: "running", progress: 0, log: null } },
      { index: 2, message: { log: "\u2028" } },
      { end: 3 },
    ]);
    expect(logged).toHaveBeenCalledTimes(1); // the broken message, reported and passed over
  });
});

describe("polyfills for older engines", () => {
  // Injects the bridge into a window whose engine lacks queueMicrotask (Safari before
  // 12.1), with or without the shell's message handler.
  function bootWithoutMicrotasks(withHandler: boolean) {
    const win = new HappyWindow({ url: "app://main/index.html" }) as unknown as DomWindow;
    Object.defineProperty(win, "queueMicrotask", { value: undefined, writable: true, configurable: true });
    if (withHandler) {
      (win as unknown as { webkit: unknown }).webkit = { messageHandlers: { tessary: { postMessage: vi.fn() } } };
    }
    const inject = new Function("window", "return (" + bridgeSource + ");")(win) as (config: object) => void;
    inject({ label: "main", token: "tok", platform: "macos", nativeReplies: false, bench: false });
    return win;
  }

  it("queueMicrotask runs callbacks in order after the current task and before timers", async () => {
    const win = bootWithoutMicrotasks(true);
    const order: string[] = [];
    setTimeout(() => order.push("timer"), 0);
    const done = new Promise((resolve) => setTimeout(resolve, 0));
    win.queueMicrotask(() => order.push("first"));
    win.queueMicrotask(() => order.push("second"));
    order.push("now");
    await done;
    expect(order).toEqual(["now", "first", "second", "timer"]);
    expect(() => win.queueMicrotask(42 as unknown as VoidFunction)).toThrow(TypeError);
  });

  it("an exception in a callback is reported later and does not stop the next callback", async () => {
    const win = bootWithoutMicrotasks(true);
    const reported: Array<() => void> = [];
    win.setTimeout = ((fn: () => void) => reported.push(fn)) as unknown as typeof win.setTimeout;
    const ran: string[] = [];
    win.queueMicrotask(() => {
      throw new Error("boom");
    });
    win.queueMicrotask(() => ran.push("next"));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(ran).toEqual(["next"]);
    expect(reported).toHaveLength(1);
    expect(reported[0]).toThrow("boom");
  });

  it("is in place even without the message handler, and a native queueMicrotask is kept", () => {
    expect(typeof bootWithoutMicrotasks(false).queueMicrotask).toBe("function");
    const win = new HappyWindow({ url: "app://main/index.html" }) as unknown as DomWindow;
    const native = win.queueMicrotask;
    new Function("window", "return (" + bridgeSource + ");")(win)({ label: "main", token: "t", platform: "linux" });
    expect(win.queueMicrotask).toBe(native);
  });
});
