// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { KEYBOARD_MODE_KEY } from "../../app/remoteView/keyboardInput";
import { Profiler } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { INITIAL_STATS, NO_PERMISSIONS, type DisplayInfo } from "../../shared/types";
import type { ChatMessage } from "../../app/features/featureMessages";
import { PERMISSION_REQUEST_STATE_INITIAL } from "../../app/permissionEscalation";
import { SessionView, type SessionViewProps } from "./SessionView";
import { playbackInstall } from "./testSupport";

let soundRefused = false;
let playbackRestore: () => void;
beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date("2026-01-01T00:00:00Z"));
  soundRefused = false;
  playbackRestore = playbackInstall(() => soundRefused);
});
afterEach(() => {
  cleanup();
  playbackRestore();
  vi.useRealTimers();
});

const display = (index: number, isPrimary: boolean): DisplayInfo => ({
  index,
  name: `DISPLAY${index + 1}`,
  width: 1920,
  height: 1080,
  left: 0,
  top: 0,
  is_primary: isPrimary,
});

const chat = (n: number): ChatMessage => ({
  id: `chat-${n}`,
  sender: "Host",
  text: `m${n}`,
  timestampMs: n,
  isOwn: false,
});

/** Places that show nothing, for tests of the screen around them. */
const NO_SLOTS: SessionViewProps["slots"] = {
  callPanel: () => null,
  webcamPip: () => null,
  chatDrawer: () => null,
  clipboardDrawer: () => null,
  filesDrawer: () => null,
  annotationOverlay: () => null,
};

function baseProps(patch: Partial<SessionViewProps> = {}): SessionViewProps {
  return {
    role: "viewer",
    peerId: "123456789",
    permissions: { ...NO_PERMISSIONS, allow_control: true },
    remoteStream: null,
    hasRemoteAudio: false,
    hasLocalAudioTrack: false,
    localAudioActive: false,
    stats: { ...INITIAL_STATS, connectionState: "connected", fps: 30, rttMs: 42 },
    qualityPreset: "auto",
    displays: [],
    activeDisplayIndex: 0,
    chatMessages: [],
    annotationStrokes: [],
    isRecording: false,
    recordingStartedAtMs: null,
    peerRecording: false,
    onInputEvent: vi.fn(),
    onDisconnect: vi.fn(),
    onSwitchMonitor: vi.fn(),
    onQualityChange: vi.fn(),
    onToggleRecording: vi.fn(),
    onAddAnnotationStroke: vi.fn(),
    onClearAnnotations: vi.fn(),
    audioRequestState: PERMISSION_REQUEST_STATE_INITIAL,
    controlRequestState: PERMISSION_REQUEST_STATE_INITIAL,
    audioRequestBusy: false,
    pendingAudioRequest: null,
    pendingControlRequestId: null,
    pendingFileRequestId: null,
    callState: "idle",
    callType: "audio",
    remoteVoiceStream: null,
    onRequestAudio: vi.fn(),
    onRequestControl: vi.fn(),
    onHostAllowAudio: vi.fn(),
    onHostDeclineAudio: vi.fn(),
    onHostStopAudio: vi.fn(),
    onHostAllowControl: vi.fn(),
    onHostRevokeControl: vi.fn(),
    onHostDeclineControl: vi.fn(),
    onHostAllowFileTransfer: vi.fn(),
    onHostDeclineFileTransfer: vi.fn(),
    onStartAudioCall: vi.fn(),
    onStartVideoCall: vi.fn(),
    slots: NO_SLOTS,
    ...patch,
  };
}

function renderView(patch: Partial<SessionViewProps> = {}) {
  const props = baseProps(patch);
  const view = render(<SessionView {...props} />);
  const rerender = (next: Partial<SessionViewProps>) => view.rerender(<SessionView {...props} {...next} />);
  const bar = () => view.container.querySelector(".session-bar") as HTMLElement;
  return { view, props, rerender, bar };
}

const button = (name: string | RegExp) => screen.queryByRole("button", { name });

