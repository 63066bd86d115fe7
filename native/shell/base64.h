#pragma once

#include <string>
#include <string_view>

namespace mirrant {

// Response bodies travel through the DevTools protocol as base64.
std::string base64_encode(std::string_view bytes);

}  // namespace mirrant
