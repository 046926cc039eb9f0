import { CircleCheck, CircleExclamationPoint, ExternalLink, Hourglass, Monitor, Settings, Store } from "lucide-preact";
import type { LucideIcon } from "lucide-preact";
import { isPreview } from "../bridge";
import type { ScreenProps } from "../config";
import { allDone, type ComponentOutcome, type ImportState, type RunOutcome } from "../outcome";
import { closeWindow } from "../windowControl";

function finish() {
  if (isPreview()) {
    window.alert("安装完成！（浏览器预览模式）");
    return;
  }
  closeWindow().catch((err) => console.error("关闭窗口失败：" + String(err)));
}

interface Row {
  key: string;
  icon: LucideIcon;
  title: string;
  status: string;
  /** ok: a tick; store/waiting: to be finished by the customer; failed: an error mark. */
  tone: "ok" | "todo" | "failed";
}

const IMPORT_WORD: Record<ImportState, string> = {
  confirmed: "已确认",
  waiting: "等待在 CC-switch 中确认",
  sent: "已发送导入请求",
};

function codexRow(o: ComponentOutcome | undefined): Row {
  const base = { key: "codex", icon: Monitor, title: "Codex 桌面端" };
  if (!o || o.state === "installed") return { ...base, status: "已安装", tone: "ok" };
  if (o.state === "store") return { ...base, status: "已打开微软商店，请在商店中完成安装", tone: "todo" };
  if (o.state === "skipped") return { ...base, status: "已跳过（微软商店应用仅 Windows 可用）", tone: "todo" };
  return { ...base, status: o.detail || "安装失败", tone: "failed" };
}

function ccswitchRow(o: ComponentOutcome | undefined, imported: boolean): Row {
  const base = { key: "ccswitch", icon: Settings, title: "CC-switch 配置工具" };
  if (!o || o.state === "installed") return { ...base, status: imported ? "已安装并导入 Velora" : "已安装", tone: "ok" };
  if (o.state === "skipped") return { ...base, status: "未自动安装，请手动安装 CC-switch", tone: "todo" };
  return { ...base, status: o.detail || "安装失败", tone: "failed" };
}

function providerStatus(outcome: RunOutcome): string {
  const { claude, codex } = outcome.imports;
  if (claude === "confirmed" && (codex === null || codex === "confirmed")) return "已通过 CC-switch 导入并设为当前";
  if (codex === null || codex === claude) {
    return claude === "waiting" ? "已发送导入请求，等待您在 CC-switch 中确认" : "已发送导入请求，请在 CC-switch 中确认";
  }
  return `Claude Code ${IMPORT_WORD[claude]}；Codex ${IMPORT_WORD[codex]}`;
}

function RowIcon({ tone, own }: { tone: Row["tone"]; own: LucideIcon }) {
  if (tone === "ok") return <CircleCheck size={18} class="icon-success" aria-hidden="true" />;
  if (tone === "failed") return <CircleExclamationPoint size={18} class="icon-error" aria-hidden="true" />;
  const Icon = own === Monitor ? Store : Hourglass;
  return <Icon size={18} class="icon-warning" aria-hidden="true" />;
}

export function CompletionScreen({ config, outcome }: ScreenProps) {
  const result = outcome || null;
  const done = allDone(result);
  const providerConfirmed = result === null || providerStatus(result) === "已通过 CC-switch 导入并设为当前";
  const rows: Row[] = [];
  if (config.installCodex) rows.push(codexRow(result && result.codex ? result.codex : undefined));
  if (config.installCCSwitch) {
    rows.push(ccswitchRow(result && result.ccswitch ? result.ccswitch : undefined, providerConfirmed));
  }

  return (
    <div class="done-screen" data-outcome={done ? "done" : "attention"}>
      <div class={"done-disc success-check" + (done ? "" : " done-disc-attention")} aria-hidden="true">
        {done ? <CircleCheck size={48} /> : <CircleExclamationPoint size={48} />}
      </div>
      <h2 class="done-title">{done ? "安装完成" : "安装已结束"}</h2>
      <p class="done-sub">{done ? "所有组件已安装，Velora 已导入 CC-switch" : "还有步骤需要您完成，请查看下方各项"}</p>
      <ul class="summary">
        {rows.map((row) => (
          <li class={"summary-row summary-" + row.tone} data-row={row.key} key={row.key}>
            <row.icon size={20} class="icon-primary" aria-hidden="true" />
            <div class="summary-text">
              <div class="summary-title">{row.title}</div>
              <div class="summary-status">{row.status}</div>
            </div>
            <RowIcon tone={row.tone} own={row.icon} />
          </li>
        ))}
        <li class={"summary-row" + (providerConfirmed ? " summary-provider" : " summary-todo")} data-row="provider">
          {providerConfirmed ? (
            <CircleCheck size={20} class="icon-success" aria-hidden="true" />
          ) : (
            <Hourglass size={20} class="icon-warning" aria-hidden="true" />
          )}
          <div class="summary-text">
            <div class="summary-title">Velora 供应商</div>
            <div class="summary-status">{result === null ? "已通过 CC-switch 导入并设为当前" : providerStatus(result)}</div>
          </div>
        </li>
      </ul>
      <p class="hint-box">
        <strong>下一步：</strong>
        {providerConfirmed
          ? "CC-switch 已自动打开并显示 Velora 供应商，点击其中的「测试连接」即可开始使用。 若 CC-switch 未弹出，请从开始菜单手动打开。"
          : "请在 CC-switch 中确认导入 Velora 供应商，然后点击其中的「测试连接」即可开始使用。 若 CC-switch 未弹出，请从开始菜单手动打开。"}
      </p>
      <button type="button" class="btn btn-primary btn-large btn-hover-lift" onClick={finish}>
        <span>完成并关闭</span>
        <ExternalLink size={18} aria-hidden="true" />
      </button>
    </div>
  );
}
