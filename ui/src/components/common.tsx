import type { ComponentChildren } from "preact";
import type { LucideIcon } from "lucide-preact";
import { ArrowLeft, ArrowRight } from "lucide-preact";

export function ScreenHeader({ icon: Icon, title }: { icon: LucideIcon; title: string }) {
  return (
    <div class="screen-header">
      <Icon size={20} class="icon-primary" aria-hidden="true" />
      <h2>{title}</h2>
    </div>
  );
}

export function BackButton({ onClick }: { onClick: () => void }) {
  return (
    <button type="button" class="btn btn-outline btn-hover-lift" onClick={onClick}>
      <ArrowLeft size={16} aria-hidden="true" />
      <span>上一步</span>
    </button>
  );
}

export function ForwardButton({
  onClick,
  disabled,
  children,
}: {
  onClick: () => void;
  disabled?: boolean;
  children: ComponentChildren;
}) {
  return (
    <button type="button" class="btn btn-primary btn-hover-lift" disabled={disabled} onClick={onClick}>
      <span>{children}</span>
      <ArrowRight size={16} aria-hidden="true" />
    </button>
  );
}

export function NavRow({ children }: { children: ComponentChildren }) {
  return <div class="nav-row">{children}</div>;
}
