/**
 * Sets every running spinner ("spin" animation) to one phase: all count from the
 * timeline's origin. Spinners that appeared at different moments then step together, and
 * a page painted in software redraws once per step instead of once per spinner and step.
 * Engines without document.getAnimations (Safari before 13.1) are left as they are.
 */
export function alignSpinners(doc: Pick<Document, "getAnimations"> = document): void {
  if (typeof doc.getAnimations !== "function") return;
  for (const animation of doc.getAnimations()) {
    if ((animation as CSSAnimation).animationName === "spin" && animation.startTime !== 0) {
      animation.startTime = 0;
    }
  }
}
