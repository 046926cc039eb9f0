import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { CompletionScreen } from "../src/screens/CompletionScreen";
import { TitleBar } from "../src/components/TitleBar";
import { installBridge, removeBridge, screenProps } from "./fakeBridge";

afterEach(removeBridge);

const titles = () => Array.from(document.querySelectorAll(".summary-title")).map((e) => e.textContent);

describe("completion screen", () => {
  it.each([
    [true, true, ["Codex 桌面端", "CC-switch 配置工具", "Velora 供应商"]],
    [false, true, ["CC-switch 配置工具", "Velora 供应商"]],
    [false, false, ["Velora 供应商"]],
  ])("codex=%s ccswitch=%s lists the chosen rows and the provider", (installCodex, installCCSwitch, rows) => {
    render(<CompletionScreen {...screenProps({ installCodex, installCCSwitch })} />);
    expect(titles()).toEqual(rows);
  });

  it("closes the window through the shell, and only logs a failed close", async () => {
    const fake = installBridge({ "shell:window.close": () => true });
    render(<CompletionScreen {...screenProps()} />);
    fireEvent.click(screen.getByRole("button", { name: /完成并关闭/ }));
    await waitFor(() => expect(fake.invoke).toHaveBeenCalledWith("shell:window.close", { label: "main" }));

    installBridge({ "shell:window.close": () => Promise.reject("no window") });
    const logged = vi.spyOn(console, "error").mockImplementation(() => undefined);
    fireEvent.click(screen.getByRole("button", { name: /完成并关闭/ }));
    await waitFor(() => expect(logged).toHaveBeenCalledWith("关闭窗口失败：no window"));
  });

  it("shows a message box instead of closing in preview mode", () => {
    const alert = vi.fn();
    vi.stubGlobal("alert", alert);
    window.alert = alert;
    try {
      render(<CompletionScreen {...screenProps()} />);
      fireEvent.click(screen.getByRole("button", { name: /完成并关闭/ }));
      expect(alert).toHaveBeenCalledWith("安装完成！（浏览器预览模式）");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe("title bar", () => {
  it("marks the bar and its left group as drag regions, not the buttons", () => {
    render(<TitleBar />);
    const bar = document.querySelector(".titlebar")!;
    expect(bar.getAttribute("data-tessary-drag-region")).toBe("");
    expect(document.querySelector(".titlebar-left")!.getAttribute("data-tessary-drag-region")).toBe("");
    expect(bar.querySelectorAll("button[data-tessary-drag-region]")).toHaveLength(0);
  });

  it("minimises and closes through the shell; a failure is swallowed", async () => {
    const fake = installBridge({
      "shell:window.minimize": () => Promise.reject("failed"),
      "shell:window.close": () => true,
    });
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name: "最小化" }));
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    await waitFor(() => expect(fake.invoke).toHaveBeenCalledTimes(2));
    expect(fake.invoke).toHaveBeenCalledWith("shell:window.minimize", { label: "main" });
    expect(fake.invoke).toHaveBeenCalledWith("shell:window.close", { label: "main" });
  });

  it("does nothing in preview mode", async () => {
    render(<TitleBar />);
    fireEvent.click(screen.getByRole("button", { name: "最小化" }));
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    await new Promise((r) => setTimeout(r, 20));
    // No bridge and no error: the buttons are inert.
    expect(window.__TESSARY__).toBeUndefined();
  });
});
