// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage } from "../../app/features/featureMessages";
import { CHAT_TEXT_LIMIT, ChatDrawer, chatTimeText, type ChatDrawerProps } from "./ChatDrawer";

afterEach(cleanup);

const message = (n: number, patch: Partial<ChatMessage> = {}): ChatMessage => ({
  id: `chat-1000-${n}`,
  sender: n % 2 ? "Host" : "You",
  text: `message ${n}`,
  timestampMs: Date.UTC(2026, 0, 1, 9, n),
  isOwn: n % 2 === 0,
  ...patch,
});

function renderDrawer(patch: Partial<ChatDrawerProps> = {}) {
  const props: ChatDrawerProps = { open: true, messages: [], onSend: vi.fn(() => true), onClose: vi.fn(), ...patch };
  const view = render(<ChatDrawer {...props} />);
  const input = () => screen.getByPlaceholderText<HTMLInputElement>("Type a message...");
  const sendButton = () => screen.getByRole<HTMLButtonElement>("button", { name: "Send message" });
  return { ...view, props, input, sendButton };
}

describe("ChatDrawer", () => {
  it("renders nothing while closed", () => {
    const { container } = renderDrawer({ open: false, messages: [message(1)] });
    expect(container.innerHTML).toBe("");
  });

  it("shows the title and the empty line without messages", () => {
    renderDrawer();
    const drawer = screen.getByRole("complementary", { name: "In-session chat" });
    expect(drawer.className).toBe("side-drawer");
    expect(within(drawer).getByText("Session Chat")).toBeTruthy();
    const empty = within(drawer).getByText("No messages yet. Say hi to your peer!");
    expect(empty.className).toBe("muted chat-empty");
  });

  it("lists many messages in order, own right and received left, with sender and time", () => {
    const messages = Array.from({ length: 40 }, (_, i) => message(i + 1));
    const { container } = renderDrawer({ messages });
    const bubbles = [...container.querySelectorAll(".chat-bubble")];
    expect(bubbles).toHaveLength(40);
    expect(bubbles.map((b) => b.querySelector(".chat-text")?.textContent)).toEqual(messages.map((m) => m.text));
    expect(bubbles[0].className).toBe("chat-bubble chat-peer");
    expect(bubbles[1].className).toBe("chat-bubble chat-own");
    const meta = bubbles[0].querySelector(".chat-meta")!;
    expect(meta.children[0].textContent).toBe("Host");
    expect(meta.children[1].textContent).toBe(chatTimeText(messages[0].timestampMs));
    expect(bubbles[1].querySelector(".chat-meta")!.children[0].textContent).toBe("You");
    expect(screen.queryByText("No messages yet. Say hi to your peer!")).toBeNull();
  });

  it("keeps line breaks and long text of a message as received", () => {
    const long = "word ".repeat(400).trimEnd();
    const { container } = renderDrawer({
      messages: [message(1, { text: "line one\nline  two" }), message(3, { text: long })],
    });
    const texts = [...container.querySelectorAll(".chat-text")].map((t) => t.textContent);
    expect(texts).toEqual(["line one\nline  two", long]);
  });

  it("shows two-digit hours and minutes", () => {
    expect(chatTimeText(new Date(2026, 0, 1, 7, 5).getTime())).toMatch(/07.05/);
  });

  it("cuts a 2,500-character paste to the first 2,000", () => {
    const { input } = renderDrawer();
    const pasted = "abcde".repeat(500);
    fireEvent.change(input(), { target: { value: pasted } });
    expect(input().value).toBe(pasted.slice(0, CHAT_TEXT_LIMIT));
    expect(input().maxLength).toBe(2000);
  });

  it.each([
    ["surrounding spaces", "  hello there  ", "hello there"],
    ["inner spaces kept", " a  b ", "a  b"],
  ])("sends text with %s trimmed and empties the input", (_label, typed, sent) => {
    const { input, props } = renderDrawer();
    fireEvent.change(input(), { target: { value: typed } });
    fireEvent.submit(input().form!);
    expect(props.onSend).toHaveBeenCalledWith(sent);
    expect(input().value).toBe("");
  });

  it("keeps the typed text when the message could be neither sent nor held", () => {
    const { input, props } = renderDrawer({ onSend: vi.fn(() => false) });
    fireEvent.change(input(), { target: { value: " not lost " } });
    fireEvent.submit(input().form!);
    expect(props.onSend).toHaveBeenCalledWith("not lost");
    expect(input().value).toBe(" not lost ");
  });

  it.each<[string, ChatMessage["delivery"], string | null, string]>([
    ["held", "sending", "Sending…", "chat-bubble chat-own chat-sending"],
    ["given up", "not_sent", "Not sent", "chat-bubble chat-own chat-not-sent"],
    ["delivered", undefined, null, "chat-bubble chat-own"],
  ])("an own message %s shows %j under its text", (_label, delivery, text, className) => {
    const { container } = renderDrawer({ messages: [message(2, { delivery })] });
    const bubble = container.querySelector(".chat-bubble")!;
    expect(bubble.className).toBe(className);
    expect(bubble.querySelector(".chat-delivery")?.textContent ?? null).toBe(text);
    expect(bubble.querySelector(".chat-text")!.textContent).toBe("message 2");
  });

  it("does not send a message of only spaces", () => {
    const { input, sendButton, props } = renderDrawer();
    expect(sendButton().disabled).toBe(true);
    fireEvent.change(input(), { target: { value: "    " } });
    expect(sendButton().disabled).toBe(true);
    fireEvent.submit(input().form!);
    expect(props.onSend).not.toHaveBeenCalled();
    fireEvent.change(input(), { target: { value: " a " } });
    expect(sendButton().disabled).toBe(false);
  });

  it("keeps the typed text when closed and opened again", () => {
    const { input, rerender, props } = renderDrawer();
    fireEvent.change(input(), { target: { value: "half typed" } });
    rerender(<ChatDrawer {...props} open={false} />);
    rerender(<ChatDrawer {...props} open />);
    expect(input().value).toBe("half typed");
  });

  it("closes with the cross and with Escape, and keeps keys, pointer and wheel inside", () => {
    const outside = { keydown: vi.fn(), pointerdown: vi.fn(), wheel: vi.fn() };
    for (const [type, listener] of Object.entries(outside)) window.addEventListener(type, listener);
    try {
      const { input, props } = renderDrawer();
      fireEvent.keyDown(input(), { key: "a", code: "KeyA" });
      fireEvent.pointerDown(input());
      fireEvent.wheel(input());
      expect(outside.keydown).not.toHaveBeenCalled();
      expect(outside.pointerdown).not.toHaveBeenCalled();
      expect(outside.wheel).not.toHaveBeenCalled();
      expect(props.onClose).not.toHaveBeenCalled();
      fireEvent.keyDown(input(), { key: "Escape", code: "Escape" });
      expect(props.onClose).toHaveBeenCalledTimes(1);
      fireEvent.click(screen.getByRole("button", { name: "Close chat" }));
      expect(props.onClose).toHaveBeenCalledTimes(2);
    } finally {
      for (const [type, listener] of Object.entries(outside)) window.removeEventListener(type, listener);
    }
  });

  it("scrolls the newest message into view when opened and when one arrives", () => {
    const scroll = vi.fn();
    Element.prototype.scrollIntoView = scroll;
    try {
      const { rerender, props } = renderDrawer({ messages: [message(1)] });
      expect(scroll).toHaveBeenCalledTimes(1);
      expect(scroll).toHaveBeenCalledWith({ behavior: "smooth" });
      rerender(<ChatDrawer {...props} messages={[message(1), message(2)]} />);
      expect(scroll).toHaveBeenCalledTimes(2);
    } finally {
      delete (Element.prototype as { scrollIntoView?: unknown }).scrollIntoView;
    }
  });
});
