import { Minus, X } from "lucide-preact";
import { isPreview } from "../bridge";
import { closeWindow, minimizeWindow } from "../windowControl";

function onClose() {
  if (isPreview()) return;
  closeWindow().catch(() => undefined);
}

export function TitleBar() {
  return (
    <header class="titlebar" data-tessary-drag-region="">
      <div class="titlebar-left" data-tessary-drag-region="">
        <div class="brand-tile" aria-hidden="true">
          V
        </div>
        <span class="titlebar-name">Tessary</span>
        <span class="titlebar-badge">安装程序</span>
      </div>
      <div class="titlebar-buttons">
        <button type="button" class="titlebar-btn" title="最小化" aria-label="最小化" onClick={minimizeWindow}>
          <Minus size={16} />
        </button>
        <button type="button" class="titlebar-btn titlebar-close" title="关闭" aria-label="关闭" onClick={onClose}>
          <X size={16} />
        </button>
      </div>
    </header>
  );
}
