#pragma once

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

namespace mirrant::test_support {

// A new, empty directory under the system's temporary directory, made for
// one test and removed with everything in it afterwards. Works the same on
// POSIX and Windows (no mkdtemp there).
class ScratchDirectory {
 public:
  explicit ScratchDirectory(const std::string& prefix) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto candidate = base / (prefix + "-" + std::to_string(random() % 1000000000000ULL));
      // create_directory reports false when the name is already taken.
      if (std::filesystem::create_directory(candidate)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("no free scratch directory name under " + base.string());
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace mirrant::test_support
