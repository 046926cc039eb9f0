import { afterEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { KeyScreen } from "../src/screens/KeyScreen";
import { deferred, installBridge, removeBridge, screenProps } from "./fakeBridge";

afterEach(removeBridge);

const field = () => screen.getByLabelText("API Key") as HTMLInputElement;
const mainButton = () => screen.getByRole("button", { name: /验证并开始安装|正在验证/ }) as HTMLButtonElement;
const type = (value: string) => fireEvent.input(field(), { target: { value } });
const enter = () => fireEvent.keyDown(field(), { key: "Enter" });

describe("key screen", () => {
  it("refuses a blank key: button disabled, Enter shows the message without a call", () => {
    const fake = installBridge({ validate_api_key: () => ({ valid: true }) });
    render(<KeyScreen {...screenProps()} />);
    type("   ");
    expect(mainButton().disabled).toBe(true);
    enter();
    expect(screen.getByRole("alert").textContent).toBe("请输入 API Key");
    expect(fake.invoke).not.toHaveBeenCalled();
  });

  it("validates the trimmed key once for two quick Enters and moves one step", async () => {
    const answer = deferred();
    const fake = installBridge({ validate_api_key: () => answer.promise });
    const props = screenProps();
    render(<KeyScreen {...props} />);
    type("  sk-good  ");
    enter();
    enter();
    expect(fake.invoke).toHaveBeenCalledTimes(1);
    expect(fake.invoke).toHaveBeenCalledWith("validate_api_key", { apiKey: "sk-good" });
    await waitFor(() => expect(mainButton().textContent).toContain("正在验证..."));
    expect(mainButton().disabled).toBe(true);

    answer.resolve({ valid: true, endpoint: "https://relay.example/v1", username: null, message: "ok" });
    await waitFor(() => expect(props.nextStep).toHaveBeenCalledTimes(1));
    expect(props.updateConfig).toHaveBeenCalledWith({ apiKey: "sk-good", apiEndpoint: "https://relay.example/v1" });
  });

  it.each([
    ["a refusal with its message", () => ({ valid: false, endpoint: "", username: null, message: "API Key 无效 (HTTP 401)" }), "API Key 无效 (HTTP 401)"],
    ["a refusal without a message", () => ({ valid: false, endpoint: "", username: null, message: "" }), "API Key 无效，请检查后重试"],
    ["a rejection with a text", () => Promise.reject("无法连接到 API 服务器"), "无法连接到 API 服务器"],
    ["a rejection without a text", () => Promise.reject({ code: 1 }), "API Key 验证失败，请检查网络后重试"],
  ])("shows %s and stays on the screen", async (_name, answer, shown) => {
    installBridge({ validate_api_key: answer });
    const props = screenProps();
    render(<KeyScreen {...props} />);
    type("sk-bad");
    fireEvent.click(mainButton());
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(shown));
    expect(field().className).toContain("input-error");
    expect(props.nextStep).not.toHaveBeenCalled();
    expect(props.updateConfig).not.toHaveBeenCalled();
    await waitFor(() => expect(mainButton().disabled).toBe(false));
    expect(field().value).toBe("sk-bad");

    // Typing clears the error line and the red border at once.
    type("sk-bad2");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(field().className).not.toContain("input-error");
  });

  it("starts from the saved key and toggles plain characters with labelled button", () => {
    render(<KeyScreen {...screenProps({ apiKey: "sk-saved" })} />);
    expect(field().value).toBe("sk-saved");
    expect(field().type).toBe("password");
    fireEvent.click(screen.getByRole("button", { name: "显示密钥" }));
    expect(field().type).toBe("text");
    fireEvent.click(screen.getByRole("button", { name: "隐藏密钥" }));
    expect(field().type).toBe("password");
    const link = screen.getByRole("link", { name: "立即获取" });
    expect(link.getAttribute("href")).toBe("https://api.velora.example");
    expect(link.getAttribute("target")).toBe("_blank");
    expect(link.getAttribute("rel")).toBe("noopener noreferrer");
  });

  it("accepts any non-blank key in preview mode with the default endpoint", async () => {
    const props = screenProps();
    render(<KeyScreen {...props} />);
    type(" sk-preview ");
    enter();
    await waitFor(() => expect(props.nextStep).toHaveBeenCalledTimes(1));
    expect(props.updateConfig).toHaveBeenCalledWith({ apiKey: "sk-preview", apiEndpoint: "https://api.velora.example/v1" });
  });
});
