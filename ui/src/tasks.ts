import type { WizardConfig } from "./config";

export type TaskStatus = "pending" | "running" | "completed" | "error";

/** One entry of the progress screen's task list. */
export interface InstallTask {
  id: string;
  name: string;
  /** `pending`, `running`, `completed` or `error`; any other value is shown like `pending`. */
  status: string;
  progress: number;
}

export function buildTaskList(config: WizardConfig): InstallTask[] {
  const tasks: InstallTask[] = [];
  const add = (id: string, name: string) => tasks.push({ id, name, status: "pending", progress: 0 });
  if (config.installCodex) add("codex", "安装 Codex 桌面端");
  if (config.installCCSwitch) add("ccswitch", "下载并安装 CC-switch");
  add("config", "导入 Velora 到 CC-switch");
  add("cleanup", "清理临时文件");
  return tasks;
}

/** Average of the tasks' percentages (exact; the label rounds it). */
export function overallProgress(tasks: readonly InstallTask[]): number {
  let sum = 0;
  for (const t of tasks) sum += Number(t.progress) || 0;
  return sum / Math.max(1, tasks.length);
}

/** Merges the fields into the task with the given id; an unknown id changes nothing. */
export function updateTask(tasks: InstallTask[], id: string, fields: Partial<InstallTask>): InstallTask[] {
  if (!tasks.some((t) => t.id === id)) return tasks;
  return tasks.map((t) => (t.id === id ? { ...t, ...fields } : t));
}

/** A log line: the local time of day in brackets, a space, the text. */
export function logLine(text: string, at: Date = new Date()): string {
  return `[${at.toLocaleTimeString("zh-CN", { hour12: false })}] ${text}`;
}
