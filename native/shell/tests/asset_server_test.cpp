/*
 * Tests the asset server against a small set of in-memory assets, some compressed with Brotli and
 * one stored as is. The fixture builds the assets before each test, and the tests create a server
 * over them and compare status, content type and body. They cover normal lookups, the fallback to
 * index.html, undecodable data and a server with no assets. The last two tests check the helpers
 * for URL paths and content types on their own.
 */
#include "asset_server.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirrant {
namespace {

std::string compress(const std::string& input) {
  std::string output(BrotliEncoderMaxCompressedSize(input.size()) + 16, '\0');
  // size goes in as the capacity of the buffer and comes back as the compressed length, to which
  // the output is then cut.
  std::size_t size = output.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
                                    reinterpret_cast<const uint8_t*>(input.data()), &size,
                                    reinterpret_cast<uint8_t*>(output.data())));
  output.resize(size);
  return output;
}

// storage_ owns the bytes and assets_ only points into it, so both live in the fixture and outlast
// the server in each test.
class AssetServerTest : public ::testing::Test {
 protected:
  void add(std::string_view path, const std::string& content, bool brotli) {
    storage_.push_back(brotli ? compress(content) : content);
    const std::string& bytes = storage_.back();
    assets_.push_back({path, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), brotli});
  }

  void SetUp() override {
    // Growing the vector would move the strings, and short ones keep their bytes inside the string
    // object, so pointers in assets_ would dangle. Adding more than eight assets needs a larger
    // reserve.
    storage_.reserve(8);
    add("/index.html", "<!doctype html><title>index</title>", true);
    add("/assets/index-abc.js", std::string(200000, 'x') + "console.log(1)", true);
    add("/assets/index-abc.css", "body{}", true);
    // The explicit length of 3 matters: the content starts with a NUL byte and would otherwise
    // become an empty string.
    add("/fonts/inter.woff2", std::string("\0\1\2", 3), false);
  }

  std::vector<std::string> storage_;
  std::vector<EmbeddedAsset> assets_;
};

TEST_F(AssetServerTest, ServesEachPathWithItsDecompressedBodyAndType) {
  const AssetServer server(assets_);
  struct Case {
    std::string_view url;
    std::string_view content_type;
    std::string body_start;
  };
  const Case cases[] = {
      {"http://mirrant.localhost/", "text/html; charset=utf-8", "<!doctype html>"},
      {"http://mirrant.localhost", "text/html; charset=utf-8", "<!doctype html>"},
      {"http://mirrant.localhost/index.html?x=1", "text/html; charset=utf-8", "<!doctype html>"},
      {"http://mirrant.localhost/assets/index-abc.js", "text/javascript; charset=utf-8", "xxxx"},
      {"http://mirrant.localhost/assets/index-abc.css#top", "text/css; charset=utf-8", "body{}"},
      {"http://mirrant.localhost/fonts/inter.woff2", "font/woff2", std::string("\0\1\2", 3)},
  };
  for (const Case& c : cases) {
    const AssetResponse response = server.serve(c.url);
    EXPECT_EQ(response.status, 200) << c.url;
    EXPECT_EQ(response.content_type, c.content_type) << c.url;
    // Only the start of the body is compared, so the large script can be checked with a few
    // characters.
    EXPECT_EQ(response.body.substr(0, c.body_start.size()), c.body_start) << c.url;
  }
  // The full size proves that nothing was cut off: 200000 repeated characters plus the 14 of
  // console.log(1). The bare path also shows that serve accepts a URL without an origin.
  EXPECT_EQ(server.serve("/assets/index-abc.js").body.size(), 200014u);
}

TEST_F(AssetServerTest, UnknownPathsAnswerIndexHtml) {
  const AssetServer server(assets_);
  // None of these is the exact path of an asset. They still answer 200 with the index page rather
  // than 404, so an address such as /session/123 loads the front end.
  for (std::string_view url : {"http://mirrant.localhost/session/123", "/assets/missing.js", "/../index.html",
                               "/INDEX.HTML", "/assets/"}) {
    const AssetResponse response = server.serve(url);
    EXPECT_EQ(response.status, 200) << url;
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8") << url;
    EXPECT_EQ(response.body, "<!doctype html><title>index</title>") << url;
  }
}

TEST_F(AssetServerTest, CorruptCompressedDataIsAnErrorNotGarbage) {
  static const unsigned char kJunk[] = {0xff, 0xfe, 0x01, 0x02};
  // The brotli flag is set, so the server has to try to decompress these bytes, and the failure
  // must show as status 500.
  const EmbeddedAsset broken[] = {{"/index.html", kJunk, sizeof kJunk, true}};
  const AssetResponse response = AssetServer(broken).serve("/");
  EXPECT_EQ(response.status, 500);
}

// With no assets there is no index.html to fall back on, which is the case that gives 404.
TEST(AssetServerEmpty, WithoutIndexAnswersNotFound) {
  EXPECT_EQ(AssetServer({}).serve("/").status, 404);
}

// A URL with nothing left after stripping, such as a bare origin or just a query, must give "/"
// and not an empty path.
TEST(url_path, StripsOriginQueryAndFragment) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://mirrant.localhost/a/b.js?v=2#x", "/a/b.js"},
      {"http://mirrant.localhost", "/"},
      {"/plain", "/plain"},
      {"?q", "/"},
  };
  for (const auto& [url, path] : cases) EXPECT_EQ(url_path(url), path) << url;
}

// An unknown extension and a missing one both fall back to application/octet-stream.
TEST(content_type_for, KnownAndUnknownExtensions) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/a.js", "text/javascript; charset=utf-8"},
      {"/a.css", "text/css; charset=utf-8"},
      {"/icon.svg", "image/svg+xml"},
      {"/logo.png", "image/png"},
      {"/ring.wav", "audio/wav"},
      {"/blob.bin", "application/octet-stream"},
      {"/noextension", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

}  // namespace
}  // namespace mirrant
