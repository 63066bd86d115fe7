// The session's chat: the messages of both sides, oldest first, and a line to
// type the next one.

import { useEffect, useRef, useState, type FormEvent } from "react";
import { MessageSquare, Send } from "lucide-react";
import type { ChatDelivery, ChatMessage } from "../../app/features/featureMessages";
import { SideDrawer } from "./SideDrawer";

/** UTF-16 code units a chat text may hold. */
export const CHAT_TEXT_LIMIT = 2000;

export interface ChatDrawerProps {
  open: boolean;
  messages: readonly ChatMessage[];
  /** True when the message was sent or is held to be sent; false leaves the text in the input. */
  onSend(text: string): boolean;
  onClose(): void;
}

/** What an own message that has not gone out shows under its text. */
export const CHAT_DELIVERY_TEXT: Record<ChatDelivery, string> = {
  sending: "Sending…",
  not_sent: "Not sent",
};

const DELIVERY_CLASS: Record<ChatDelivery, string> = {
  sending: "chat-sending",
  not_sent: "chat-not-sent",
};

function bubbleClass(message: ChatMessage): string {
  const side = message.isOwn ? "chat-bubble chat-own" : "chat-bubble chat-peer";
  return message.delivery ? `${side} ${DELIVERY_CLASS[message.delivery]}` : side;
}

/** Two-digit hours and minutes in the user's locale. */
export function chatTimeText(timestampMs: number): string {
  return new Date(timestampMs).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

export function ChatDrawer({ open, messages, onSend, onClose }: ChatDrawerProps) {
  const [draft, setDraft] = useState("");
  const endRef = useRef<HTMLDivElement | null>(null);

  const count = messages.length;
  useEffect(() => {
    if (open) endRef.current?.scrollIntoView?.({ behavior: "smooth" });
  }, [open, count]);

  if (!open) return null;

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const text = draft.trim().slice(0, CHAT_TEXT_LIMIT);
    if (!text) return;
    if (onSend(text)) setDraft("");
  };

  return (
    <SideDrawer
      label="In-session chat"
      icon={<MessageSquare className="accent-icon" size={16} aria-hidden="true" />}
      title="Session Chat"
      closeLabel="Close chat"
      onClose={onClose}
    >
      <div className="chat-messages">
        {count === 0 ? (
          <p className="muted chat-empty">No messages yet. Say hi to your peer!</p>
        ) : (
          messages.map((message) => (
            <div key={message.id} className={bubbleClass(message)}>
              <div className="chat-meta">
                <span>{message.isOwn ? "You" : message.sender}</span>
                <span>{chatTimeText(message.timestampMs)}</span>
              </div>
              <div className="chat-text">{message.text}</div>
              {message.delivery ? <div className="chat-delivery">{CHAT_DELIVERY_TEXT[message.delivery]}</div> : null}
            </div>
          ))
        )}
        <div ref={endRef} />
      </div>
      <form className="chat-form" onSubmit={submit}>
        <input
          type="text"
          className="text-input"
          placeholder="Type a message..."
          maxLength={CHAT_TEXT_LIMIT}
          value={draft}
          onChange={(event) => setDraft(event.target.value.slice(0, CHAT_TEXT_LIMIT))}
        />
        <button type="submit" className="btn btn-sm btn-primary" aria-label="Send message" disabled={!draft.trim()}>
          <Send size={14} aria-hidden="true" />
        </button>
      </form>
    </SideDrawer>
  );
}
