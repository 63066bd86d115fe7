/*
 * Sends DevTools commands as NUL-terminated JSON and routes what comes back. send gives each
 * command an id and keeps its handler in pending_; pump reads bytes into inbox_, cuts them into
 * messages and passes each one to dispatch. A message with an integer id goes to the handler
 * waiting for it, and others that name a method go to the event handler. Once a write fails or the
 * pipe reports its end, closed_ stays set and both send and pump return at once.
 */
#include "cdp_client.h"

namespace mirrant {

std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CdpClient::CdpClient(DebugPipe& pipe) : pipe_(pipe) {
}

int CdpClient::send(std::string_view method, nlohmann::json params, std::string_view session_id,
                    ReplyHandler on_reply) {
  if (closed_) return 0;
  const int id = next_id_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session_id.empty()) message["sessionId"] = session_id;
  std::string frame = dump_json(message);
  frame.push_back('\0');
  if (!pipe_.write(frame)) {
    closed_ = true;
    return 0;
  }
  // Storing the handler after the write loses no reply, because replies are only read in pump, on
  // this same thread.
  if (on_reply) pending_.emplace(id, std::move(on_reply));
  return id;
}

PumpStatus CdpClient::pump(std::chrono::milliseconds timeout) {
  if (closed_) return PumpStatus::kClosed;
  switch (pipe_.read(inbox_, timeout)) {
    case PipeRead::kData:
      dispatch_complete_messages();
      // A handler run during dispatch may have called send and found the pipe closed, so closed_
      // is checked again.
      return closed_ ? PumpStatus::kClosed : PumpStatus::kOk;
    case PipeRead::kTimeout:
      return PumpStatus::kOk;
    case PipeRead::kInterrupted:
      return PumpStatus::kInterrupted;
    case PipeRead::kClosed:
      break;
  }
  closed_ = true;
  pending_.clear();
  return PumpStatus::kClosed;
}

void CdpClient::dispatch_complete_messages() {
  std::size_t start = 0;
  for (std::size_t end = inbox_.find('\0'); end != std::string::npos; end = inbox_.find('\0', start)) {
    const std::string_view text(inbox_.data() + start, end - start);
    start = end + 1;
    // A frame we cannot parse is dropped; the stream itself stays in sync
    // because framing does not depend on the content.
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) continue;
    try {
      dispatch(message);
    } catch (const nlohmann::json::exception&) {
      // A member of an unexpected type: the message is dropped like an
      // unparsable one rather than ending the host.
    }
  }
  // Only complete messages are removed. If inbox_ holds A, NUL, B, NUL, C, start ends at 4 and C
  // stays until the rest of it arrives.
  inbox_.erase(0, start);
}

void CdpClient::dispatch(const nlohmann::json& message) {
  const auto id = message.find("id");
  if (id != message.end() && id->is_number_integer()) {
    const auto handler = pending_.find(id->get<int>());
    // Replies to commands sent without a handler end here.
    if (handler == pending_.end()) return;
    // The handler is taken out of the map before it runs, so it can send further commands that
    // change pending_, and it cannot be called twice.
    ReplyHandler on_reply = std::move(handler->second);
    pending_.erase(handler);
    CdpReply reply;
    if (const auto error = message.find("error"); error != message.end() && error->is_object()) {
      reply.error = CdpError{error->value("code", 0), error->value("message", std::string())};
    } else {
      reply.result = message.value("result", nlohmann::json::object());
    }
    on_reply(reply);
    return;
  }
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string() || !on_event_) return;
  CdpEvent event;
  event.method = method->get<std::string>();
  event.params = message.value("params", nlohmann::json::object());
  if (const auto session = message.find("sessionId"); session != message.end() && session->is_string()) {
    event.session_id = session->get<std::string>();
  }
  on_event_(event);
}

}  // namespace mirrant
