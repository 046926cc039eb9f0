import { afterEach, describe, expect, it } from "vitest";
import { Channel } from "../src/channel";
import { installBridge, removeBridge } from "./fakeBridge";

afterEach(removeBridge);

describe("progress channel", () => {
  it("serialises as its channel form and passes messages in the order sent", () => {
    const fake = installBridge({});
    const seen: unknown[] = [];
    const channel = new Channel((m) => seen.push(m));
    const wire = JSON.parse(JSON.stringify({ onProgress: channel })).onProgress;
    expect(wire).toBe("__CHANNEL__:" + channel.id);

    fake.deliver(wire, { index: 0, message: "a" });
    fake.deliver(wire, { index: 3, message: "d" });
    fake.deliver(wire, { index: 2, message: "c" });
    expect(seen).toEqual(["a"]);
    fake.deliver(wire, { index: 1, message: "b" });
    expect(seen).toEqual(["a", "b", "c", "d"]);
    // A repeated index is not passed on twice.
    fake.deliver(wire, { index: 2, message: "c again" });
    expect(seen).toEqual(["a", "b", "c", "d"]);
  });

  it("unregisters after the end marker only once every message was passed on", () => {
    const fake = installBridge({});
    const seen: unknown[] = [];
    const channel = new Channel((m) => seen.push(m));
    const wire = channel.toJSON();

    fake.deliver(wire, { index: 0, message: 0 });
    fake.deliver(wire, { end: 2 });
    expect(fake.unregisterCallback).not.toHaveBeenCalled();
    fake.deliver(wire, { index: 1, message: 1 });
    expect(seen).toEqual([0, 1]);
    expect(fake.unregisterCallback).toHaveBeenCalledWith(channel.id);

    // A channel whose messages all arrived is released at the end marker itself.
    const other = new Channel(() => undefined);
    fake.deliver(other.toJSON(), { end: 0 });
    expect(fake.unregisterCallback).toHaveBeenCalledWith(other.id);
  });

  it("keeps order when the handler throws", () => {
    const fake = installBridge({});
    const seen: number[] = [];
    const channel = new Channel<number>((m) => {
      seen.push(m);
      if (m === 0) throw new Error("handler failed");
    });
    const err = console.error;
    console.error = () => undefined;
    try {
      fake.deliver(channel.toJSON(), { index: 1, message: 1 });
      fake.deliver(channel.toJSON(), { index: 0, message: 0 });
    } finally {
      console.error = err;
    }
    expect(seen).toEqual([0, 1]);
  });
});
