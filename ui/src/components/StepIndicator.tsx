import { Fragment } from "preact";
import { STEP_TITLES } from "../config";

export function StepIndicator({ current }: { current: number }) {
  return (
    <nav class="steps" aria-label="安装步骤">
      {STEP_TITLES.map((title, i) => {
        const state = i < current ? "done" : i === current ? "current" : "todo";
        return (
          <Fragment key={title}>
            {i > 0 && (
              <div class="step-track" aria-hidden="true">
                <div class={"step-track-fill" + (i - 1 < current ? " filled" : "")} />
              </div>
            )}
            <div class={"step step-" + state} aria-current={state === "current" ? "step" : undefined}>
              <div class="step-circle">
                {state === "done" ? (
                  <svg viewBox="0 0 24 24" width="20" height="20" aria-hidden="true">
                    <path
                      d="M5 13l4 4L19 7"
                      fill="none"
                      stroke="currentColor"
                      stroke-width="2.5"
                      stroke-linecap="round"
                      stroke-linejoin="round"
                    />
                  </svg>
                ) : (
                  i + 1
                )}
              </div>
              <div class="step-title">{title}</div>
            </div>
          </Fragment>
        );
      })}
    </nav>
  );
}
