import { minimizeWindow } from "./windowControl";

export function Wizard() {
  return (
    <div class="app">
      <button type="button" onClick={minimizeWindow}>
        -
      </button>
    </div>
  );
}
