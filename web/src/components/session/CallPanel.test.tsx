// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { CallPanel, type CallPanelProps } from "./CallPanel";

const START = new Date("2026-01-01T00:00:00Z").getTime();

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(START);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function props(patch: Partial<CallPanelProps> = {}): CallPanelProps {
  return {
    callState: "idle",
    callType: "audio",
    peerLabel: "Host 123 456 789",
    callStartedAtMs: null,
    micMuted: false,
    ringtoneBlocked: false,
    ringtonePrefs: { ringtoneMuted: false, dnd: false },
    callNotice: null,
    onAccept: vi.fn(),
    onReject: vi.fn(),
    onCancel: vi.fn(),
    onEnd: vi.fn(),
    onToggleMicMute: vi.fn(),
    onToggleCamera: vi.fn(),
    onEnableSound: vi.fn(),
    onToggleRingtoneMute: vi.fn(),
    onToggleDnd: vi.fn(),
    ...patch,
  };
}

/** The banner as a user meets it: its classes and role, its words, and each button's label, tooltip and style. */
function banner(container: HTMLElement) {
  const root = container.querySelector(".call-banner");
  if (!root) return null;
  return {
    className: root.className,
    role: root.getAttribute("role"),
    live: root.getAttribute("aria-live"),
    copy: root.querySelector(".audio-request-copy")?.textContent,
    badges: [...root.querySelectorAll(".mic-live-badge")].map((badge) => badge.className),
    buttons: [...root.querySelectorAll("button")].map((button) =>
      [button.textContent || "(icon)", button.title, button.className].join(" | "),
    ),
  };
}

const IDLE_SILENT = props();

