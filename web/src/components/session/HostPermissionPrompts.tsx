// The host's prompts for the viewer's permission requests, in the order
// files, control, audio. Each stays until answered or the session ends.

export interface HostPermissionPromptsProps {
  filesPromptOpen: boolean;
  controlPromptOpen: boolean;
  audioPromptOpen: boolean;
  audioRequestBusy: boolean;
  onHostAllowFileTransfer(): void;
  onHostDeclineFileTransfer(): void;
  onHostAllowControl(): void;
  onHostDeclineControl(): void;
  onHostAllowAudio(): void;
  onHostDeclineAudio(): void;
}

export function HostPermissionPrompts(props: HostPermissionPromptsProps) {
  return (
    <>
      {props.filesPromptOpen && (
        <div className="audio-request-toast" role="alert">
          <span>Viewer is requesting permission to transfer files</span>
          <div className="audio-request-actions">
            <button type="button" className="btn btn-sm btn-primary" onClick={props.onHostAllowFileTransfer}>
              Allow Files
            </button>
            <button type="button" className="btn btn-sm btn-secondary" onClick={props.onHostDeclineFileTransfer}>
              Decline
            </button>
          </div>
        </div>
      )}
      {props.controlPromptOpen && (
        <div className="audio-request-toast control-request-toast" role="alert">
          <span>Viewer is requesting mouse &amp; keyboard control</span>
          <div className="audio-request-actions">
            <button type="button" className="btn btn-sm btn-primary" onClick={props.onHostAllowControl}>
              Allow Control
            </button>
            <button type="button" className="btn btn-sm btn-secondary" onClick={props.onHostDeclineControl}>
              Decline
            </button>
          </div>
        </div>
      )}
      {props.audioPromptOpen && (
        <div className="audio-request-toast" role="alert">
          <span>Viewer is requesting to hear your shared content's audio</span>
          <div className="audio-request-actions">
            <button
              type="button"
              className="btn btn-sm btn-primary"
              disabled={props.audioRequestBusy}
              onClick={props.onHostAllowAudio}
            >
              {props.audioRequestBusy ? "Allowing..." : "Allow Audio"}
            </button>
            <button
              type="button"
              className="btn btn-sm btn-secondary"
              disabled={props.audioRequestBusy}
              onClick={props.onHostDeclineAudio}
            >
              Decline
            </button>
          </div>
        </div>
      )}
    </>
  );
}