describe("toolbar items by role", () => {
  it("a host's toolbar has no viewer-only items and never hides", async () => {
    const { bar } = renderView({ role: "host", permissions: { ...NO_PERMISSIONS, allow_control: true } });
    for (const name of [
      "Hide",
      "Pin",
      "Unpin",
      "Fullscreen",
      "Draw",
      "View Only",
      "Control Active",
      "Mute",
      "Request Audio",
      "Request Control",
    ]) {
      expect(button(name)).toBeNull();
    }
    expect(button("Revoke Control")).not.toBeNull();
    expect(button("Enable Audio")).not.toBeNull();
    expect(screen.getByText("Sharing Your Screen")).toBeTruthy();
    await act(async () => {
      vi.advanceTimersByTime(10_000);
    });
    expect(bar().className).toBe("session-bar");
  });

  it("the host card summarises the permissions", () => {
    const { view } = renderView({
      role: "host",
      permissions: { allow_control: true, allow_clipboard: false, allow_file_transfer: true, allow_audio: true },
      hasLocalAudioTrack: true,
      localAudioActive: true,
    });
    const card = view.container.querySelector(".host-active-card") as HTMLElement;
    expect(card.textContent).toContain("Desk 123 456 789 is currently connected to your screen.");
    const items = [...card.querySelectorAll(".host-perm-summary li")].map((li) => li.textContent);
    expect(items).toEqual([
      "Mouse & Keyboard Control: Allowed",
      "Clipboard Sync: Blocked",
      "File Transfer: Allowed",
      "Content Audio: Sharing (System / Tab)",
    ]);
    expect(view.container.querySelector(".video-stage")).toBeNull();
  });

  it("shows the viewer's badge, peer and metrics", () => {
    const { bar } = renderView();
    expect(within(bar()).getByText("Viewing Remote Desk")).toBeTruthy();
    expect(within(bar()).getByText("Peer: 123 456 789")).toBeTruthy();
    expect(within(bar()).getByText("connected · 30 FPS · 42 ms")).toBeTruthy();
  });

  it.each([
    [[display(0, true)], null],
    [
      [display(0, true), display(1, false)],
      ["Display 1 (Primary)", "Display 2"],
    ],
  ])("display selector for %o", (displays, options) => {
    renderView({ displays });
    const select = screen.queryByRole("combobox", { name: "Select host display" });
    if (options === null) expect(select).toBeNull();
    else expect([...(select as HTMLSelectElement).options].map((o) => o.textContent)).toEqual(options);
  });

  it("passes the chosen display and preset on", () => {
    const { props } = renderView({ displays: [display(0, true), display(1, false)] });
    fireEvent.change(screen.getByRole("combobox", { name: "Select host display" }), { target: { value: "1" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Stream quality preset" }), {
      target: { value: "low_bandwidth" },
    });
    expect(props.onSwitchMonitor).toHaveBeenCalledWith(1);
    expect(props.onQualityChange).toHaveBeenCalledWith("low_bandwidth");
  });

  it("keeps the keyboard mode the viewer chose, for this and later sessions", () => {
    localStorage.removeItem(KEYBOARD_MODE_KEY);
    const { view } = renderView();
    const mode = () => screen.getByRole("combobox", { name: "Keyboard mode" }) as HTMLSelectElement;
    expect([...mode().options].map((o) => o.textContent)).toEqual(["Physical keys", "Characters"]);
    expect(mode().value).toBe("physical");
    expect(view.container.querySelector(".stage-text-input")).toBeNull();
    fireEvent.change(mode(), { target: { value: "characters" } });
    expect(view.container.querySelector(".stage-text-input")).not.toBeNull();
    view.unmount();
    renderView();
    expect(mode().value).toBe("characters");
    expect(localStorage.getItem(KEYBOARD_MODE_KEY)).toBe("characters");
    localStorage.removeItem(KEYBOARD_MODE_KEY);
  });

  it("offers no keyboard mode without control", () => {
    renderView({ permissions: NO_PERMISSIONS });
    expect(screen.queryByRole("combobox", { name: "Keyboard mode" })).toBeNull();
  });

  it.each([
    ["new", true],
    ["connecting", true],
    ["connected", false],
  ] as const)("the Call button with the connection %s is disabled: %s", (connectionState, disabled) => {
    renderView({ stats: { ...INITIAL_STATS, connectionState } });
    expect((button("Call") as HTMLButtonElement).disabled).toBe(disabled);
  });

  it("the call menu starts a call and closes", () => {
    const onStartVideoCall = vi.fn();
    renderView({ onStartVideoCall });
    fireEvent.click(button("Call") as HTMLElement);
    fireEvent.click(screen.getByRole("menuitem", { name: "Video Call (PiP)" }));
    expect(onStartVideoCall).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("menu")).toBeNull();
  });
});

