import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { ProgressScreen } from "../src/screens/ProgressScreen";
import type { ProgressUpdate } from "../src/records";
import { overallProgress } from "../src/tasks";
import { deferred, installBridge, removeBridge, screenProps } from "./fakeBridge";

afterEach(() => {
  removeBridge();
  vi.useRealTimers();
});

const MAC = { apiKey: "sk-k", apiEndpoint: "https://relay.example/v1/", installCodex: false, installCCSwitch: true };

/** Renders the screen against a bridge whose runs are settled by the test. */
function startScreen(config: Partial<typeof MAC> = MAC) {
  const runs: { args: Record<string, unknown>; done: ReturnType<typeof deferred> }[] = [];
  const fake = installBridge({
    run_installation: (args) => {
      const done = deferred();
      runs.push({ args, done });
      return done.promise;
    },
  });
  const props = screenProps(config);
  render(<ProgressScreen {...props} />);
  let index = 0;
  const send = (message: Partial<ProgressUpdate> & { taskId: string }) =>
    act(() => fake.deliver(runs[runs.length - 1].args.onProgress, { index: index++, message: { log: null, ...message } }));
  const resetIndex = () => (index = 0);
  return { fake, props, runs, send, resetIndex };
}

const row = (id: string) => document.querySelector(`[data-task="${id}"]`) as HTMLElement;
const logLines = () => Array.from(document.querySelectorAll(".log-lines > div")).map((d) => d.textContent || "").filter(Boolean);
const texts = () => logLines().map((l) => l.replace(/^\[\d{1,2}:\d{2}:\d{2}\] /, ""));

