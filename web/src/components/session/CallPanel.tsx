// The call banner below the session toolbar: an incoming call with its answer
// buttons and ring controls, an outgoing call that rings, the running call with
// microphone, push-to-talk, camera and timer, and the notice of the last call.
// It keeps only display state (push-to-talk, the clock); the call itself lives
// in the controller.

import {
  BellOff,
  Mic,
  MicOff,
  Phone,
  PhoneIncoming,
  PhoneOff,
  Radio,
  Video,
  VideoOff,
  Volume2,
  VolumeX,
} from "lucide-react";
import { useEffect, useRef, useState, type ReactNode, type SyntheticEvent } from "react";
import type { CallState, RingtonePrefs } from "../../app/calls";
import type { CallType } from "../../session/controlProtocol";
import { formatClock } from "./toolbarModel";
import { isInSideDrawer } from "./SideDrawer";

export const CALL_CLOCK_REFRESH_MS = 500;

export interface CallPanelProps {
  callState: CallState;
  callType: CallType;
  peerLabel: string;
  callStartedAtMs: number | null;
  micMuted: boolean;
  micListenOnly?: boolean;
  cameraEnabled?: boolean;
  ringtoneBlocked: boolean;
  ringtonePrefs: RingtonePrefs;
  callNotice: string | null;
  onAccept(audioOnly: boolean): void;
  onReject(): void;
  onCancel(): void;
  onEnd(): void;
  onToggleMicMute(): void;
  onToggleCamera?(): void;
  onEnableSound(): void;
  onToggleRingtoneMute(): void;
  onToggleDnd(): void;
}

/** Seconds of a call that became active at `startedAtMs`, as the panel's timer counts them. */
export function callElapsedSeconds(startedAtMs: number | null, nowMs: number): number {
  if (startedAtMs === null) return 0;
  return Math.max(0, Math.floor((nowMs - startedAtMs) / 1000));
}

export function pttButtonText(pttOn: boolean, talking: boolean): string {
  if (!pttOn) return "PTT";
  return talking ? "PTT: Talking" : "PTT: Hold Space";
}

/** Typing a space into a field is typing, not talking. */
function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || (target as HTMLElement).isContentEditable;
}

const isSpace = (event: KeyboardEvent) => event.code === "Space" || event.key === " ";

/** Pointer, wheel and key activity on the banner stays on the banner, away from the remote view. */
const stop = (event: SyntheticEvent) => event.stopPropagation();

function buttonClass(kind: "secondary" | "primary" | "danger", active = false): string {
  const classes = ["btn", "btn-sm", `btn-${kind}`];
  if (active) classes.push("btn-active");
  return classes.join(" ");
}

/** The live microphone as push-to-talk drives it: the newest value, read from window listeners. */
function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

