/*
 * Carries calls between page script and native code. The injected script gives each call an id,
 * stores its promise and sends JSON through the binding; the native side parses that payload and
 * later builds the parameters that settle the promise. The id links the two directions, so it must
 * come back unchanged.
 */
#include "bridge_script.h"

namespace mirrant {

std::string bridge_script() {
  // The binding is captured before any page script runs, so replacing the
  // global later cannot redirect calls; the page only ever sees `invoke`.
  return R"JS((() => {
  const binding = globalThis.__mirrantInvoke;
  if (typeof binding !== 'function' || 'mirrantNative' in globalThis) return;
  const pending = new Map();
  let nextId = 0;
  const settle = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  };
  Object.defineProperty(globalThis, '__mirrantSettle', { value: settle });
  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = ++nextId;
    const payload = JSON.stringify({ id, name: String(name), args: args ?? {} });
    pending.set(id, { resolve, reject });
    binding(payload);
  });
  Object.defineProperty(globalThis, 'mirrantNative', {
    value: Object.freeze({ invoke }), enumerable: true,
  });
})();)JS";
}

bool parse_bridge_call(std::string_view payload, BridgeCall& call) {
  // With exceptions turned off, malformed JSON yields a discarded value, which the object test
  // below rejects.
  const nlohmann::json message = nlohmann::json::parse(payload, nullptr, false);
  if (!message.is_object()) return false;
  const auto id = message.find("id");
  const auto name = message.find("name");
  // The types are checked before `get`, which throws on a mismatch, and before `call` is written,
  // so a rejected payload leaves it untouched.
  if (id == message.end() || !id->is_number_integer()) return false;
  if (name == message.end() || !name->is_string()) return false;
  call.id = id->get<long long>();
  call.name = name->get<std::string>();
  const auto args = message.find("args");
  call.args = args == message.end() ? nlohmann::json::object() : *args;
  return true;
}

// The arguments are matched by position to (id, ok, value). For id 7 with ok false, the page
// rejects promise 7 with `value`; an id no longer pending is ignored there.
nlohmann::json settle_call(int context_id, long long id, bool ok, const nlohmann::json& value) {
  return {
      {"functionDeclaration", "function (id, ok, value) { globalThis.__mirrantSettle(id, ok, value); }"},
      {"executionContextId", context_id},
      {"arguments", nlohmann::json::array({{{"value", id}}, {{"value", ok}}, {{"value", value}}})},
      {"silent", true},
  };
}

}  // namespace mirrant
