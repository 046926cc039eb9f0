import { CircleCheck, ExternalLink, Monitor, Settings } from "lucide-preact";
import { isPreview } from "../bridge";
import type { ScreenProps } from "../config";
import { closeWindow } from "../windowControl";

function finish() {
  if (isPreview()) {
    window.alert("安装完成！（浏览器预览模式）");
    return;
  }
  closeWindow().catch((err) => console.error("关闭窗口失败：" + String(err)));
}

export function CompletionScreen({ config }: ScreenProps) {
  return (
    <div class="done-screen">
      <div class="done-disc success-check" aria-hidden="true">
        <CircleCheck size={48} />
      </div>
      <h2 class="done-title">安装完成</h2>
      <p class="done-sub">所有组件已安装，Velora 已导入 CC-switch</p>
      <ul class="summary">
        {config.installCodex && (
          <li class="summary-row">
            <Monitor size={20} class="icon-primary" aria-hidden="true" />
            <div class="summary-text">
              <div class="summary-title">Codex 桌面端</div>
              <div class="summary-status">已安装</div>
            </div>
            <CircleCheck size={18} class="icon-success" aria-hidden="true" />
          </li>
        )}
        {config.installCCSwitch && (
          <li class="summary-row">
            <Settings size={20} class="icon-primary" aria-hidden="true" />
            <div class="summary-text">
              <div class="summary-title">CC-switch 配置工具</div>
              <div class="summary-status">已安装并导入 Velora</div>
            </div>
            <CircleCheck size={18} class="icon-success" aria-hidden="true" />
          </li>
        )}
        <li class="summary-row summary-provider">
          <CircleCheck size={20} class="icon-success" aria-hidden="true" />
          <div class="summary-text">
            <div class="summary-title">Velora 供应商</div>
            <div class="summary-status">已通过 CC-switch 导入并设为当前</div>
          </div>
        </li>
      </ul>
      <p class="hint-box">
        <strong>下一步：</strong>
        CC-switch 已自动打开并显示 Velora 供应商，点击其中的「测试连接」即可开始使用。 若 CC-switch 未弹出，请从开始菜单手动打开。
      </p>
      <button type="button" class="btn btn-primary btn-large btn-hover-lift" onClick={finish}>
        <span>完成并关闭</span>
        <ExternalLink size={18} aria-hidden="true" />
      </button>
    </div>
  );
}
