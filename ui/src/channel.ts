import { getBridge, type ChannelPayload } from "./bridge";

/**
 * A progress channel handed to a backend command. The shell delivers messages with
 * their index, possibly out of order; the handler sees them in the order they were sent.
 */
export class Channel<T = unknown> {
  readonly id: number;
  private nextIndex = 0;
  private readonly held = new Map<number, T>();
  private endCount: number | null = null;
  private closed = false;

  constructor(private readonly onMessage: (message: T) => void) {
    const bridge = getBridge();
    if (!bridge) throw new Error("bridge unavailable");
    this.id = bridge.transformCallback((payload) => this.receive(payload));
  }

  private receive(payload: ChannelPayload): void {
    if (this.closed || payload === null || typeof payload !== "object") return;
    if ("end" in payload) {
      this.endCount = payload.end;
    } else if (payload.index >= this.nextIndex && !this.held.has(payload.index)) {
      this.held.set(payload.index, payload.message as T);
    }
    while (this.held.has(this.nextIndex)) {
      const message = this.held.get(this.nextIndex) as T;
      this.held.delete(this.nextIndex);
      this.nextIndex += 1;
      try {
        this.onMessage(message);
      } catch (err) {
        console.error(err);
      }
    }
    if (this.endCount !== null && this.nextIndex >= this.endCount) {
      this.closed = true;
      this.held.clear();
      getBridge()?.unregisterCallback(this.id);
    }
  }

  toJSON(): string {
    return "__CHANNEL__:" + this.id;
  }
}
