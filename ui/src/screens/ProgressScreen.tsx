import { useEffect, useRef, useState } from "preact/hooks";
import { CircleCheck, CircleExclamationPoint, FileDown, LoaderCircle, RotateCcw, Settings, Trash } from "lucide-preact";
import type { LucideIcon } from "lucide-preact";
import { call, isPreview } from "../bridge";
import { Channel } from "../channel";
import { alignSpinners } from "../motion";
import { delay, type ScreenProps, type WizardConfig } from "../config";
import { OutcomeTracker } from "../outcome";
import type { ProgressUpdate } from "../records";
import { buildTaskList, logLine, overallProgress, updateTask, type InstallTask } from "../tasks";

const TASK_ICONS: Record<string, LucideIcon> = {
  codex: FileDown,
  ccswitch: FileDown,
  config: Settings,
  cleanup: Trash,
};

const PREVIEW_STEPS = [0, 20, 40, 60, 80, 100];

function TaskRow({ task }: { task: InstallTask }) {
  const status = task.status === "running" || task.status === "completed" || task.status === "error" ? task.status : "pending";
  const Icon =
    status === "running"
      ? LoaderCircle
      : status === "completed"
        ? CircleCheck
        : status === "error"
          ? CircleExclamationPoint
          : TASK_ICONS[task.id] || FileDown;
  return (
    <li class={"task task-" + status} data-task={task.id}>
      <Icon size={18} class={"task-icon" + (status === "running" ? " spin" : "")} aria-hidden="true" />
      <div class="task-main">
        <span class="task-name">{task.name}</span>
        {status === "running" &&
          (task.progress > 0 ? (
            <div class="task-bar">
              <div class="task-bar-fill" style={{ width: `${Math.min(100, task.progress)}%` }} />
            </div>
          ) : (
            <div class="task-bar">
              <div class="task-bar-fill task-bar-pulse pulse" />
            </div>
          ))}
      </div>
      {status === "completed" && <span class="task-word">完成</span>}
      {status === "error" && <span class="task-word">失败</span>}
    </li>
  );
}

export function ProgressScreen({ config, nextStep, setOutcome }: ScreenProps) {
  const [tasks, setTasks] = useState<InstallTask[]>(() => buildTaskList(config));
  const [log, setLog] = useState<string[]>([]);
  const [logOpen, setLogOpen] = useState(false);
  const [error, setError] = useState("");
  const started = useRef(false);
  const configRef = useRef<WizardConfig>(config);
  configRef.current = config;
  const logBox = useRef<HTMLDivElement>(null);

  const appendLog = (text: string) => setLog((lines) => [...lines, logLine(text)]);
  const patchTask = (id: string, fields: Partial<InstallTask>) => setTasks((list) => updateTask(list, id, fields));

  async function runPreview(cfg: WizardConfig) {
    for (const task of buildTaskList(cfg)) {
      patchTask(task.id, { status: "running" });
      appendLog(`(预览)正在${task.name}...`);
      for (const value of PREVIEW_STEPS) {
        await delay(120);
        patchTask(task.id, { progress: value });
      }
      patchTask(task.id, { status: "completed", progress: 100 });
    }
    appendLog("(预览)安装完成！");
    if (setOutcome) setOutcome(null);
    await delay(400);
    nextStep();
  }

  async function runReal(cfg: WizardConfig) {
    const tracker = new OutcomeTracker();
    const channel = new Channel<ProgressUpdate>((message) => {
      if (!message || typeof message !== "object") return;
      tracker.add(message);
      const fields: Partial<InstallTask> = {};
      if (typeof message.status === "string") fields.status = message.status;
      if (typeof message.progress === "number") fields.progress = message.progress;
      patchTask(message.taskId, fields);
      if (typeof message.log === "string" && message.log !== "") appendLog(message.log);
    });
    appendLog("开始安装...");
    await call("run_installation", {
      apiKey: cfg.apiKey,
      apiEndpoint: cfg.apiEndpoint,
      installCodex: cfg.installCodex,
      installCcswitch: cfg.installCCSwitch,
      installPath: cfg.installPath,
      onProgress: channel,
    });
    appendLog("安装完成！");
    if (setOutcome) setOutcome(tracker.outcome(cfg));
    await delay(500);
    nextStep();
  }

  async function startRun() {
    const cfg = configRef.current;
    setError("");
    setTasks(buildTaskList(cfg));
    setLog([]);
    try {
      if (isPreview()) await runPreview(cfg);
      else await runReal(cfg);
    } catch (err) {
      const message = typeof err === "string" ? err : "安装过程中发生错误，请查看日志";
      setError(message);
      appendLog(`错误：${message}`);
      setTasks((list) => list.map((t) => (t.status === "running" ? { ...t, status: "error" } : t)));
    }
  }

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void startRun();
  }, []);

  // A task that starts running brings a spinner of its own: keep it in step with the header's.
  useEffect(() => alignSpinners(), [tasks, error]);

  // Keep the newest log line in view by scrolling the log box alone: scrolling an element
  // into view would also scroll the screen and hide its header.
  useEffect(() => {
    const box = logBox.current;
    if (logOpen && box) box.scrollTop = box.scrollHeight;
  }, [log, logOpen]);

  const overall = overallProgress(tasks);
  const failed = error !== "";

  return (
    <div class="screen-fill progress-screen">
      <div class="screen-header">
        {failed ? (
          <CircleExclamationPoint size={20} class="icon-error" aria-hidden="true" />
        ) : (
          <LoaderCircle size={20} class="icon-primary spin" aria-hidden="true" />
        )}
        <h2>{failed ? "安装未完成" : "正在安装"}</h2>
      </div>

      <div class="card overall">
        <div class="row-between">
          <span class="overall-label">总体进度</span>
          <span class="overall-value" data-testid="overall">
            {Math.round(overall)}%
          </span>
        </div>
        <div class="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(overall)}>
          <div class={"bar-fill" + (failed ? " bar-fill-error" : "")} style={{ width: `${overall}%` }} />
        </div>
      </div>

      <ul class="tasks scroll-box">
        {tasks.map((t) => (
          <TaskRow key={t.id} task={t} />
        ))}
      </ul>

      {failed && (
        <div class="error-panel" role="alert">
          <CircleExclamationPoint size={18} class="icon-error" aria-hidden="true" />
          <div class="error-body">
            <div class="error-title">安装失败</div>
            <div class="error-text">{error}</div>
          </div>
          <button type="button" class="btn btn-outline btn-small" onClick={() => void startRun()}>
            <RotateCcw size={14} aria-hidden="true" />
            <span>重试</span>
          </button>
        </div>
      )}

      <div class="log-panel">
        <button type="button" class="log-head" aria-expanded={logOpen} onClick={() => setLogOpen((o) => !o)}>
          <span>安装日志</span>
          <span class="text-muted">{logOpen ? "收起" : "展开"}</span>
        </button>
        {logOpen && (
          <div class="log-lines scroll-box" ref={logBox}>
            {log.map((line, i) => (
              <div key={i}>{line}</div>
            ))}
          </div>
        )}
      </div>
    </div>
  );
}
