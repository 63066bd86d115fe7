/*
 * Answers URL requests from a table of embedded files held in memory. A request is first reduced
 * to its bare path, then looked up by exact match, with the index page as the fallback. The entry
 * found supplies both the content type and the body, which is copied or Brotli-decompressed into
 * the response. The server keeps only a view of the table, so the table must outlive it.
 */
#include "asset_server.h"

#include <array>
#include <utility>

#if MIRRANT_HAVE_BROTLI
#include <brotli/decode.h>
#endif

namespace mirrant {
namespace {

constexpr std::string_view kIndexPath = "/index.html";

struct ContentTypeEntry {
  std::string_view extension;
  std::string_view type;
};

// Each extension keeps its dot, so at most one entry fits a path: "app.js.map" matches ".map" and
// not ".js".
constexpr std::array kContentTypes = {
    ContentTypeEntry{".html", "text/html; charset=utf-8"},
    ContentTypeEntry{".js", "text/javascript; charset=utf-8"},
    ContentTypeEntry{".mjs", "text/javascript; charset=utf-8"},
    ContentTypeEntry{".css", "text/css; charset=utf-8"},
    ContentTypeEntry{".json", "application/json"},
    ContentTypeEntry{".map", "application/json"},
    ContentTypeEntry{".svg", "image/svg+xml"},
    ContentTypeEntry{".png", "image/png"},
    ContentTypeEntry{".ico", "image/x-icon"},
    ContentTypeEntry{".webp", "image/webp"},
    ContentTypeEntry{".woff2", "font/woff2"},
    ContentTypeEntry{".woff", "font/woff"},
    ContentTypeEntry{".wav", "audio/wav"},
    ContentTypeEntry{".mp3", "audio/mpeg"},
    ContentTypeEntry{".txt", "text/plain; charset=utf-8"},
};

bool ends_with(std::string_view text, std::string_view tail) {
  // The size test comes first because the unsigned subtraction would wrap for a text shorter than
  // the tail.
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Compressed output is appended, so `out` must arrive empty. On false it may hold a partial
// result. A build without Brotli fails for every compressed asset.
bool decode(const EmbeddedAsset& asset, std::string& out) {
  if (!asset.brotli) {
    out.assign(reinterpret_cast<const char*>(asset.data), asset.size);
    return true;
  }
#if MIRRANT_HAVE_BROTLI
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return false;
  const uint8_t* next_in = asset.data;
  std::size_t available_in = asset.size;
  std::array<uint8_t, 64 * 1024> chunk;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // All input is supplied up front, so a request for more input means a truncated stream; it ends
  // the loop and counts as failure.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    uint8_t* next_out = chunk.data();
    std::size_t available_out = chunk.size();
    result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // `available_out` is the room left over: with 65000 of 65536 bytes still free, 536 are
    // appended.
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  return result == BROTLI_DECODER_RESULT_SUCCESS;
#else
  return false;
#endif
}

}  // namespace

AssetServer::AssetServer(std::span<const EmbeddedAsset> assets) : assets_(assets) {
}

AssetResponse AssetServer::serve(std::string_view path) const {
  path = url_path(path);
  const EmbeddedAsset* asset = find(path);
  if (asset == nullptr) asset = find(kIndexPath);
  if (asset == nullptr) return {404, "text/plain; charset=utf-8", "not found"};

  AssetResponse response;
  // Uses the path of the asset found, not the one requested, so a fallback for "/room/7" is still
  // sent as HTML.
  response.content_type = std::string(content_type_for(asset->path));
  if (!decode(*asset, response.body)) {
    return {500, "text/plain; charset=utf-8", "corrupt embedded asset"};
  }
  return response;
}

const EmbeddedAsset* AssetServer::find(std::string_view path) const {
  if (path == "/") path = kIndexPath;
  for (const EmbeddedAsset& asset : assets_) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::string_view url_path(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) {
    // Starts past the "://" so that its own slashes are not taken for the start of the path.
    const auto slash = url.find('/', scheme + 3);
    url = slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
  }
  if (const auto end = url.find_first_of("?#"); end != std::string_view::npos) {
    url = url.substr(0, end);
  }
  return url.empty() ? std::string_view("/") : url;
}

std::string_view content_type_for(std::string_view path) {
  for (const ContentTypeEntry& entry : kContentTypes) {
    if (ends_with(path, entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

}  // namespace mirrant
