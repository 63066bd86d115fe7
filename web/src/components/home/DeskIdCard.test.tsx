// @vitest-environment jsdom
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { COPIED_FEEDBACK_MS, DeskIdCard } from "./DeskIdCard";

type CardProps = Parameters<typeof DeskIdCard>[0];

function renderCard(overrides: Partial<CardProps> = {}) {
  const props: CardProps = {
    deviceId: "123456789",
    status: "connected",
    serverUrl: "ws://127.0.0.1:8787/ws",
    runtimeName: "Browser Viewer",
    onServerUrlChange: vi.fn(),
    onReconnect: vi.fn(),
    ...overrides,
  };
  return { ...render(<DeskIdCard {...props} />), props };
}

function stubClipboard(writeText: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
}

const copyButton = () => screen.getByTitle<HTMLButtonElement>("Copy Desk ID");

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  Reflect.deleteProperty(navigator, "clipboard");
});

describe("DeskIdCard", () => {
  it.each([
    ["connected", "Online"],
    ["connecting", "Connecting..."],
    ["disconnected", "Offline"],
  ] as const)("shows the %s status as %s", (status, text) => {
    const { container } = renderCard({ status });
    const pill = container.querySelector(".status-pill")!;
    expect(pill.classList.contains(`status-${status}`)).toBe(true);
    expect(pill.textContent).toBe(text);
  });

  it("shows the own Desk ID grouped", () => {
    renderCard();
    expect(screen.getByText("123 456 789").className).toBe("desk-id-value");
  });

  it("shows dashes and disables Copy without a Desk ID", () => {
    renderCard({ deviceId: null });
    expect(screen.getByText("--- --- ---")).toBeTruthy();
    expect(copyButton().disabled).toBe(true);
  });

  it("copies the grouped form and says so for a while", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    stubClipboard(writeText);
    renderCard();
    await act(async () => {
      fireEvent.click(copyButton());
    });
    expect(writeText).toHaveBeenCalledExactlyOnceWith("123 456 789");
    expect(copyButton().textContent).toBe("Copied");
    act(() => vi.advanceTimersByTime(COPIED_FEEDBACK_MS - 1));
    expect(copyButton().textContent).toBe("Copied");
    act(() => vi.advanceTimersByTime(1));
    expect(copyButton().textContent).toBe("Copy ID");
  });

  it("stays silent when the clipboard refuses", async () => {
    stubClipboard(() => Promise.reject(new Error("denied")));
    renderCard();
    await act(async () => {
      fireEvent.click(copyButton());
    });
    expect(copyButton().textContent).toBe("Copy ID");
  });

  it("hands every server field edit to the controller, and reconnects only on the button", () => {
    const { props } = renderCard();
    fireEvent.change(screen.getByLabelText("Signaling Server"), { target: { value: "ws://10.0.0.2:8787/ws" } });
    expect(props.onServerUrlChange).toHaveBeenCalledExactlyOnceWith("ws://10.0.0.2:8787/ws");
    expect(props.onReconnect).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Reconnect" }));
    expect(props.onReconnect).toHaveBeenCalledOnce();
  });

  it("keeps the server field and Reconnect usable while offline", () => {
    renderCard({ status: "disconnected", deviceId: null });
    expect(screen.getByLabelText<HTMLInputElement>("Signaling Server").disabled).toBe(false);
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Reconnect" }).disabled).toBe(false);
  });

  it("names the runtime in the security note", () => {
    const { container } = renderCard({ runtimeName: "Native Desktop (Mirrant Shell)" });
    expect(container.querySelector(".security-note")!.textContent).toBe(
      "Incoming sessions always require your explicit approval. Runtime: Native Desktop (Mirrant Shell)",
    );
  });
});
