/*
 * Checks the string and path helpers for HTTP requests with plain calls, without a server or any
 * files. The decoding cases come first because the query and static path cases build on the same
 * percent escapes. Malformed input is expected to give an empty result or bad_request, and a path
 * that climbs out of the root gives forbidden.
 */
#include "http_util.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace mirrant::http_util;

TEST(HttpUtil, PercentDecode) {
  EXPECT_EQ(percent_decode("a%20b", false), "a b");
  EXPECT_EQ(percent_decode("a+b", false), "a+b");
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  EXPECT_EQ(percent_decode("%2e%2E", false), "..");
  EXPECT_FALSE(percent_decode("%", false));
  EXPECT_FALSE(percent_decode("%2", false));
  EXPECT_FALSE(percent_decode("%zz", false));
  // The escape is well formed, but a decoded NUL byte is refused as well.
  EXPECT_FALSE(percent_decode("a%00b", false));
}

TEST(HttpUtil, QueryParam) {
  EXPECT_EQ(query_param("device_id=123456789", "device_id"), "123456789");
  // %33 is the digit 3, so 12%333 reads as 12, 3, 3.
  EXPECT_EQ(query_param("a=1&device_id=12%333&b", "device_id"), "1233");
  // A name without "=" is present with an empty value, unlike the missing name below, which gives
  // no value.
  EXPECT_EQ(query_param("b", "b"), "");
  EXPECT_FALSE(query_param("a=1", "device_id"));
  std::string_view path, query;
  split_target("/api/turn/credentials?device_id=1", path, query);
  EXPECT_EQ(path, "/api/turn/credentials");
  EXPECT_EQ(query, "device_id=1");
}

TEST(HttpUtil, StaticPathsRefuseTraversal) {
  std::string rel;
  EXPECT_EQ(relative_static_path("/", rel), Resolve::ok);
  EXPECT_EQ(rel, "");
  EXPECT_EQ(relative_static_path("/assets/app.js", rel), Resolve::ok);
  EXPECT_EQ(rel, "assets/app.js");
  EXPECT_EQ(relative_static_path("//a/./b//c", rel), Resolve::ok);
  EXPECT_EQ(rel, "a/b/c");
  EXPECT_EQ(relative_static_path("/a%20b.txt", rel), Resolve::ok);
  EXPECT_EQ(rel, "a b.txt");
  // Decoding happens once: %25 becomes a percent sign and the result is not decoded again.
  EXPECT_EQ(relative_static_path("/%252e%252e/x", rel), Resolve::ok);  // literal "%2e%2e" name
  EXPECT_EQ(rel, "%2e%2e/x");
  // Any ".." segment is refused, even in /assets/.. which would end at the root itself.
  // Backslashes separate segments here just as slashes do.
  for (const char* bad :
       {"/../etc/passwd", "/a/../../etc/passwd", "/%2e%2e/etc/passwd", "/%2E%2E%2Fetc%2Fpasswd",
        "/..%2fetc%2fpasswd", "/assets/..", "/a\\..\\b", "/%5c..%5cetc", "/.%2e/x"})
    EXPECT_EQ(relative_static_path(bad, rel), Resolve::forbidden) << bad;
  EXPECT_EQ(relative_static_path("/%zz", rel), Resolve::bad_request);
  EXPECT_EQ(relative_static_path("/a%00.html", rel), Resolve::bad_request);
  EXPECT_EQ(relative_static_path("relative", rel), Resolve::bad_request);
}

TEST(HttpUtil, IsWithin) {
  namespace fs = std::filesystem;
  EXPECT_TRUE(is_within("/srv/www", "/srv/www/index.html"));
  EXPECT_TRUE(is_within("/srv/www", "/srv/www"));
  // Shares the leading characters /srv/www but is a different directory, so a plain string prefix
  // test would be wrong.
  EXPECT_FALSE(is_within("/srv/www", "/srv/wwwx/index.html"));
  EXPECT_FALSE(is_within("/srv/www", "/etc/passwd"));
  EXPECT_FALSE(is_within("/srv/www", "/srv"));
}

TEST(HttpUtil, MimeTypes) {
  EXPECT_EQ(mime_type("index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(mime_type("assets/app-1234.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mime_type("a.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mime_type("a.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type("a.wasm"), "application/wasm");
  EXPECT_EQ(mime_type("a.woff2"), "font/woff2");
  EXPECT_EQ(mime_type("noext"), "application/octet-stream");
  // The dot belongs to the directory, so the name has no extension.
  EXPECT_EQ(mime_type("dir.d/noext"), "application/octet-stream");
}
