import { useEffect, useState } from "preact/hooks";
import { Monitor, Package, Settings } from "lucide-preact";
import type { LucideIcon } from "lucide-preact";
import { call, isPreview } from "../bridge";
import type { ScreenProps } from "../config";
import type { SystemInfo } from "../records";
import { BackButton, ForwardButton, NavRow, ScreenHeader } from "../components/common";

function OptionCard(props: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  icon: LucideIcon;
  title: string;
  badge?: string;
  description: string;
  size: string;
}) {
  const Icon = props.icon;
  return (
    <label class={"option-card" + (props.checked ? " chosen" : "")}>
      <input
        type="checkbox"
        class="checkbox"
        checked={props.checked}
        onChange={(e) => props.onChange((e.currentTarget as HTMLInputElement).checked)}
      />
      <span class="option-icon" aria-hidden="true">
        <Icon size={22} />
      </span>
      <span class="option-body">
        <span class="option-title">
          {props.title}
          {props.badge && <span class="badge">{props.badge}</span>}
        </span>
        <span class="option-desc">{props.description}</span>
        <span class="option-size">{props.size}</span>
      </span>
    </label>
  );
}

export function ComponentsScreen({ config, updateConfig, nextStep, prevStep }: ScreenProps) {
  const [windowsForm, setWindowsForm] = useState(true);
  const [linuxForm, setLinuxForm] = useState(false);

  // Which form to show depends on the system the backend was built for.
  useEffect(() => {
    if (isPreview()) return;
    const codexWhenShown = config.installCodex;
    call<SystemInfo>("get_system_info", {})
      .then((info) => {
        if (info.os === "windows") return;
        setWindowsForm(false);
        setLinuxForm(info.os === "linux");
        if (codexWhenShown) updateConfig({ installCodex: false });
      })
      .catch(() => undefined);
  }, []);

  // On Linux CC-switch comes as one self-contained AppImage, larger than the macOS app.
  const ccswitchSize = linuxForm ? 90 : 50;
  const total = (windowsForm && config.installCodex ? 150 : 0) + (config.installCCSwitch ? ccswitchSize : 0);

  return (
    <div class="screen-fill">
      <ScreenHeader icon={Package} title="选择组件" />
      <p class="screen-intro">
        {windowsForm
          ? "选择您需要安装的组件，推荐全部安装以获得最佳体验"
          : "当前系统将安装 CC-switch 并自动配置 Velora（Codex 仅 Windows 可用）"}
      </p>
      <div class="options">
        {windowsForm && (
          <OptionCard
            checked={config.installCodex}
            onChange={(v) => updateConfig({ installCodex: v })}
            icon={Monitor}
            title="Codex 桌面端"
            badge="Windows"
            description="AI 编程助手桌面应用程序，支持代码生成、问答和自动化任务"
            size="所需空间：约 150 MB"
          />
        )}
        <OptionCard
          checked={config.installCCSwitch}
          onChange={(v) => updateConfig({ installCCSwitch: v })}
          icon={Settings}
          title="CC-switch 配置工具"
          description={
            linuxForm
              ? "Claude Code 配置切换工具（Linux AppImage 版），安装到当前用户目录，无需管理员权限"
              : "Claude Code 配置切换工具，支持多配置管理和快速切换"
          }
          size={`所需空间：约 ${ccswitchSize} MB`}
        />
      </div>
      <div class="summary-strip">
        <span>总计所需空间：</span>
        <span class="summary-total">约 {total} MB</span>
      </div>
      <NavRow>
        <BackButton onClick={prevStep} />
        <ForwardButton onClick={nextStep} disabled={!config.installCodex && !config.installCCSwitch}>
          下一步
        </ForwardButton>
      </NavRow>
    </div>
  );
}