describe("progress screen", () => {
  it("calls run_installation once with the saved choices and applies messages in order", async () => {
    const { fake, runs, send } = startScreen();
    await waitFor(() => expect(runs).toHaveLength(1));
    expect(fake.invoke).toHaveBeenCalledTimes(1);
    expect(runs[0].args).toEqual({
      apiKey: "sk-k",
      apiEndpoint: "https://relay.example/v1/",
      installCodex: false,
      installCcswitch: true,
      installPath: "",
      onProgress: expect.stringMatching(/^__CHANNEL__:\d+$/),
    });
    expect(Array.from(document.querySelectorAll("[data-task]")).map((e) => e.getAttribute("data-task"))).toEqual([
      "ccswitch",
      "config",
      "cleanup",
    ]);

    fireEvent.click(screen.getByRole("button", { name: /安装日志/ }));
    // A message for a task not in the list changes no task but its log line is kept.
    send({ taskId: "codex", status: "completed", progress: 100, log: "当前系统跳过 Codex" });
    expect(document.querySelectorAll(".task-completed")).toHaveLength(0);
    // A message without a log line still updates its task.
    send({ taskId: "ccswitch", status: "running", progress: 0, log: null });
    send({ taskId: "ccswitch", status: "running", progress: 0, log: "" });
    expect(row("ccswitch").className).toContain("task-running");
    expect(row("ccswitch").querySelector(".task-bar-pulse")).not.toBeNull();
    send({ taskId: "ccswitch", status: "running", progress: 1 });
    expect((row("ccswitch").querySelector(".task-bar-fill") as HTMLElement).style.width).toBe("1%");

    expect(texts()).toEqual(["开始安装...", "当前系统跳过 Codex"]);
    expect(logLines()[0]).toMatch(/^\[\d{1,2}:\d{2}:\d{2}\] 开始安装\.\.\.$/);
  });

  it("shows the rounded average in the label and the exact value on the bar", async () => {
    const { runs, send } = startScreen();
    await waitFor(() => expect(runs).toHaveLength(1));
    send({ taskId: "ccswitch", status: "completed", progress: 100 });
    send({ taskId: "config", status: "running", progress: 50 });
    expect(screen.getByTestId("overall").textContent).toBe("50%");
    send({ taskId: "cleanup", status: "running", progress: 1 });
    expect(screen.getByTestId("overall").textContent).toBe("50%");
    const width = parseFloat((document.querySelector(".bar-fill") as HTMLElement).style.width);
    expect(width).toBeCloseTo(151 / 3, 5);
    expect(overallProgress([])).toBe(0);
  });

  it("on rejection marks only running tasks failed, then retry starts afresh", async () => {
    const { fake, runs, send, resetIndex } = startScreen();
    await waitFor(() => expect(runs).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: /安装日志/ }));
    send({ taskId: "ccswitch", status: "running", progress: 30, log: "下载中" });
    send({ taskId: "cleanup", status: "completed", progress: 100, log: "已清理" });
    runs[0].done.reject("下载 CC-switch 失败");
    await screen.findByRole("alert");

    expect(row("ccswitch").className).toContain("task-error");
    expect(row("ccswitch").textContent).toContain("失败");
    expect(row("config").className).toContain("task-pending");
    expect(row("cleanup").className).toContain("task-completed");
    expect(screen.getByText("安装未完成")).toBeTruthy();
    expect(screen.getByRole("alert").textContent).toContain("安装失败");
    expect(screen.getByRole("alert").textContent).toContain("下载 CC-switch 失败");
    expect(document.querySelector(".bar-fill-error")).not.toBeNull();
    expect(screen.getByTestId("overall").textContent).toBe("43%");
    expect(texts()).toEqual(["开始安装...", "下载中", "已清理", "错误：下载 CC-switch 失败"]);

    fireEvent.click(screen.getByRole("button", { name: /重试/ }));
    await waitFor(() => expect(runs).toHaveLength(2));
    expect(fake.invoke).toHaveBeenCalledTimes(2);
    expect(runs[1].args.onProgress).not.toBe(runs[0].args.onProgress);
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("正在安装")).toBeTruthy();
    expect(document.querySelectorAll(".task-pending")).toHaveLength(3);
    expect(screen.getByTestId("overall").textContent).toBe("0%");
    // The log panel stays open across the retry; its lines start over.
    expect(texts()).toEqual(["开始安装..."]);

    resetIndex();
    send({ taskId: "ccswitch", status: "running", progress: 10 });
    expect(row("ccswitch").className).toContain("task-running");
  });

  it("shows the general message for a rejection that is not a text", async () => {
    const { runs } = startScreen();
    await waitFor(() => expect(runs).toHaveLength(1));
    runs[0].done.reject({ unexpected: true });
    expect((await screen.findByRole("alert")).textContent).toContain("安装过程中发生错误，请查看日志");
  });

  it("logs the finish, hands the run's outcome on and moves on after a short pause", async () => {
    const { props, runs, send } = startScreen();
    await waitFor(() => expect(runs).toHaveLength(1));
    fireEvent.click(screen.getByRole("button", { name: /安装日志/ }));
    send({ taskId: "ccswitch", status: "completed", progress: 100, log: "CC-switch 安装完成" });
    send({ taskId: "config", status: "completed", progress: 100, log: "导入结果：Claude Code 等待在 CC-switch 中确认" });
    runs[0].done.resolve(true);
    await waitFor(() => expect(texts()).toContain("安装完成！"));
    expect(props.setOutcome).toHaveBeenCalledWith({
      codex: null,
      ccswitch: { state: "installed", detail: "CC-switch 安装完成" },
      imports: { claude: "waiting", codex: null },
    });
    expect(props.nextStep).not.toHaveBeenCalled();
    await waitFor(() => expect(props.nextStep).toHaveBeenCalledTimes(1), { timeout: 2000 });
  });

  it("simulates the run in preview mode: six 120 ms steps per task", async () => {
    vi.useFakeTimers();
    const props = screenProps();
    render(<ProgressScreen {...props} />);
    fireEvent.click(screen.getByRole("button", { name: /安装日志/ }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(3 * 120);
    });
    expect(row("codex").className).toContain("task-running");
    expect(screen.getByTestId("overall").textContent).toBe("10%");
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4 * 720 + 400 - 360 - 10);
    });
    expect(props.nextStep).not.toHaveBeenCalled();
    expect(document.querySelectorAll(".task-completed")).toHaveLength(4);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(props.nextStep).toHaveBeenCalledTimes(1);
    expect(texts()).toEqual([
      "(预览)正在安装 Codex 桌面端...",
      "(预览)正在下载并安装 CC-switch...",
      "(预览)正在导入 Velora 到 CC-switch...",
      "(预览)正在清理临时文件...",
      "(预览)安装完成！",
    ]);
  });
});
