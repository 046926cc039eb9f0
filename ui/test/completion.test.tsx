import { afterEach, describe, expect, it } from "vitest";
import { render } from "@testing-library/preact";
import { CompletionScreen } from "../src/screens/CompletionScreen";
import { OutcomeTracker, type RunOutcome } from "../src/outcome";
import type { ProgressUpdate } from "../src/records";
import { removeBridge, screenProps } from "./fakeBridge";

afterEach(removeBridge);

type Rec = [string, string, number, string | null];
const WIN = { installCodex: true, installCCSwitch: false };
const MAC = { installCodex: false, installCCSwitch: true };

const CLEANUP: Rec[] = [
  ["cleanup", "running", 30, "正在清理临时文件..."],
  ["cleanup", "completed", 100, "临时文件清理完成"],
];
const CONFIG = (closing: string, codex: boolean): Rec[] => [
  ["config", "running", 10, "正在把 Velora 导入 CC-switch（会唤起 CC-switch 窗口）..."],
  ["config", "running", 40, "导入 Claude Code 供应商..."],
  ...(codex ? ([["config", "running", 70, "导入 Codex 供应商..."]] as Rec[]) : []),
  ["config", "completed", 100, closing],
  ...CLEANUP,
];
const CODEX_OK: Rec[] = [["codex", "completed", 100, "Codex 安装步骤完成"]];
const CODEX_STORE: Rec[] = [
  ["codex", "running", 60, "winget 自动安装未成功（0x8a15000f），改为打开 Codex 安装页面..."],
  ["codex", "running", 90, "已打开微软商店的 Codex 页面，请点击【获取/安装】完成安装（其余组件不受影响，将继续进行）"],
  ["codex", "completed", 100, "Codex 安装步骤完成"],
];
const CODEX_FAILED: Rec[] = [
  ["codex", "error", 100, "Codex 未能自动安装：无法启动 winget。已跳过，继续安装其余组件（可稍后从微软商店手动安装 Codex）"],
];
const CC_OK: Rec[] = [
  ["ccswitch", "running", 0, "开始安装 CC-switch..."],
  ["ccswitch", "running", 98, "CC-switch 已安装到 应用程序（/Applications）"],
  ["ccswitch", "completed", 100, "CC-switch 安装完成"],
];
const CC_SKIPPED: Rec[] = [
  ["ccswitch", "completed", 100, "当前系统非 macOS，已跳过 CC-switch 自动安装（请手动安装 CC-switch 后再导入）"],
];
const BOTH_CONFIRMED = "导入结果：Claude Code 已确认导入；Codex 已确认导入";
const SENT = "已发送导入请求，请在弹出的 CC-switch 中确认";

function outcomeOf(config: Partial<typeof WIN>, records: Rec[]): RunOutcome {
  const tracker = new OutcomeTracker();
  for (const [taskId, status, progress, log] of records) tracker.add({ taskId, status, progress, log } as ProgressUpdate);
  return tracker.outcome({ ...screenProps(config).config });
}

function shown(config: Partial<typeof WIN>, records: Rec[]) {
  const props = screenProps(config);
  render(<CompletionScreen {...props} outcome={outcomeOf(config, records)} />);
  const rows = Array.from(document.querySelectorAll(".summary-row")).map((li) => {
    const tone = /summary-(ok|todo|failed|provider)/.exec(li.className);
    return `${li.querySelector(".summary-title")!.textContent} | ${li.querySelector(".summary-status")!.textContent} | ${tone ? tone[1] : ""}`;
  });
  return {
    title: document.querySelector(".done-title")!.textContent,
    sub: document.querySelector(".done-sub")!.textContent,
    rows,
  };
}

describe("completion screen from the run's outcome", () => {
  it.each([
    [
      "Windows: winget installed Codex, both imports confirmed",
      WIN,
      [...CODEX_OK, ...CONFIG(BOTH_CONFIRMED, true)],
      "所有组件已安装，Velora 已导入 CC-switch",
      ["Codex 桌面端 | 已安装 | ok", "Velora 供应商 | 已通过 CC-switch 导入并设为当前 | provider"],
    ],
    [
      "Windows: handed to the Store, import not confirmable",
      WIN,
      [...CODEX_STORE, ...CONFIG(SENT, true)],
      "还有步骤需要您完成，请查看下方各项",
      ["Codex 桌面端 | 已打开微软商店，请在商店中完成安装 | todo", "Velora 供应商 | 已发送导入请求，请在 CC-switch 中确认 | todo"],
    ],
    [
      "Windows: Codex failed with its reason",
      WIN,
      [...CODEX_FAILED, ...CONFIG(BOTH_CONFIRMED, true)],
      "还有步骤需要您完成，请查看下方各项",
      [
        "Codex 桌面端 | Codex 未能自动安装：无法启动 winget。已跳过，继续安装其余组件（可稍后从微软商店手动安装 Codex） | failed",
        "Velora 供应商 | 已通过 CC-switch 导入并设为当前 | provider",
      ],
    ],
    [
      "Windows: CC Switch skipped, Claude confirmed and Codex still waiting",
      { installCodex: true, installCCSwitch: true },
      [...CODEX_OK, ...CC_SKIPPED, ...CONFIG("导入结果：Claude Code 已确认导入；Codex 等待在 CC-switch 中确认", true)],
      "还有步骤需要您完成，请查看下方各项",
      [
        "Codex 桌面端 | 已安装 | ok",
        "CC-switch 配置工具 | 未自动安装，请手动安装 CC-switch | todo",
        "Velora 供应商 | Claude Code 已确认；Codex 等待在 CC-switch 中确认 | todo",
      ],
    ],
    [
      "macOS: installed and confirmed",
      MAC,
      [...CC_OK, ...CONFIG("导入结果：Claude Code 已确认导入", false)],
      "所有组件已安装，Velora 已导入 CC-switch",
      ["CC-switch 配置工具 | 已安装并导入 Velora | ok", "Velora 供应商 | 已通过 CC-switch 导入并设为当前 | provider"],
    ],
    [
      "macOS: installed, the customer has not confirmed yet",
      MAC,
      [...CC_OK, ...CONFIG("导入结果：Claude Code 等待在 CC-switch 中确认", false)],
      "还有步骤需要您完成，请查看下方各项",
      ["CC-switch 配置工具 | 已安装 | ok", "Velora 供应商 | 已发送导入请求，等待您在 CC-switch 中确认 | todo"],
    ],
  ] as [string, Partial<typeof WIN>, Rec[], string, string[]][])("%s", (_what, config, records, sub, rows) => {
    const seen = shown(config, records);
    expect(seen.sub).toBe(sub);
    expect(seen.title).toBe(sub.startsWith("所有组件已安装") ? "安装完成" : "安装已结束");
    expect(seen.rows).toEqual(rows);
  });

  it("a run whose records never closed a chosen task does not claim it", () => {
    const outcome = outcomeOf(MAC, CONFIG(BOTH_CONFIRMED, false));
    expect(outcome.ccswitch).toEqual({ state: "failed", detail: "" });
  });
});