describe("chat and recording texts", () => {
  it("counts unread chat and keeps it at zero while the drawer is open", () => {
    const chatDrawer = vi.fn(({ open }: { open: boolean }) => (open ? <div>chat drawer</div> : null));
    const { rerender } = renderView({ chatMessages: [chat(1), chat(2), chat(3)], slots: { ...NO_SLOTS, chatDrawer } });
    expect(button("Chat (3)")).not.toBeNull();
    fireEvent.click(button("Chat (3)") as HTMLElement);
    expect(button("Chat")).not.toBeNull();
    expect(screen.getByText("chat drawer")).toBeTruthy();
    rerender({ chatMessages: [chat(1), chat(2), chat(3), chat(4)], slots: { ...NO_SLOTS, chatDrawer } });
    expect(button("Chat")).not.toBeNull();
    fireEvent.click(button("Chat") as HTMLElement);
    expect(button("Chat")).not.toBeNull();
    rerender({ chatMessages: [chat(1), chat(2), chat(3), chat(4), chat(5)], slots: { ...NO_SLOTS, chatDrawer } });
    expect(button("Chat (1)")).not.toBeNull();
  });

  it("opening one drawer closes the other", () => {
    renderView({
      slots: {
        ...NO_SLOTS,
        filesDrawer: ({ open }) => (open ? <div>files open</div> : null),
        clipboardDrawer: ({ open }) => (open ? <div>clipboard open</div> : null),
      },
    });
    fireEvent.click(button("Clip") as HTMLElement);
    expect(screen.queryByText("clipboard open")).not.toBeNull();
    fireEvent.click(button("Files") as HTMLElement);
    expect(screen.queryByText("clipboard open")).toBeNull();
    expect(screen.queryByText("files open")).not.toBeNull();
    fireEvent.click(button("Files") as HTMLElement);
    expect(screen.queryByText("files open")).toBeNull();
  });

  it("counts the own recording up and names the peer's", async () => {
    const startedAt = Date.now() - 61_000;
    const { rerender } = renderView({ isRecording: true, recordingStartedAtMs: startedAt });
    await act(async () => {
      vi.advanceTimersByTime(500);
    });
    expect(screen.getByRole("status").textContent).toBe("REC · 01:01");
    expect(button("Stop Rec")?.className).toContain("btn-rec-active");
    rerender({ isRecording: false, recordingStartedAtMs: null, peerRecording: true });
    expect(screen.getByRole("status").textContent).toBe("Peer Recording");
  });
});

