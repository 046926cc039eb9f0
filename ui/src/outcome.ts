import type { WizardConfig } from "./config";
import type { ProgressUpdate } from "./records";

/**
 * What a run really ended with, as the completion screen tells it. The page learns it
 * from the progress records it already receives: each task's final status and log line,
 * and for Codex whether the Store page was opened (the backend's record at 90, which only
 * the Store hand-off sends). The run's answer stays `true`.
 */
export type ComponentState = "installed" | "store" | "failed" | "skipped";
/** confirmed: CC Switch holds the provider; waiting: not yet confirmed; sent: not known. */
export type ImportState = "confirmed" | "waiting" | "sent";

export interface ComponentOutcome {
  state: ComponentState;
  /** The task's last log line (the reason of a failure, the text of a skip). */
  detail: string;
}

export interface RunOutcome {
  codex: ComponentOutcome | null;
  ccswitch: ComponentOutcome | null;
  imports: { claude: ImportState; codex: ImportState | null };
}

const CODEX_SKIP = "当前系统非 Windows，已跳过 Codex（微软商店应用仅 Windows 可用）";
const CCSWITCH_SKIP_PREFIX = "当前系统非 macOS，已跳过 CC-switch";

interface TaskSeen {
  status: string;
  log: string;
  store: boolean;
}

/** Collects the records of one run. */
export class OutcomeTracker {
  private seen: Record<string, TaskSeen> = {};

  add(update: ProgressUpdate): void {
    if (!update || typeof update.taskId !== "string") return;
    const task = this.seen[update.taskId] || (this.seen[update.taskId] = { status: "pending", log: "", store: false });
    if (typeof update.status === "string") task.status = update.status;
    if (typeof update.log === "string" && update.log !== "") task.log = update.log;
    if (update.taskId === "codex" && update.status === "running" && update.progress === 90) task.store = true;
  }

  outcome(config: WizardConfig): RunOutcome {
    return {
      codex: config.installCodex ? this.component("codex", (t) => t.log === CODEX_SKIP) : null,
      ccswitch: config.installCCSwitch
        ? this.component("ccswitch", (t) => t.log.indexOf(CCSWITCH_SKIP_PREFIX) === 0)
        : null,
      imports: {
        claude: this.importState("Claude Code"),
        codex: config.installCodex ? this.importState("Codex") : null,
      },
    };
  }

  private component(id: string, skipped: (t: TaskSeen) => boolean): ComponentOutcome {
    const t = this.seen[id] || { status: "pending", log: "", store: false };
    if (t.status === "error") return { state: "failed", detail: t.log };
    if (t.status !== "completed") return { state: "failed", detail: t.log };
    if (skipped(t)) return { state: "skipped", detail: t.log };
    if (t.store) return { state: "store", detail: t.log };
    return { state: "installed", detail: t.log };
  }

  /** From the config task's closing line: "导入结果：Claude Code 已确认导入；Codex 等待在 CC-switch 中确认". */
  private importState(label: string): ImportState {
    const t = this.seen["config"];
    const log = t && t.status === "completed" ? t.log : "";
    if (log.indexOf(label + " 已确认导入") >= 0) return "confirmed";
    if (log.indexOf(label + " 等待在 CC-switch 中确认") >= 0) return "waiting";
    return "sent";
  }
}

/** Every chosen component installed and every import confirmed. */
export function allDone(outcome: RunOutcome | null): boolean {
  if (!outcome) return true; // preview: nothing ran
  const parts = [outcome.codex, outcome.ccswitch];
  for (const p of parts) if (p && p.state !== "installed") return false;
  return outcome.imports.claude === "confirmed" && (outcome.imports.codex === null || outcome.imports.codex === "confirmed");
}
