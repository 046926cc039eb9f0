import type { RunOutcome } from "./outcome";

/** Relay host, endpoint and homepage, fixed when the front-end is built. */
export const RELAY_API_HOST: string = __RELAY_API_HOST__;
export const DEFAULT_ENDPOINT = `https://${RELAY_API_HOST}/v1`;
export const RELAY_HOMEPAGE = `https://${RELAY_API_HOST}`;

/** The configuration the whole wizard shares. */
export interface WizardConfig {
  apiKey: string;
  apiEndpoint: string;
  installCodex: boolean;
  installCCSwitch: boolean;
  installPath: string;
}

export function initialConfig(): WizardConfig {
  return {
    apiKey: "",
    apiEndpoint: "",
    installCodex: true,
    installCCSwitch: true,
    installPath: "",
  };
}

export const STEP_TITLES = ["验证密钥", "许可协议", "选择组件", "代理配置", "正在安装", "完成"] as const;
export const LAST_STEP = STEP_TITLES.length - 1;

/** What every screen receives from the wizard. */
export interface ScreenProps {
  config: WizardConfig;
  updateConfig: (partial: Partial<WizardConfig>) => void;
  nextStep: () => void;
  prevStep: () => void;
  /** What the last finished run ended with (null: none, or a preview). */
  outcome?: RunOutcome | null;
  setOutcome?: (outcome: RunOutcome | null) => void;
}

/** Waits the given number of milliseconds. */
export function delay(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}
