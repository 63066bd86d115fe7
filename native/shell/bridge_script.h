#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace mirrant {

// Name of the raw binding the browser installs; the page uses the
// `mirrantNative` object built on top of it.
inline constexpr std::string_view kBindingName = "__mirrantInvoke";

// Runs in every new document before its own scripts.
std::string bridge_script();

// One call from the page, as the binding's payload carries it.
struct BridgeCall {
  long long id = 0;
  std::string name;
  nlohmann::json args;
};

// False for a payload the bridge script would never send.
bool parse_bridge_call(std::string_view payload, BridgeCall& call);

// Parameters of the Runtime.callFunctionOn that settles call `id` in the
// page context `context_id`. The function text never changes, so the page
// compiles it once; the answer travels as an argument, never as code.
nlohmann::json settle_call(int context_id, long long id, bool ok, const nlohmann::json& value);

}  // namespace mirrant