describe("CallPanel forms", () => {
  it.each([
    ["idle without a notice", IDLE_SILENT, null],
    [
      "idle with a notice",
      props({ callNotice: "Missed call" }),
      {
        className: "call-banner call-banner-notice",
        role: "status",
        live: "polite",
        copy: "Missed call",
        badges: [],
        buttons: [],
      },
    ],
    [
      "an incoming audio call",
      props({ callState: "ringing_in" }),
      {
        className: "call-banner call-banner-incoming",
        role: "alert",
        live: "assertive",
        copy: "Incoming Audio Call from Host 123 456 789",
        badges: [],
        buttons: [
          "(icon) | Mute ringtone | btn btn-sm btn-secondary",
          "(icon) | Toggle Do Not Disturb (silence ringtones) | btn btn-sm btn-secondary",
          "Accept |  | btn btn-sm btn-primary",
          "Reject |  | btn btn-sm btn-danger",
        ],
      },
    ],
    [
      "an incoming video call whose ring is blocked",
      props({ callState: "ringing_in", callType: "video", ringtoneBlocked: true }),
      {
        className: "call-banner call-banner-incoming call-banner-video",
        role: "alert",
        live: "assertive",
        copy: "Incoming Video Call from Host 123 456 789",
        badges: [],
        buttons: [
          "Tap to enable call sound |  | btn btn-sm btn-secondary",
          "(icon) | Mute ringtone | btn btn-sm btn-secondary",
          "(icon) | Toggle Do Not Disturb (silence ringtones) | btn btn-sm btn-secondary",
          "Accept Audio Only | Join with microphone only (camera stays off) | btn btn-sm btn-secondary",
          "Accept |  | btn btn-sm btn-primary",
          "Reject |  | btn btn-sm btn-danger",
        ],
      },
    ],
    [
      "an incoming call with the ringtone muted and do-not-disturb on",
      props({ callState: "ringing_in", ringtonePrefs: { ringtoneMuted: true, dnd: true } }),
      {
        className: "call-banner call-banner-incoming",
        role: "alert",
        live: "assertive",
        copy: "Incoming Audio Call from Host 123 456 789",
        badges: [],
        buttons: [
          "(icon) | Unmute ringtone | btn btn-sm btn-secondary",
          "(icon) | Toggle Do Not Disturb (silence ringtones) | btn btn-sm btn-secondary btn-active",
          "Accept |  | btn btn-sm btn-primary",
          "Reject |  | btn btn-sm btn-danger",
        ],
      },
    ],
    [
      "an outgoing video call",
      props({ callState: "ringing_out", callType: "video", peerLabel: "Viewer 987 654 321" }),
      {
        className: "call-banner call-banner-outgoing",
        role: "status",
        live: "polite",
        copy: "Calling Viewer 987 654 321 (Video Call)…",
        badges: [],
        buttons: ["Cancel |  | btn btn-sm btn-danger"],
      },
    ],
    [
      "an active audio call",
      props({ callState: "active", callStartedAtMs: START - 75_000 }),
      {
        className: "call-banner call-banner-active",
        role: "status",
        live: "polite",
        copy: "Mic LiveAudio Call · 01:15",
        badges: ["mic-live-badge"],
        buttons: [
          "Mute Mic | Mute your microphone | btn btn-sm btn-secondary",
          "PTT | Toggle Push-to-Talk (hold Space to speak) | btn btn-sm btn-secondary",
          "End Call |  | btn btn-sm btn-danger",
        ],
      },
    ],
    [
      "an active video call, muted, camera on",
      props({
        callState: "active",
        callType: "video",
        micMuted: true,
        cameraEnabled: true,
        callStartedAtMs: START - 3_725_000,
      }),
      {
        className: "call-banner call-banner-active",
        role: "status",
        live: "polite",
        copy: "Mic MutedCamera LiveVideo Call · 62:05",
        badges: ["mic-live-badge mic-muted-badge", "mic-live-badge"],
        buttons: [
          "Unmute Mic | Unmute your microphone | btn btn-sm btn-secondary btn-active",
          "PTT | Toggle Push-to-Talk (hold Space to speak) | btn btn-sm btn-secondary",
          "Cam Off | Turn camera off | btn btn-sm btn-secondary",
          "End Call |  | btn btn-sm btn-danger",
        ],
      },
    ],
    [
      "an active video call, camera off, without a camera toggle",
      props({ callState: "active", callType: "video", cameraEnabled: false, onToggleCamera: undefined }),
      {
        className: "call-banner call-banner-active",
        role: "status",
        live: "polite",
        copy: "Mic LiveCamera OffVideo Call · 00:00",
        badges: ["mic-live-badge", "mic-live-badge mic-muted-badge"],
        buttons: [
          "Mute Mic | Mute your microphone | btn btn-sm btn-secondary",
          "PTT | Toggle Push-to-Talk (hold Space to speak) | btn btn-sm btn-secondary",
          "End Call |  | btn btn-sm btn-danger",
        ],
      },
    ],
    [
      "an active video call with the camera off",
      props({ callState: "active", callType: "video", cameraEnabled: false }),
      expect.objectContaining({
        buttons: expect.arrayContaining(["Cam On | Turn camera on | btn btn-sm btn-secondary btn-active"]),
      }),
    ],
    [
      "a listen-only call",
      props({ callState: "active", micListenOnly: true, micMuted: true, callStartedAtMs: START }),
      {
        className: "call-banner call-banner-active",
        role: "status",
        live: "polite",
        copy: "Listen Only (no mic)Audio Call · 00:00",
        badges: ["mic-live-badge mic-muted-badge"],
        buttons: ["End Call |  | btn btn-sm btn-danger"],
      },
    ],
  ])("%s", (_name, given, expected) => {
    const { container } = render(<CallPanel {...given} />);
    expect(banner(container)).toEqual(expected);
  });

  it("every button reaches its operation", () => {
    const handlers = props();
    const { rerender } = render(<CallPanel {...handlers} callState="ringing_in" callType="video" ringtoneBlocked />);
    fireEvent.click(screen.getByText("Tap to enable call sound"));
    fireEvent.click(screen.getByTitle("Mute ringtone"));
    fireEvent.click(screen.getByTitle("Toggle Do Not Disturb (silence ringtones)"));
    fireEvent.click(screen.getByText("Accept Audio Only"));
    fireEvent.click(screen.getByText("Accept"));
    fireEvent.click(screen.getByText("Reject"));
    expect(handlers.onEnableSound).toHaveBeenCalledTimes(1);
    expect(handlers.onToggleRingtoneMute).toHaveBeenCalledTimes(1);
    expect(handlers.onToggleDnd).toHaveBeenCalledTimes(1);
    expect(vi.mocked(handlers.onAccept).mock.calls).toEqual([[true], [false]]);
    expect(handlers.onReject).toHaveBeenCalledTimes(1);

    rerender(<CallPanel {...handlers} callState="ringing_out" />);
    fireEvent.click(screen.getByText("Cancel"));
    expect(handlers.onCancel).toHaveBeenCalledTimes(1);

    rerender(<CallPanel {...handlers} callState="active" callType="video" cameraEnabled />);
    fireEvent.click(screen.getByText("Mute Mic"));
    fireEvent.click(screen.getByText("Cam Off"));
    fireEvent.click(screen.getByText("End Call"));
    expect(handlers.onToggleMicMute).toHaveBeenCalledTimes(1);
    expect(handlers.onToggleCamera).toHaveBeenCalledTimes(1);
    expect(handlers.onEnd).toHaveBeenCalledTimes(1);
  });

  it("the clock runs every half second while the call is active", () => {
    const { container } = render(<CallPanel {...props({ callState: "active", callStartedAtMs: START })} />);
    const clock = () => container.querySelector(".session-metric")?.textContent;
    expect(clock()).toBe("Audio Call · 00:00");
    act(() => vi.advanceTimersByTime(75_000));
    expect(clock()).toBe("Audio Call · 01:15");
    act(() => vi.advanceTimersByTime(500));
    expect(clock()).toBe("Audio Call · 01:15");
    act(() => vi.advanceTimersByTime(500));
    expect(clock()).toBe("Audio Call · 01:16");
  });

  it("pointer, wheel and key activity on the banner goes no further", () => {
    const outside = vi.fn();
    render(
      <div onPointerDown={outside} onPointerUp={outside} onKeyDown={outside} onKeyUp={outside}>
        <CallPanel {...props({ callState: "ringing_in" })} />
      </div>,
    );
    const accept = screen.getByText("Accept");
    fireEvent.pointerDown(accept);
    fireEvent.pointerUp(accept);
    fireEvent.keyDown(accept, { key: "a", code: "KeyA" });
    fireEvent.keyUp(accept, { key: "a", code: "KeyA" });
    const wheel = vi.fn();
    document.body.addEventListener("wheel", wheel);
    fireEvent.wheel(accept);
    document.body.removeEventListener("wheel", wheel);
    expect(outside).not.toHaveBeenCalled();
    expect(wheel).not.toHaveBeenCalled();
  });
});

