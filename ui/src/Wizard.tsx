import { useCallback, useState } from "preact/hooks";
import { initialConfig, LAST_STEP, type ScreenProps, type WizardConfig } from "./config";
import { TitleBar } from "./components/TitleBar";
import { StepIndicator } from "./components/StepIndicator";
import { KeyScreen } from "./screens/KeyScreen";
import { AgreementScreen } from "./screens/AgreementScreen";
import { ComponentsScreen } from "./screens/ComponentsScreen";
import { EndpointScreen } from "./screens/EndpointScreen";
import { ProgressScreen } from "./screens/ProgressScreen";
import { CompletionScreen } from "./screens/CompletionScreen";
import type { RunOutcome } from "./outcome";

const SCREENS = [KeyScreen, AgreementScreen, ComponentsScreen, EndpointScreen, ProgressScreen, CompletionScreen];

/**
 * The wizard's shared state: the configuration and the current step. Every change is
 * applied to the latest state, so calls in quick succession all take effect.
 */
export function useWizardState(initialStep = 0) {
  const [config, setConfig] = useState<WizardConfig>(initialConfig);
  const [step, setStep] = useState(initialStep);
  const [outcome, setOutcome] = useState<RunOutcome | null>(null);
  const updateConfig = useCallback(
    (partial: Partial<WizardConfig>) => setConfig((c) => ({ ...c, ...partial })),
    [],
  );
  const nextStep = useCallback(() => setStep((s) => Math.min(s + 1, LAST_STEP)), []);
  const prevStep = useCallback(() => setStep((s) => Math.max(s - 1, 0)), []);
  return { config, step, updateConfig, nextStep, prevStep, outcome, setOutcome };
}

export function Wizard() {
  const { config, step, updateConfig, nextStep, prevStep, outcome, setOutcome } = useWizardState();
  const Screen = SCREENS[step];
  const props: ScreenProps = { config, updateConfig, nextStep, prevStep, outcome, setOutcome };

  return (
    <div class="app">
      <div class="bg-layer" aria-hidden="true">
        <div class="bg-disc bg-disc-top" />
        <div class="bg-disc bg-disc-bottom" />
      </div>
      <TitleBar />
      <StepIndicator current={step} />
      <main class="content page-enter">
        {/* keyed by step: a screen's local state starts afresh each time it is shown */}
        <div class="screen" key={step}>
          <Screen {...props} />
        </div>
      </main>
    </div>
  );
}
