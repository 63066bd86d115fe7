#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>

namespace mirrant {

// A command either answers with a JSON value or fails with one fixed error
// text; nothing thrown inside a handler ever crosses the bridge.
struct CommandError {
  std::string message;
};

using CommandResult = std::variant<nlohmann::json, CommandError>;

// What the window shell calls for every `mirrantNative.invoke(name, args)`.
// Calls arrive one at a time on the shell's main thread.
class CommandBridge {
 public:
  virtual ~CommandBridge() = default;
  virtual CommandResult invoke(std::string_view name, const nlohmann::json& args) = 0;
};

}  // namespace mirrant
