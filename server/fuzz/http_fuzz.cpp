// Fuzzes request targets: splitting into path and query, query parameters,
// the static-path mapping, and the whole route against a real directory.
// Invariants: no mapped path leaves the root (lexically, and no answer ever
// carries the file outside it that a symlink inside points to), and the
// split parts are pieces of the target.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "http_routes.hpp"
#include "http_util.hpp"

namespace {

namespace fs = std::filesystem;
using namespace mirrant;

// A broken invariant: say which, then crash.
#define check(condition) \
  ((condition) ? (void)0 \
               : (std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition), std::abort()))

struct Tree {
  Tree() {
    dir = fs::temp_directory_path() / ("mirrant-http-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(dir / "www" / "assets");
    std::ofstream(dir / "www" / "index.html") << "INDEX";
    std::ofstream(dir / "www" / "assets" / "app.js") << "APP";
    std::ofstream(dir / "secret.txt") << "SECRET";
    std::error_code ec;
    fs::create_symlink(dir / "secret.txt", dir / "www" / "link.txt", ec);
    fs::create_directory_symlink(dir, dir / "www" / "up", ec);
    root = fs::canonical(dir / "www");
  }
  ~Tree() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path dir, root;
};

const Tree& tree() {
  static Tree t;
  return t;
}

std::string read_body(FileResponse& response) {
  auto& file = response.body().file();
  std::string out(64, '\0');
  beast::error_code ec;
  file.seek(0, ec);
  std::size_t n = file.read(out.data(), out.size(), ec);
  out.resize(ec ? 0 : n);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string target = in.ConsumeRandomLengthString(512);
  const std::string key = in.ConsumeRandomLengthString(16);

  std::string_view path, query;
  http_util::split_target(target, path, query);
  check(path.size() <= target.size() && target.compare(0, path.size(), path) == 0);
  check(path.find('?') == std::string_view::npos && path.find('#') == std::string_view::npos);
  check(query.empty() || target.find(query) != std::string::npos);
  (void)http_util::query_param(query, key);

  std::string relative;
  if (http_util::relative_static_path(path, relative) == http_util::Resolve::ok) {
    check(relative.empty() || relative[0] != '/');
    check(relative.find('\\') == std::string::npos && relative.find('\0') == std::string::npos);
    const fs::path mapped = (tree().root / relative).lexically_normal();
    check(http_util::is_within(tree().root, mapped));
    for (const auto& part : fs::path(relative)) check(part != "..");
  }

  IceSettings ice;
  HttpRequest request{http::verb::get, target, 11};
  auto response = route_http(request, RouteContext{ice, tree().root, 0, nullptr});
  if (auto* file = std::get_if<FileResponse>(&response)) check(read_body(*file) != "SECRET");
  return 0;
}
