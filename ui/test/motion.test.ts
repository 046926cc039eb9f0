import { describe, expect, it } from "vitest";
import { alignSpinners } from "../src/motion";

describe("alignSpinners", () => {
  it("puts every spinner, and only spinners, on the timeline's origin", () => {
    const animations = [
      { animationName: "spin", startTime: 1234.5 },
      { animationName: "spin", startTime: 0 },
      { animationName: "pulse", startTime: 777 },
      { startTime: 42 }, // a script animation without a CSS name
    ];
    alignSpinners({ getAnimations: () => animations as unknown as Animation[] });
    expect(animations.map((a) => a.startTime)).toEqual([0, 0, 777, 42]);
  });

  it("does nothing where the engine has no getAnimations", () => {
    expect(() => alignSpinners({} as Pick<Document, "getAnimations">)).not.toThrow();
  });
});