describe("auto-hide", () => {
  it("Hide floats the toolbar away; the pill brings it back for 2500 ms", async () => {
    const { bar, view } = renderView();
    expect(bar().className).toBe("session-bar");
    fireEvent.click(button("Hide") as HTMLElement);
    expect(bar().className).toBe("session-bar session-bar-overlay session-bar-hidden");
    const pill = view.container.querySelector(".session-grab-pill") as HTMLElement;
    expect(pill.getAttribute("aria-label")).toBe("Show session toolbar");
    fireEvent.click(pill);
    expect(bar().className).toBe("session-bar session-bar-overlay");
    expect(view.container.querySelector(".session-grab-pill")).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(2499);
    });
    expect(bar().className).toBe("session-bar session-bar-overlay");
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(bar().className).toContain("session-bar-hidden");
  });

  it("hovering keeps the toolbar out; leaving restarts the countdown", async () => {
    const { bar } = renderView();
    fireEvent.click(button("Hide") as HTMLElement);
    fireEvent.click(document.querySelector(".session-grab-pill") as HTMLElement);
    fireEvent.pointerEnter(bar(), { pointerType: "mouse" });
    await act(async () => {
      vi.advanceTimersByTime(60_000);
    });
    expect(bar().className).not.toContain("session-bar-hidden");
    fireEvent.pointerLeave(bar(), { pointerType: "mouse" });
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    expect(bar().className).not.toContain("session-bar-hidden");
    await act(async () => {
      vi.advanceTimersByTime(500);
    });
    expect(bar().className).toContain("session-bar-hidden");
  });

  it("Pin puts the toolbar back above the frame; Unpin lets it float", () => {
    const { bar } = renderView();
    fireEvent.click(button("Hide") as HTMLElement);
    fireEvent.click(document.querySelector(".session-grab-pill") as HTMLElement);
    fireEvent.click(button("Pin") as HTMLElement);
    expect(bar().className).toBe("session-bar");
    expect(button("Pin")).toBeNull();
    expect(button("Unpin")).toBeNull();
  });

  it("a mouse near the frame's top edge reveals the toolbar", () => {
    const { bar, view } = renderView();
    fireEvent.click(button("Hide") as HTMLElement);
    const frame = view.container.querySelector(".session-viewer-frame") as HTMLElement;
    fireEvent.pointerMove(frame, { pointerType: "mouse", clientY: 40 });
    expect(bar().className).toContain("session-bar-hidden");
    fireEvent.pointerMove(frame, { pointerType: "mouse", clientY: 12 });
    expect(bar().className).not.toContain("session-bar-hidden");
  });

  it("moves in the reveal band keep the toolbar out until 2500 ms after the last one", async () => {
    const { bar, view } = renderView();
    fireEvent.click(button("Hide") as HTMLElement);
    const frame = view.container.querySelector(".session-viewer-frame") as HTMLElement;
    fireEvent.pointerMove(frame, { pointerType: "mouse", clientY: 5 });
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    fireEvent.pointerMove(frame, { pointerType: "mouse", clientY: 6 });
    await act(async () => {
      vi.advanceTimersByTime(2000);
    });
    expect(bar().className).not.toContain("session-bar-hidden");
    await act(async () => {
      vi.advanceTimersByTime(499);
    });
    expect(bar().className).not.toContain("session-bar-hidden");
    await act(async () => {
      vi.advanceTimersByTime(1);
    });
    expect(bar().className).toContain("session-bar-hidden");
  });

  it("moves in the reveal band re-render nothing while the toolbar is out", () => {
    let commits = 0;
    const view = render(
      <Profiler id="session" onRender={() => (commits += 1)}>
        <SessionView {...baseProps()} />
      </Profiler>,
    );
    fireEvent.click(button("Hide") as HTMLElement);
    const frame = view.container.querySelector(".session-viewer-frame") as HTMLElement;
    fireEvent.pointerMove(frame, { pointerType: "mouse", clientY: 5 });
    const afterReveal = commits;
    for (let i = 0; i < 10; i++) fireEvent.pointerMove(frame, { pointerType: "mouse", clientY: 5 + (i % 3) });
    expect(commits).toBe(afterReveal);
  });

  it("a touch on the stage hides a revealed toolbar", () => {
    const { bar, view } = renderView({ permissions: NO_PERMISSIONS });
    fireEvent.click(button("Hide") as HTMLElement);
    fireEvent.click(document.querySelector(".session-grab-pill") as HTMLElement);
    fireEvent.pointerDown(view.container.querySelector(".video-stage") as HTMLElement, {
      pointerType: "touch",
      pointerId: 4,
    });
    expect(bar().className).toContain("session-bar-hidden");
  });

  it("stays out while content audio is blocked from autoplay", async () => {
    soundRefused = true;
    const stream = { id: "screen" } as unknown as MediaStream;
    const { bar } = renderView({
      remoteStream: stream,
      hasRemoteAudio: true,
      permissions: { ...NO_PERMISSIONS, allow_audio: true },
    });
    await act(async () => {});
    fireEvent.click(button("Hide") as HTMLElement);
    await act(async () => {
      vi.advanceTimersByTime(10_000);
    });
    expect(bar().className).not.toContain("session-bar-hidden");
    expect(button("Unmute")?.getAttribute("title")).toBe("Unmute remote audio");
    const banner = button("Tap to unmute audio") as HTMLElement;
    soundRefused = false;
    await act(async () => {
      fireEvent.click(banner);
    });
    expect(button("Tap to unmute audio")).toBeNull();
    expect(button("Mute")).not.toBeNull();
  });
});