describe("push-to-talk", () => {
  /** A panel whose mute flag follows its own toggles, as the controller's does. */
  function Live({ log, ...patch }: Partial<CallPanelProps> & { log: string[] }) {
    const [muted, setMuted] = useState(patch.micMuted ?? false);
    return (
      <CallPanel
        {...props({ callState: "active", callStartedAtMs: START, ...patch })}
        micMuted={muted}
        onToggleMicMute={() => {
          log.push(muted ? "unmute" : "mute");
          setMuted(!muted);
        }}
      />
    );
  }

  const space = (type: "keyDown" | "keyUp", target: Element = document.body, repeat = false) =>
    act(() => {
      fireEvent[type](target, { key: " ", code: "Space", repeat });
    });

  it("switching on mutes a live microphone; holding Space talks, releasing mutes again", () => {
    const log: string[] = [];
    render(<Live log={log} />);
    const ptt = screen.getByTitle("Toggle Push-to-Talk (hold Space to speak)");
    fireEvent.click(ptt);
    expect(log).toEqual(["mute"]);
    expect(ptt.textContent).toBe("PTT: Hold Space");
    expect(ptt.className).toContain("btn-active");
    space("keyDown");
    space("keyDown", document.body, true);
    expect(ptt.textContent).toBe("PTT: Talking");
    expect(log).toEqual(["mute", "unmute"]);
    space("keyUp");
    expect(ptt.textContent).toBe("PTT: Hold Space");
    expect(log).toEqual(["mute", "unmute", "mute"]);
  });

  it("switching on while muted leaves the microphone muted; switching off leaves it as it is", () => {
    const log: string[] = [];
    render(<Live log={log} micMuted />);
    const ptt = screen.getByTitle("Toggle Push-to-Talk (hold Space to speak)");
    fireEvent.click(ptt);
    fireEvent.click(ptt);
    expect(log).toEqual([]);
    expect(ptt.textContent).toBe("PTT");
  });

  it("Space typed into a text field does not talk", () => {
    const log: string[] = [];
    render(
      <>
        <input aria-label="chat" />
        <Live log={log} />
      </>,
    );
    fireEvent.click(screen.getByTitle("Toggle Push-to-Talk (hold Space to speak)"));
    space("keyDown", screen.getByLabelText("chat"));
    expect(log).toEqual(["mute"]);
    expect(screen.getByText("PTT: Hold Space")).toBeTruthy();
  });

  it("Space on a drawer's button stays with the drawer", () => {
    const log: string[] = [];
    const pressed = vi.fn();
    render(
      <>
        <aside className="side-drawer">
          <button type="button" onClick={pressed}>
            Send My Clipboard
          </button>
        </aside>
        <Live log={log} />
      </>,
    );
    fireEvent.click(screen.getByTitle("Toggle Push-to-Talk (hold Space to speak)"));
    const button = screen.getByRole("button", { name: "Send My Clipboard" });
    space("keyDown", button);
    expect(screen.getByText("PTT: Hold Space")).toBeTruthy();
    const up = new KeyboardEvent("keyup", { key: " ", code: "Space", bubbles: true, cancelable: true });
    act(() => {
      button.dispatchEvent(up);
    });
    expect(up.defaultPrevented).toBe(false);
    expect(log).toEqual(["mute"]);
  });

  it("takes Space ahead of the remote view only while on", () => {
    const log: string[] = [];
    const remote = vi.fn();
    render(
      <div tabIndex={0} aria-label="stage" onKeyDown={remote}>
        <Live log={log} />
      </div>,
    );
    const stage = screen.getByLabelText("stage");
    space("keyDown", stage);
    expect(remote).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByTitle("Toggle Push-to-Talk (hold Space to speak)"));
    space("keyDown", stage);
    space("keyUp", stage);
    expect(remote).toHaveBeenCalledTimes(1);
    act(() => {
      fireEvent.keyDown(stage, { key: "a", code: "KeyA" });
    });
    expect(remote).toHaveBeenCalledTimes(2);
  });

  it("listens to nothing once the call ends, and stays on for the next call", () => {
    const log: string[] = [];
    const { rerender } = render(<Live log={log} />);
    fireEvent.click(screen.getByTitle("Toggle Push-to-Talk (hold Space to speak)"));
    rerender(<Live log={log} callState="idle" />);
    space("keyDown");
    space("keyUp");
    expect(log).toEqual(["mute"]);
    rerender(<Live log={log} callState="active" />);
    expect(screen.getByTitle("Toggle Push-to-Talk (hold Space to speak)").textContent).toBe("PTT: Hold Space");
  });

  it("a listen-only call offers no push-to-talk and takes no Space", () => {
    const log: string[] = [];
    render(<Live log={log} micListenOnly micMuted />);
    expect(screen.queryByTitle("Toggle Push-to-Talk (hold Space to speak)")).toBeNull();
    space("keyDown");
    expect(log).toEqual([]);
  });
});
