import { afterEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { useWizardState, Wizard } from "../src/Wizard";
import { DEFAULT_ENDPOINT } from "../src/config";
import { removeBridge } from "./fakeBridge";

afterEach(removeBridge);

function harness(initialStep = 0) {
  const state: { current?: ReturnType<typeof useWizardState> } = {};
  function Probe() {
    state.current = useWizardState(initialStep);
    return null;
  }
  render(<Probe />);
  return state as { current: ReturnType<typeof useWizardState> };
}

describe("wizard state", () => {
  it("starts at step 0 with both components chosen and an empty endpoint", () => {
    const s = harness();
    expect(s.current.step).toBe(0);
    expect(s.current.config).toEqual({
      apiKey: "",
      apiEndpoint: "",
      installCodex: true,
      installCCSwitch: true,
      installPath: "",
    });
  });

  it("clamps navigation and applies quick successive calls to the latest state", () => {
    const s = harness();
    act(() => s.current.prevStep());
    expect(s.current.step).toBe(0);
    act(() => {
      s.current.nextStep();
      s.current.nextStep();
    });
    expect(s.current.step).toBe(2);
    act(() => {
      for (let i = 0; i < 5; i++) s.current.nextStep();
    });
    expect(s.current.step).toBe(5);
    act(() => {
      s.current.prevStep();
      s.current.prevStep();
    });
    expect(s.current.step).toBe(3);
  });

  it("merges successive configuration updates", () => {
    const s = harness();
    act(() => {
      s.current.updateConfig({ apiKey: "k" });
      s.current.updateConfig({ installCodex: false });
    });
    expect(s.current.config).toMatchObject({ apiKey: "k", installCodex: false, installCCSwitch: true });
  });
});

describe("wizard in preview mode", () => {
  it("walks forward, and going back loses an unsaved endpoint edit but keeps the key", async () => {
    render(<Wizard />);
    const current = () => document.querySelector('[aria-current="step"] .step-title')!.textContent;

    fireEvent.input(screen.getByLabelText("API Key"), { target: { value: " sk-abc " } });
    fireEvent.keyDown(screen.getByLabelText("API Key"), { key: "Enter" });
    await waitFor(() => expect(current()).toBe("许可协议"));

    fireEvent.click(screen.getByRole("button", { name: /上一步/ }));
    expect((screen.getByLabelText("API Key") as HTMLInputElement).value).toBe("sk-abc");
    fireEvent.click(screen.getByRole("button", { name: /验证并开始安装/ }));
    await waitFor(() => expect(current()).toBe("许可协议"));

    fireEvent.click(screen.getByLabelText("我已阅读并同意上述许可协议"));
    fireEvent.click(screen.getByRole("button", { name: /下一步/ }));
    fireEvent.click(screen.getByRole("button", { name: /下一步/ }));
    expect(current()).toBe("代理配置");

    const endpoint = () => screen.getByLabelText("API 端点地址") as HTMLInputElement;
    expect(endpoint().value).toBe(DEFAULT_ENDPOINT);
    fireEvent.input(endpoint(), { target: { value: "https://edited.example/v1" } });
    fireEvent.click(screen.getByRole("button", { name: /上一步/ }));
    fireEvent.click(screen.getByRole("button", { name: /下一步/ }));
    expect(endpoint().value).toBe(DEFAULT_ENDPOINT);
  });
});