describe("view-only and permissions", () => {
  it("the view-only switch follows allow_control and can be flipped locally", () => {
    const { rerender } = renderView({ permissions: NO_PERMISSIONS });
    expect(button("Request Control")).not.toBeNull();
    rerender({ permissions: { ...NO_PERMISSIONS, allow_control: true } });
    const toggle = button("Control Active") as HTMLElement;
    expect(toggle.getAttribute("title")).toBe("Toggle local View-Only mode");
    fireEvent.click(toggle);
    expect(button("View Only")).not.toBeNull();
  });

  it("shows the host's prompts in the order files, control, audio", () => {
    renderView({
      role: "host",
      pendingFileRequestId: "req-1",
      pendingControlRequestId: "req-2",
      pendingAudioRequest: { requestId: "req-3", audioScope: "system" },
    });
    expect(screen.getAllByRole("alert").map((a) => a.firstChild?.textContent)).toEqual([
      "Viewer is requesting permission to transfer files",
      "Viewer is requesting mouse & keyboard control",
      "Viewer is requesting to hear your shared content's audio",
    ]);
  });

  it("shows the request status note above the picture", () => {
    const state = {
      pending: false,
      cooldownUntilMs: 0,
      permanentlyDeclined: false,
      lastStatusText: "Host revoked remote control.",
    };
    const { view } = renderView({ permissions: NO_PERMISSIONS, controlRequestState: state });
    expect(view.container.querySelector(".audio-status-note")?.textContent).toBe("Host revoked remote control.");
  });
});

describe("page effects", () => {
  it("turns overscroll off while shown and restores it after", () => {
    document.body.style.overscrollBehavior = "contain";
    const { view } = renderView();
    expect(document.body.style.overscrollBehavior).toBe("none");
    expect(document.documentElement.style.overscrollBehavior).toBe("none");
    view.unmount();
    expect(document.body.style.overscrollBehavior).toBe("contain");
    expect(document.documentElement.style.overscrollBehavior).toBe("");
  });

  it("offers the call audio banner when the call's voice is refused", async () => {
    soundRefused = true;
    renderView({ callState: "active", remoteVoiceStream: { id: "voice" } as unknown as MediaStream });
    await act(async () => {});
    const banner = button("Tap to enable call audio") as HTMLElement;
    expect(banner.className).toBe("autoplay-banner");
    soundRefused = false;
    await act(async () => {
      fireEvent.click(banner);
    });
    expect(button("Tap to enable call audio")).toBeNull();
  });
});

