import { afterEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { AgreementScreen } from "../src/screens/AgreementScreen";
import { ComponentsScreen } from "../src/screens/ComponentsScreen";
import { EndpointScreen } from "../src/screens/EndpointScreen";
import { deferred, installBridge, removeBridge, screenProps } from "./fakeBridge";

afterEach(removeBridge);

const button = (name: RegExp | string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const flush = () => new Promise((r) => setTimeout(r, 0));

describe("agreement screen", () => {
  it("enables the forward button only while the box (or its label) is ticked", () => {
    const props = screenProps();
    render(<AgreementScreen {...props} />);
    expect(button(/下一步/).disabled).toBe(true);
    fireEvent.click(screen.getByText("我已阅读并同意上述许可协议"));
    expect((document.getElementById("agree") as HTMLInputElement).checked).toBe(true);
    fireEvent.click(button(/下一步/));
    expect(props.nextStep).toHaveBeenCalledTimes(1);
    fireEvent.click(button(/上一步/));
    expect(props.prevStep).toHaveBeenCalledTimes(1);
  });
});

describe("components screen", () => {
  it("keeps the Windows form on a Windows answer", async () => {
    const fake = installBridge({ get_system_info: () => ({ os: "windows", arch: "x86_64", diskFreeGb: 10.0 }) });
    const props = screenProps();
    render(<ComponentsScreen {...props} />);
    await waitFor(() => expect(fake.invoke).toHaveBeenCalledWith("get_system_info", {}));
    await flush();
    expect(screen.getByText("Codex 桌面端")).toBeTruthy();
    expect(screen.getByText("约 200 MB")).toBeTruthy();
    expect(props.updateConfig).not.toHaveBeenCalled();
  });

  it("drops the Codex card and choice on macOS", async () => {
    installBridge({ get_system_info: () => ({ os: "macos", arch: "x86_64", diskFreeGb: 10.0 }) });
    const props = screenProps();
    render(<ComponentsScreen {...props} />);
    await waitFor(() => expect(screen.queryByText("Codex 桌面端")).toBeNull());
    expect(props.updateConfig).toHaveBeenCalledWith({ installCodex: false });
    expect(screen.getByText("当前系统将安装 CC-switch 并自动配置 Velora（Codex 仅 Windows 可用）")).toBeTruthy();
  });

  it("shows 50 MB on macOS once Codex is off, and disables forward when CC-switch is unticked", async () => {
    installBridge({ get_system_info: () => ({ os: "macos", arch: "x86_64", diskFreeGb: 1.5 }) });
    const props = screenProps({ installCodex: false });
    const view = render(<ComponentsScreen {...props} />);
    await waitFor(() => expect(screen.queryByText("Codex 桌面端")).toBeNull());
    expect(props.updateConfig).not.toHaveBeenCalled();
    expect(screen.getByText("约 50 MB")).toBeTruthy();

    fireEvent.click(screen.getByText("CC-switch 配置工具"));
    expect(props.updateConfig).toHaveBeenCalledWith({ installCCSwitch: false });
    view.rerender(<ComponentsScreen {...props} config={{ ...props.config, installCCSwitch: false }} />);
    expect(button(/下一步/).disabled).toBe(true);
  });

  it("describes the per-user AppImage on Linux, with its own size in the card and the total", async () => {
    installBridge({ get_system_info: () => ({ os: "linux", arch: "x86_64", diskFreeGb: 10.0 }) });
    const props = screenProps({ installCodex: false });
    render(<ComponentsScreen {...props} />);
    await waitFor(() =>
      expect(
        screen.getByText("Claude Code 配置切换工具（Linux AppImage 版），安装到当前用户目录，无需管理员权限"),
      ).toBeTruthy(),
    );
    expect(screen.queryByText("Codex 桌面端")).toBeNull();
    expect(screen.getByText("所需空间：约 90 MB")).toBeTruthy();
    expect(screen.getByText("约 90 MB")).toBeTruthy();
  });

  it("ignores a failed system query: the Windows form and choice stay", async () => {
    const fake = installBridge({ get_system_info: () => Promise.reject("boom") });
    const props = screenProps({ installCodex: false, installCCSwitch: false });
    render(<ComponentsScreen {...props} />);
    await waitFor(() => expect(fake.invoke).toHaveBeenCalled());
    await flush();
    expect(screen.getByText("Codex 桌面端")).toBeTruthy();
    expect(screen.getByText("约 0 MB")).toBeTruthy();
    expect(button(/下一步/).disabled).toBe(true);
    expect(props.updateConfig).not.toHaveBeenCalled();
  });
});

describe("endpoint screen", () => {
  const field = () => screen.getByLabelText("API 端点地址") as HTMLInputElement;
  const typeEndpoint = (value: string) => fireEvent.input(field(), { target: { value } });

  it("tests the text as typed with the saved key, and an edit clears the result", async () => {
    const fake = installBridge({ test_connection: () => true });
    const props = screenProps({ apiKey: "sk-k", apiEndpoint: "https://saved.example/v1" });
    render(<EndpointScreen {...props} />);
    expect(field().value).toBe("https://saved.example/v1");
    typeEndpoint("https://relay.example/v1/");
    fireEvent.click(button("测试连接"));
    await screen.findByText("连接成功！API 端点可用");
    expect(fake.invoke).toHaveBeenCalledWith("test_connection", { endpoint: "https://relay.example/v1/", apiKey: "sk-k" });
    expect(props.updateConfig).toHaveBeenCalledWith({ apiEndpoint: "https://relay.example/v1/" });

    typeEndpoint("https://other.example/v1/ ");
    expect(screen.queryByText("连接成功！API 端点可用")).toBeNull();
    expect(screen.getByText('点击"测试连接"验证配置是否正确')).toBeTruthy();
    // Start saves the typed text untrimmed, trailing slash included.
    fireEvent.click(button(/开始安装/));
    expect(props.updateConfig).toHaveBeenLastCalledWith({ apiEndpoint: "https://other.example/v1/ " });
    expect(props.nextStep).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["a negative answer", () => false],
    ["a rejected call", () => Promise.reject("网络错误")],
  ])("shows the same failure line for %s and still allows starting", async (_n, answer) => {
    installBridge({ test_connection: answer });
    const props = screenProps({ apiKey: "k" });
    render(<EndpointScreen {...props} />);
    fireEvent.click(button("测试连接"));
    await screen.findByText("连接失败，请检查端点地址或 API Key");
    expect(screen.queryByText("网络错误")).toBeNull();
    expect(button(/开始安装/).disabled).toBe(false);
  });

  it("disables test and start for an empty text but not for blanks", () => {
    render(<EndpointScreen {...screenProps()} />);
    typeEndpoint("");
    expect(button("测试连接").disabled).toBe(true);
    expect(button(/开始安装/).disabled).toBe(true);
    typeEndpoint("  ");
    expect(button("测试连接").disabled).toBe(false);
    expect(button(/开始安装/).disabled).toBe(false);
  });

  it("does not report a late answer for a text edited during the test", async () => {
    const answer = deferred<boolean>();
    installBridge({ test_connection: () => answer.promise });
    const props = screenProps({ apiKey: "k" });
    render(<EndpointScreen {...props} />);
    fireEvent.click(button("测试连接"));
    await screen.findByText("测试中...");
    typeEndpoint("https://changed.example/v1");
    answer.resolve(true);
    await screen.findByText("测试连接");
    expect(screen.queryByText("连接成功！API 端点可用")).toBeNull();
    expect(props.updateConfig).not.toHaveBeenCalled();
  });
});
