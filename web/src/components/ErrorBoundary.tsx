import { Component, Fragment, type ErrorInfo, type ReactNode } from "react";

const DEFAULT_TITLE = "Something went wrong";
const DEFAULT_MESSAGE = "An unexpected UI error occurred.";
const LOG_TAG = "[Mirrant:ErrorBoundary]";

interface ErrorBoundaryProps {
  fallbackTitle?: string;
  onReset?: () => void;
  children?: ReactNode;
}

interface ErrorBoundaryState {
  hasError: boolean;
  errorMessage: string;
  /** Bumped on recovery so the guarded content is built anew, not reused. */
  generation: number;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  return "";
}

/** Keeps a failing screen from leaving the window blank. */
export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { hasError: false, errorMessage: "", generation: 0 };

  static getDerivedStateFromError(error: unknown): Partial<ErrorBoundaryState> {
    return { hasError: true, errorMessage: messageOf(error) || DEFAULT_MESSAGE };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(LOG_TAG, error, info.componentStack);
  }

  private readonly recover = (): void => {
    this.setState((state) => ({
      hasError: false,
      errorMessage: "",
      generation: state.generation + 1,
    }));
    this.props.onReset?.();
  };

  private readonly reload = (): void => {
    window.location.reload();
  };

  render(): ReactNode {
    if (!this.state.hasError) {
      return <Fragment key={this.state.generation}>{this.props.children}</Fragment>;
    }
    return (
      <div className="error-boundary-card" role="alert">
        <h2>{this.props.fallbackTitle ?? DEFAULT_TITLE}</h2>
        <p className="muted">Mirrant prevented a blank screen by catching an unexpected error.</p>
        <pre className="error-boundary-details">{this.state.errorMessage}</pre>
        <div className="audio-request-actions">
          <button type="button" className="btn btn-sm btn-primary" onClick={this.recover}>
            Recover View
          </button>
          <button type="button" className="btn btn-sm btn-secondary" onClick={this.reload}>
            Reload App
          </button>
        </div>
      </div>
    );
  }
}
