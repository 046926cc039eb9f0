import { useState } from "preact/hooks";
import { FileText } from "lucide-preact";
import type { ScreenProps } from "../config";
import { BackButton, ForwardButton, NavRow, ScreenHeader } from "../components/common";

export function AgreementScreen({ nextStep, prevStep }: ScreenProps) {
  const [agreed, setAgreed] = useState(false);
  return (
    <div class="screen-fill">
      <ScreenHeader icon={FileText} title="许可协议" />
      <div class="agreement-box scroll-box" tabIndex={0} aria-label="软件许可协议">
        <h3>软件许可协议</h3>
        <p>
          本协议是您（"用户"）与中转站服务提供商（"我们"）之间关于使用 Codex 桌面端和 CC-switch 工具的法律协议。
        </p>
        <h4>1. 许可授予</h4>
        <p>我们授予您有限的、非独占的、不可转让的许可，允许您在遵守本协议条款的前提下安装和使用本软件。</p>
        <h4>2. 使用限制</h4>
        <ul>
          <li>不得对软件进行反向工程、反编译或拆解</li>
          <li>不得将软件用于非法目的</li>
          <li>不得转让、出租或分发软件许可</li>
        </ul>
        <h4>3. 免责声明</h4>
        <p>
          本软件按"现状"提供，不作任何明示或暗示的保证。我们不对因使用本软件而产生的任何直接、间接、偶然、特殊或后果性损害承担责任。
        </p>
        <h4>4. 隐私政策</h4>
        <p>我们重视您的隐私。API Key 等敏感信息仅存储在本地，不会上传至我们的服务器。</p>
        <h4>5. 协议变更</h4>
        <p>我们保留随时修改本协议的权利。协议变更将在软件更新时通知用户。</p>
      </div>
      <div class="agree-row">
        <input
          id="agree"
          type="checkbox"
          class="checkbox"
          checked={agreed}
          onChange={(e) => setAgreed((e.currentTarget as HTMLInputElement).checked)}
        />
        <label for="agree">我已阅读并同意上述许可协议</label>
      </div>
      <NavRow>
        <BackButton onClick={prevStep} />
        <ForwardButton onClick={nextStep} disabled={!agreed}>
          下一步
        </ForwardButton>
      </NavRow>
    </div>
  );
}
