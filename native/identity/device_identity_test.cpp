#include "identity/device_identity.h"

#include "identity/sha256.h"
#include "testing/scratch_directory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mirrant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr char kStored[] = R"({
  "device_id": "123456789",
  "key_id_hex": "aa",
  "public_fingerprint_hex": "bb",
  "created_at_ms": 1700000000123,
  "dpapi_protected": true
})";

class IdentityStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = scratch_.path();
    path_ = root_ / "data" / "identity.json";
  }

  void WriteFile(const std::string& text) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }

  std::string ReadFile() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  DeviceIdentity load_ok(const IdentityClock& now = system_clock::now) {
    auto loaded = load_or_create_identity(path_, now);
    if (auto* error = std::get_if<IdentityError>(&loaded)) {
      ADD_FAILURE() << error->text();
      return {};
    }
    return std::get<DeviceIdentity>(loaded);
  }

  std::string load_error() {
    auto loaded = load_or_create_identity(path_);
    auto* error = std::get_if<IdentityError>(&loaded);
    if (!error) {
      ADD_FAILURE() << "expected an error";
      return {};
    }
    return error->text();
  }

  test_support::ScratchDirectory scratch_{"mirrant-identity"};
  fs::path root_;
  fs::path path_;
};

std::vector<std::uint8_t> unhex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

bool is_lower_hex(const std::string& text) {
  return text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST_F(IdentityStoreTest, FirstCallCreatesTheFileAndLaterCallsReadIt) {
  DeviceIdentity created = load_ok();
  ASSERT_TRUE(fs::is_regular_file(path_));
  EXPECT_EQ(ReadFile(), serialize_device_identity(created));
  EXPECT_EQ(load_ok(), created);
  EXPECT_TRUE(created.dpapi_protected);
}

TEST_F(IdentityStoreTest, GeneratedValuesFollowTheHashChain) {
  DeviceIdentity identity = load_ok();
  ASSERT_EQ(identity.key_id_hex.size(), 64u);
  ASSERT_EQ(identity.public_fingerprint_hex.size(), 32u);
  EXPECT_TRUE(is_lower_hex(identity.key_id_hex));
  EXPECT_TRUE(is_lower_hex(identity.public_fingerprint_hex));

  auto h1 = unhex(identity.key_id_hex);
  auto h2 = *sha256(h1);
  auto h3 = *sha256(h2);
  EXPECT_EQ(unhex(identity.public_fingerprint_hex), std::vector<std::uint8_t>(h2.begin(), h2.begin() + 16));
  std::uint64_t leading = 0;
  for (int i = 0; i < 8; ++i) leading = (leading << 8) | h3[i];
  EXPECT_EQ(identity.device_id, std::to_string(leading % 900000000 + 100000000));
}

TEST_F(IdentityStoreTest, DeviceIdIsAlwaysNineDigitsWithoutLeadingZero) {
  for (int run = 0; run < 20; ++run) {
    fs::remove(path_);
    auto clock = [run] { return system_clock::time_point(milliseconds(run)); };
    DeviceIdentity identity = load_ok(clock);
    ASSERT_EQ(identity.device_id.size(), 9u) << identity.device_id;
    EXPECT_NE(identity.device_id.front(), '0');
    EXPECT_EQ(identity.device_id.find_first_not_of("0123456789"), std::string::npos);
  }
}

TEST_F(IdentityStoreTest, CreationTimeComesFromTheClockAndNeverGoesNegative) {
  struct Case {
    system_clock::duration since_epoch;
    std::uint64_t expected_ms;
  };
  const Case cases[] = {
      {milliseconds(1700000000123), 1700000000123},
      {microseconds(1999), 1},  // rounded down
      {seconds(-5), 0},
      {microseconds(-1), 0},
  };
  for (const Case& c : cases) {
    fs::remove(path_);
    auto clock = [&] { return system_clock::time_point(c.since_epoch); };
    EXPECT_EQ(load_ok(clock).created_at_ms, c.expected_ms);
  }
}

TEST_F(IdentityStoreTest, StoredFileIsPrettyJsonInRecordOrder) {
  DeviceIdentity identity{"123456789", "aa", "bb", 1700000000123, true};
  EXPECT_EQ(serialize_device_identity(identity), kStored);
}

TEST_F(IdentityStoreTest, ReadsStoredValuesAsTheyAre) {
  WriteFile(R"({"created_at_ms": 5, "device_id": "007", "key_id_hex": "x",
               "public_fingerprint_hex": "", "extra": {"device_id": 1},
               "list": [1, {"a": null}]})");
  EXPECT_EQ(load_ok(), (DeviceIdentity{"007", "x", "", 5, false}));
}

TEST_F(IdentityStoreTest, DamagedFilesAreReportedAndLeftUntouched) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({
  "key_id_hex": "aa",
  "public_fingerprint_hex": "bb",
  "created_at_ms": 1
})",
       "invalid identity JSON: missing field `device_id` at line 5 column 1"},
      {R"({"device_id": "1", "device_id": "2"})",
       "invalid identity JSON: duplicate field `device_id` at line 1 column "
       "30"},
      {R"({"device_id": 123456789})",
       "invalid identity JSON: invalid type: integer `123456789`, expected a "
       "string"},
      {R"({"device_id": "1", "key_id_hex": "a", "public_fingerprint_hex": "b",
 "created_at_ms": -1})",
       "invalid identity JSON: invalid type: integer `-1`, expected u64 at "
       "line 2"},
      {R"({"device_id": "1", "key_id_hex": "a", "public_fingerprint_hex": "b",
 "created_at_ms": 1, "dpapi_protected": null})",
       "invalid identity JSON: invalid type: null, expected a boolean"},
      {R"([1, 2])",
       "invalid identity JSON: invalid type: sequence, expected struct "
       "DeviceIdentity at line 1 column 1"},
      {"", "invalid identity JSON: parse error at line 1, column 1"},
      {"{\n  \"device_id\": \"1\",\n  oops\n}", "invalid identity JSON: parse error at line 3, column 3"},
      {std::string(kStored) + "x", "invalid identity JSON: parse error at line 7, column 2"},
  };
  for (const Case& c : cases) {
    WriteFile(c.text);
    std::string error = load_error();
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.text << "\n-> " << error;
    EXPECT_EQ(ReadFile(), c.text);
  }
}

TEST_F(IdentityStoreTest, UnreadableOrUnwritablePathsAreIoErrors) {
  fs::create_directories(path_);  // the file's place is taken by a directory
  EXPECT_EQ(load_error(), "identity I/O error: Is a directory");

  // The directory's place is taken by a file, so it cannot be created.
  fs::remove_all(root_ / "data");
  std::ofstream(root_ / "data") << "not a directory";
  EXPECT_EQ(load_error().rfind("identity I/O error: ", 0), 0u);
  EXPECT_FALSE(fs::exists(path_));
}

TEST(default_identity_path, LivesInDataUnderTheWorkingDirectory) {
  EXPECT_EQ(default_identity_path(), fs::current_path() / "data" / "identity.json");
}

}  // namespace
}  // namespace mirrant
