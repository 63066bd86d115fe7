#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace mirrant {

// One file of the built front end as compiled into the executable.
struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-1234.js"
  const unsigned char* data;
  std::size_t size;
  bool brotli;  // false where the build had no Brotli encoder (cross builds)
};

// Generated at build time from the front end's dist folder.
std::span<const EmbeddedAsset> embedded_web_assets();

}  // namespace mirrant
