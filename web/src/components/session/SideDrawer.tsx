// The frame every side drawer shares: an aside with a titled header and a
// close button. Keys, pointer and wheel events inside it stay there, so typing
// in a drawer never reaches the remote desktop or window-wide shortcuts, and
// Escape closes it.

import type { KeyboardEvent, ReactNode, SyntheticEvent } from "react";
import { X } from "lucide-react";

export interface SideDrawerProps {
  /** The drawer's accessible name. */
  label: string;
  icon: ReactNode;
  title: string;
  closeLabel: string;
  onClose(): void;
  children: ReactNode;
}

const stop = (event: SyntheticEvent) => event.stopPropagation();

/** Whether an event target lies in a side drawer, whose keys are its own. */
export function isInSideDrawer(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(".side-drawer") !== null;
}

export function SideDrawer(props: SideDrawerProps) {
  const onKey = (event: KeyboardEvent<HTMLElement>) => {
    event.stopPropagation();
    if (event.type === "keydown" && event.key === "Escape") {
      event.preventDefault();
      props.onClose();
    }
  };
  return (
    <aside
      className="side-drawer"
      aria-label={props.label}
      onKeyDown={onKey}
      onKeyUp={onKey}
      onPointerDown={stop}
      onPointerUp={stop}
      onPointerMove={stop}
      onPointerCancel={stop}
      onWheel={stop}
    >
      <div className="side-drawer-header">
        <span className="drawer-title">
          {props.icon}
          {props.title}
        </span>
        <button
          type="button"
          className="btn btn-sm btn-secondary"
          aria-label={props.closeLabel}
          onClick={props.onClose}
        >
          <X size={14} aria-hidden="true" />
        </button>
      </div>
      {props.children}
    </aside>
  );
}