describe("fullscreen", () => {
  let fullscreenElement: Element | null = null;
  beforeEach(() => {
    fullscreenElement = null;
    Object.defineProperty(document, "fullscreenElement", { configurable: true, get: () => fullscreenElement });
    Object.defineProperty(document, "exitFullscreen", {
      configurable: true,
      value: vi.fn(() => {
        fullscreenElement = null;
        document.dispatchEvent(new Event("fullscreenchange"));
        return Promise.resolve();
      }),
    });
  });
  afterEach(() => {
    delete (document as { fullscreenElement?: unknown }).fullscreenElement;
    delete (document as { exitFullscreen?: unknown }).exitFullscreen;
  });

  it("takes the whole session screen to fullscreen, floats the toolbar and hides it after 2500 ms", async () => {
    const state = {
      pending: false,
      cooldownUntilMs: 0,
      permanentlyDeclined: false,
      lastStatusText: "Host revoked remote control.",
    };
    const { view, bar } = renderView({ permissions: NO_PERMISSIONS, controlRequestState: state });
    const shell = view.container.querySelector(".session-shell") as HTMLElement;
    shell.requestFullscreen = vi.fn(() => {
      fullscreenElement = shell;
      document.dispatchEvent(new Event("fullscreenchange"));
      return Promise.resolve();
    });
    fireEvent.click(button("Fullscreen") as HTMLElement);
    expect(shell.requestFullscreen).toHaveBeenCalledTimes(1);
    expect(shell.className).toBe("session-shell session-shell-fullscreen");
    expect(view.container.querySelector(".video-stage")?.className).toBe("video-stage video-stage-fullscreen");
    expect(bar().className).toBe("session-bar session-bar-overlay");
    expect(view.container.querySelector(".audio-status-note")).toBeNull();
    expect(button("Pin")).not.toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(2500);
    });
    expect(bar().className).toContain("session-bar-hidden");

    fireEvent.click(document.querySelector(".session-grab-pill") as HTMLElement);
    fireEvent.click(button("Exit Fullscreen") as HTMLElement);
    expect(shell.className).toBe("session-shell");
    // Back in window mode with its own pin: above the frame again.
    expect(bar().className).toBe("session-bar");
  });
});

describe("content audio controls", () => {
  const audible = {
    remoteStream: { id: "screen" } as unknown as MediaStream,
    hasRemoteAudio: true,
    permissions: { ...NO_PERMISSIONS, allow_audio: true },
  };

  it("offers Request Audio instead of the volume control while content audio is not audible", () => {
    const onRequestAudio = vi.fn();
    const { view } = renderView({ ...audible, hasRemoteAudio: false, onRequestAudio });
    expect(view.container.querySelector(".volume-control")).toBeNull();
    fireEvent.click(button("Request Audio") as HTMLElement);
    expect(onRequestAudio).toHaveBeenCalledTimes(1);
  });

  it("mutes, shows 0 on the slider while muted, and a raised volume unmutes", async () => {
    const { view } = renderView(audible);
    await act(async () => {});
    const video = view.container.querySelector("video") as HTMLVideoElement;
    const slider = screen.getByRole("slider", { name: "Remote audio volume" }) as HTMLInputElement;
    expect(slider.value).toBe("0.85");
    expect(video.muted).toBe(false);
    expect(video.volume).toBeCloseTo(0.85);

    await act(async () => {
      fireEvent.click(button("Mute") as HTMLElement);
    });
    expect(video.muted).toBe(true);
    expect(slider.value).toBe("0");
    expect(button("Unmute")?.getAttribute("title")).toBe("Unmute remote audio");

    await act(async () => {
      fireEvent.change(slider, { target: { value: "0.5" } });
    });
    expect(video.muted).toBe(false);
    expect(video.volume).toBeCloseTo(0.5);
    expect(button("Mute")?.getAttribute("title")).toBe("Mute remote audio");
  });

  it("keeps the floating toolbar out while the slider is dragged", async () => {
    const { bar } = renderView(audible);
    await act(async () => {});
    fireEvent.click(button("Hide") as HTMLElement);
    fireEvent.click(document.querySelector(".session-grab-pill") as HTMLElement);
    fireEvent.pointerDown(screen.getByRole("slider"));
    await act(async () => {
      vi.advanceTimersByTime(10_000);
    });
    expect(bar().className).not.toContain("session-bar-hidden");
    fireEvent.pointerUp(window);
    await act(async () => {
      vi.advanceTimersByTime(2500);
    });
    expect(bar().className).toContain("session-bar-hidden");
  });
});
