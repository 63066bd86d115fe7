import type { ComponentProps, ReactNode } from "react";
import { Radio } from "lucide-react";
import type { IncomingRequest, SessionPermissions } from "./shared/types";
import { ErrorBoundary } from "./components/ErrorBoundary";
import { HomeScreen } from "./components/home/HomeScreen";
import { IncomingRequestDialog } from "./components/IncomingRequestDialog";

type HomeScreenProps = ComponentProps<typeof HomeScreen>;

interface AppFrameProps {
  notice: string | null | undefined;
  onDismissNotice: () => void;
  home: HomeScreenProps;
  /** The session screen while a session exists; the home screen shows otherwise. */
  session: ReactNode | null | undefined;
  onDisconnect: () => void;
  incomingRequest: IncomingRequest | null | undefined;
  onAccept: (sessionId: string, permissions: SessionPermissions) => void;
  onReject: (sessionId: string) => void;
}

function TopHeader() {
  return (
    <header className="top-header">
      <div className="brand">
        <Radio className="accent-icon" size={24} aria-hidden="true" />
        <h1>Mirrant</h1>
        <span className="version-chip">Phase 2 Audio</span>
      </div>
      <span className="muted">Clean-Room WebRTC Remote Desktop</span>
    </header>
  );
}

function NoticeBar({ notice, onDismiss }: { notice: string; onDismiss: () => void }) {
  return (
    <div className="notice-bar" role="status">
      <span>{notice}</span>
      <button type="button" className="btn-link" onClick={onDismiss}>
        Dismiss
      </button>
    </div>
  );
}

/** The page frame that stays on screen in every state of the program. */
export function AppFrame(props: AppFrameProps) {
  return (
    <div className="app-shell">
      <TopHeader />
      {props.notice ? <NoticeBar notice={props.notice} onDismiss={props.onDismissNotice} /> : null}
      <main className="main-content">
        {props.session != null ? (
          // Recovering from a broken session screen ends that session.
          <ErrorBoundary fallbackTitle="Session view recovered from an error" onReset={props.onDisconnect}>
            {props.session}
          </ErrorBoundary>
        ) : (
          <HomeScreen {...props.home} />
        )}
      </main>
      {props.incomingRequest && (
        <IncomingRequestDialog request={props.incomingRequest} onAccept={props.onAccept} onReject={props.onReject} />
      )}
    </div>
  );
}
