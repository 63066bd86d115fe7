#include "commands/host_input_state.h"

#include "input/recording_input_sink.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mirrant {
namespace {

constexpr char kLockError[] = "failed to lock input injector state";
constexpr char kDenied[] = "remote control permission is not granted for this session";

std::string text_of(const std::optional<GateError>& error) {
  if (!error) return "";
  return std::visit([](const auto& e) { return e.text(); }, *error);
}

// Fails the way a crashing backend would: by throwing out of the lock.
class ThrowingSink : public InputSink {
 public:
  std::optional<InputError> send(const InputRecord&) override { throw std::runtime_error("backend crashed"); }
};

// Counts the times it is told a viewer was just given control.
class PreparingSink : public InputSink {
 public:
  explicit PreparingSink(int& prepared) : prepared_(prepared) {}
  void prepare() override { ++prepared_; }
  std::optional<InputError> send(const InputRecord&) override { return std::nullopt; }

 private:
  int& prepared_;
};

TEST(HostInputStatePrepare, AsksTheSinkOnceEachTimeControlIsGranted) {
  int prepared = 0;
  HostInputState state{std::make_unique<PreparingSink>(prepared)};
  ASSERT_FALSE(state.set({false, true, true, true}).has_value());
  EXPECT_EQ(prepared, 0);
  ASSERT_FALSE(state.set({true, false, false, false}).has_value());
  EXPECT_EQ(prepared, 1);
  // Other flags changing while control stays do not ask again.
  ASSERT_FALSE(state.set({true, true, false, false}).has_value());
  EXPECT_EQ(prepared, 1);
  ASSERT_FALSE(state.clear().has_value());
  ASSERT_FALSE(state.set({true, false, false, false}).has_value());
  EXPECT_EQ(prepared, 2);
}

struct HostInputStateTest : ::testing::Test {
  std::shared_ptr<RecordingInputSink::Log> log = std::make_shared<RecordingInputSink::Log>();
  HostInputState state{std::make_unique<RecordingInputSink>(log)};
};

TEST_F(HostInputStateTest, RefusesInputUntilControlIsAllowed) {
  EXPECT_EQ(text_of(state.inject(MouseMove{0.5, 0.5})), kDenied);
  EXPECT_TRUE(log->empty());

  ASSERT_FALSE(state.set({true, false, false, false}).has_value());
  EXPECT_EQ(text_of(state.inject(MouseMove{0.5, 0.5})), "");
  EXPECT_EQ(log->size(), 1u);

  ASSERT_FALSE(state.clear().has_value());
  EXPECT_EQ(text_of(state.inject(MouseMove{0.5, 0.5})), kDenied);
  EXPECT_EQ(log->size(), 1u);
}

TEST_F(HostInputStateTest, OtherFlagsDoNotGrantControl) {
  ASSERT_FALSE(state.set({false, true, true, true}).has_value());
  EXPECT_EQ(text_of(state.inject(Key{"KeyA", std::nullopt, true})), kDenied);
  EXPECT_EQ(std::get<SessionPermissions>(state.permissions()), (SessionPermissions{false, true, true, true}));
}

TEST_F(HostInputStateTest, SetReplacesWithoutMerging) {
  ASSERT_FALSE(state.set({true, true, true, true}).has_value());
  ASSERT_FALSE(state.set({false, false, true, false}).has_value());
  EXPECT_EQ(std::get<SessionPermissions>(state.permissions()),
            (SessionPermissions{false, false, true, false}));
}

TEST_F(HostInputStateTest, RevokingMidDragLeavesTheButtonDown) {
  ASSERT_FALSE(state.set({true, false, false, false}).has_value());
  ASSERT_FALSE(state.inject(MouseButton{ButtonKind::kLeft, true}).has_value());
  ASSERT_FALSE(state.set({false, false, false, false}).has_value());
  EXPECT_EQ(text_of(state.inject(MouseButton{ButtonKind::kLeft, false})), kDenied);
  // The press went out and no release was made up on the host's behalf.
  EXPECT_EQ(*log, (RecordingInputSink::Log{MouseRecord{0, 0, 0, 0x0002}}));
}

TEST_F(HostInputStateTest, InjectorErrorsDoNotBreakTheState) {
  ASSERT_FALSE(state.set({true, false, false, false}).has_value());
  EXPECT_EQ(text_of(state.inject(Key{"Nope", std::nullopt, true})), "unknown or unmapped key code: Nope");
  EXPECT_EQ(text_of(state.inject(Key{"KeyA", std::nullopt, true})), "");
}

TEST(HostInputStateBroken, AFailureWhileHeldBreaksEveryLaterOperation) {
  HostInputState state(std::make_unique<ThrowingSink>());
  ASSERT_FALSE(state.set({true, false, false, false}).has_value());
  EXPECT_THROW(state.inject(MouseMove{0, 0}), std::runtime_error);

  EXPECT_EQ(text_of(state.inject(MouseMove{0, 0})), kLockError);
  ASSERT_TRUE(state.set({true, true, true, true}).has_value());
  EXPECT_EQ(state.clear()->text(), kLockError);
  EXPECT_TRUE(std::holds_alternative<StateLockError>(state.permissions()));
}

}  // namespace
}  // namespace mirrant