export function CallPanel(props: CallPanelProps) {
  const { callState, callType } = props;
  const video = callType === "video";
  const listenOnly = props.micListenOnly ?? false;
  const cameraEnabled = props.cameraEnabled ?? false;
  const active = callState === "active";

  const [pttOn, setPttOn] = useState(false);
  const [talking, setTalking] = useState(false);
  const [nowMs, setNowMs] = useState(() => Date.now());

  // The clock reads the time at once, then every half second while the call runs.
  const ticking = active && props.callStartedAtMs !== null;
  useEffect(() => {
    if (!ticking) return;
    setNowMs(Date.now());
    const interval = setInterval(() => setNowMs(Date.now()), CALL_CLOCK_REFRESH_MS);
    return () => clearInterval(interval);
  }, [ticking]);

  // Push-to-talk takes Space from the whole window, ahead of the remote view's
  // own key capture, and only while it is on in a call with a microphone.
  const micMuted = useLatest(props.micMuted);
  const toggleMic = useLatest(props.onToggleMicMute);
  const pttListening = active && pttOn && !listenOnly;
  useEffect(() => {
    if (!pttListening) return;
    const onKeyDown = (event: KeyboardEvent) => {
      // Keys in a drawer belong to the drawer, even though this listener hears them first.
      if (!isSpace(event) || isTextEntry(event.target) || isInSideDrawer(event.target)) return;
      event.preventDefault();
      event.stopPropagation();
      if (event.repeat) return;
      setTalking(true);
      if (micMuted.current) toggleMic.current();
    };
    const onKeyUp = (event: KeyboardEvent) => {
      if (!isSpace(event)) return;
      if (!isTextEntry(event.target) && !isInSideDrawer(event.target)) {
        event.preventDefault();
        event.stopPropagation();
      }
      setTalking(false);
      if (!micMuted.current) toggleMic.current();
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
      setTalking(false);
    };
  }, [pttListening, micMuted, toggleMic]);

  const togglePtt = () => {
    const on = !pttOn;
    setPttOn(on);
    if (on && !props.micMuted) props.onToggleMicMute();
  };

  // React's wheel listener cannot stop the event before the stage's native one sees it.
  const bannerRef = useRef<HTMLDivElement | null>(null);
  const shown = callState !== "idle" || props.callNotice !== null;
  useEffect(() => {
    const banner = bannerRef.current;
    if (!banner) return;
    const onWheel = (event: WheelEvent) => event.stopPropagation();
    banner.addEventListener("wheel", onWheel);
    return () => banner.removeEventListener("wheel", onWheel);
  }, [shown, callState]);

  if (!shown) return null;

  const banner = (className: string, live: "polite" | "assertive", body: ReactNode) => (
    <div
      ref={bannerRef}
      className={`call-banner ${className}`}
      role={live === "assertive" ? "alert" : "status"}
      aria-live={live}
      onPointerDown={stop}
      onPointerUp={stop}
      onPointerMove={stop}
      onKeyDown={stop}
      onKeyUp={stop}
      onContextMenu={stop}
    >
      {body}
    </div>
  );

  const kindIcon = video ? <Video className="accent-icon" size={18} aria-hidden="true" /> : null;
  const kindText = video ? "Video Call" : "Audio Call";

  if (callState === "idle") {
    return banner(
      "call-banner-notice",
      "polite",
      <div className="audio-request-copy">
        <Phone className="muted-icon" size={16} aria-hidden="true" />
        <span>{props.callNotice}</span>
      </div>,
    );
  }

  if (callState === "ringing_in") {
    const { ringtoneMuted, dnd } = props.ringtonePrefs;
    return banner(
      video ? "call-banner-incoming call-banner-video" : "call-banner-incoming",
      "assertive",
      <>
        <div className="audio-request-copy">
          {kindIcon ?? <PhoneIncoming className="accent-icon" size={18} aria-hidden="true" />}
          <span>
            <strong>{video ? "Incoming Video Call" : "Incoming Audio Call"}</strong> from {props.peerLabel}
          </span>
        </div>
        <div className="audio-request-actions">
          {props.ringtoneBlocked && (
            <button type="button" className={buttonClass("secondary")} onClick={props.onEnableSound}>
              <Volume2 size={15} aria-hidden="true" />
              Tap to enable call sound
            </button>
          )}
          <button
            type="button"
            className={buttonClass("secondary")}
            title={ringtoneMuted ? "Unmute ringtone" : "Mute ringtone"}
            aria-label={ringtoneMuted ? "Unmute ringtone" : "Mute ringtone"}
            aria-pressed={ringtoneMuted}
            onClick={props.onToggleRingtoneMute}
          >
            {ringtoneMuted ? <VolumeX size={15} aria-hidden="true" /> : <Volume2 size={15} aria-hidden="true" />}
          </button>
          <button
            type="button"
            className={buttonClass("secondary", dnd)}
            title="Toggle Do Not Disturb (silence ringtones)"
            aria-label="Toggle Do Not Disturb (silence ringtones)"
            aria-pressed={dnd}
            onClick={props.onToggleDnd}
          >
            <BellOff size={15} aria-hidden="true" />
          </button>
          {video && (
            <button
              type="button"
              className={buttonClass("secondary")}
              title="Join with microphone only (camera stays off)"
              onClick={() => props.onAccept(true)}
            >
              <Phone size={15} aria-hidden="true" />
              Accept Audio Only
            </button>
          )}
          <button type="button" className={buttonClass("primary")} onClick={() => props.onAccept(false)}>
            {video ? <Video size={15} aria-hidden="true" /> : <Phone size={15} aria-hidden="true" />}
            Accept
          </button>
          <button type="button" className={buttonClass("danger")} onClick={props.onReject}>
            <PhoneOff size={15} aria-hidden="true" />
            Reject
          </button>
        </div>
      </>,
    );
  }

  if (callState === "ringing_out") {
    return banner(
      "call-banner-outgoing",
      "polite",
      <>
        <div className="audio-request-copy">
          {kindIcon ?? <Phone className="accent-icon" size={18} aria-hidden="true" />}
          <span>
            Calling {props.peerLabel} ({kindText})…
          </span>
        </div>
        <div className="audio-request-actions">
          <button type="button" className={buttonClass("danger")} onClick={props.onCancel}>
            <PhoneOff size={15} aria-hidden="true" />
            Cancel
          </button>
        </div>
      </>,
    );
  }

  const micOff = listenOnly || props.micMuted;
  const micBadge = listenOnly ? "Listen Only (no mic)" : props.micMuted ? "Mic Muted" : "Mic Live";
  return banner(
    "call-banner-active",
    "polite",
    <>
      <div className="audio-request-copy">
        <span className={micOff ? "mic-live-badge mic-muted-badge" : "mic-live-badge"}>
          {micOff ? <MicOff size={14} aria-hidden="true" /> : <Mic size={14} aria-hidden="true" />}
          {micBadge}
        </span>
        {video && (
          <span className={cameraEnabled ? "mic-live-badge" : "mic-live-badge mic-muted-badge"}>
            {cameraEnabled ? <Video size={14} aria-hidden="true" /> : <VideoOff size={14} aria-hidden="true" />}
            {cameraEnabled ? "Camera Live" : "Camera Off"}
          </span>
        )}
        <span className="session-metric call-clock">
          {kindText} · {formatClock(callElapsedSeconds(props.callStartedAtMs, nowMs))}
        </span>
      </div>
      <div className="audio-request-actions">
        {!listenOnly && (
          <button
            type="button"
            className={buttonClass("secondary", props.micMuted)}
            title={props.micMuted ? "Unmute your microphone" : "Mute your microphone"}
            onClick={props.onToggleMicMute}
          >
            {props.micMuted ? <MicOff size={15} aria-hidden="true" /> : <Mic size={15} aria-hidden="true" />}
            {props.micMuted ? "Unmute Mic" : "Mute Mic"}
          </button>
        )}
        {!listenOnly && (
          <button
            type="button"
            className={buttonClass("secondary", pttOn)}
            title="Toggle Push-to-Talk (hold Space to speak)"
            aria-pressed={pttOn}
            onClick={togglePtt}
          >
            <Radio size={15} aria-hidden="true" />
            {pttButtonText(pttOn, talking)}
          </button>
        )}
        {video && props.onToggleCamera && (
          <button
            type="button"
            className={buttonClass("secondary", !cameraEnabled)}
            title={cameraEnabled ? "Turn camera off" : "Turn camera on"}
            onClick={props.onToggleCamera}
          >
            {cameraEnabled ? <Video size={15} aria-hidden="true" /> : <VideoOff size={15} aria-hidden="true" />}
            {cameraEnabled ? "Cam Off" : "Cam On"}
          </button>
        )}
        <button type="button" className={buttonClass("danger")} onClick={props.onEnd}>
          <PhoneOff size={15} aria-hidden="true" />
          End Call
        </button>
      </div>
    </>,
  );
}
