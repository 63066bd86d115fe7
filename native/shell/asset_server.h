#pragma once

#include "embedded_assets.h"

#include <span>
#include <string>
#include <string_view>

namespace mirrant {

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
};

// Answers the page's requests for our own origin from the embedded front
// end. The page is a single-page application: any path that is not a file
// of the build is answered with index.html so its router decides.
class AssetServer {
 public:
  explicit AssetServer(std::span<const EmbeddedAsset> assets);

  // `path` is the URL path, with or without query and fragment.
  AssetResponse serve(std::string_view path) const;

 private:
  const EmbeddedAsset* find(std::string_view path) const;

  std::span<const EmbeddedAsset> assets_;
};

// "http://mirrant.localhost/assets/a.js?x" -> "/assets/a.js".
std::string_view url_path(std::string_view url);

std::string_view content_type_for(std::string_view path);

}  // namespace mirrant
