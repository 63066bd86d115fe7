#include "x11/x11_connection.h"

#include "displays/x11_display_source.h"
#include "input/testing/private_x_server.h"

#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) clash with its templates.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <optional>
#include <variant>

namespace mirrant {
namespace {

using testing::PrivateXServer;

// The XTest pointer has ten buttons; the server answers a press of any
// other with BadValue, which is the error a rejected input request raises.
constexpr unsigned kNoSuchButton = 11;

void rejected_press(Display* display) {
  XTestFakeButtonEvent(display, kNoSuchButton, True, CurrentTime);
  XSync(display, False);
}

class X11ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PrivateXServer::start(640, 480);
    if (!server_) GTEST_SKIP() << "Xvfb is not available";
  }

  std::optional<PrivateXServer> server_;
};

TEST_F(X11ConnectionTest, CountsEachErrorOnTheConnectionThatCausedIt) {
  auto first = X11Connection::open(server_->display_name().c_str());
  auto second = X11Connection::open(server_->display_name().c_str());
  ASSERT_TRUE(first && second);
  rejected_press(first->get());
  rejected_press(first->get());
  rejected_press(second->get());
  EXPECT_EQ(first->protocol_errors(), 2u);
  EXPECT_EQ(second->protocol_errors(), 1u);
  EXPECT_FALSE(first->lost());
}

// Listing displays opens and closes a connection of its own on every call;
// the input connection must go on hearing about its own rejected requests.
TEST_F(X11ConnectionTest, InputErrorsAreStillReportedAfterAListing) {
  auto input = X11Connection::open(server_->display_name().c_str());
  ASSERT_TRUE(input);
  rejected_press(input->get());
  ASSERT_EQ(input->protocol_errors(), 1u);

  auto displays = create_x11_display_source(server_->display_name());
  for (int listing = 0; listing < 2; ++listing) {
    auto listed = displays->adapters();
    ASSERT_TRUE(std::holds_alternative<std::vector<AdapterOutputs>>(listed));
    rejected_press(input->get());
  }
  EXPECT_EQ(input->protocol_errors(), 3u);
}

int g_foreign_errors = 0;
int count_foreign_error(Display*, XErrorEvent*) {
  ++g_foreign_errors;
  return 0;
}

// Each test runs in a process of its own, so the handler set here is the
// one in place when the first connection of ours opens.
TEST_F(X11ConnectionTest, OtherConnectionsKeepTheHandlerInstalledBefore) {
  XSetErrorHandler(count_foreign_error);
  auto ours = X11Connection::open(server_->display_name().c_str());
  ASSERT_TRUE(ours);
  Display* foreign = XOpenDisplay(server_->display_name().c_str());
  ASSERT_NE(foreign, nullptr);
  rejected_press(foreign);
  EXPECT_EQ(g_foreign_errors, 1);
  EXPECT_EQ(ours->protocol_errors(), 0u);
  XCloseDisplay(foreign);
}

TEST_F(X11ConnectionTest, ServerGoingAwayMarksTheConnectionLost) {
  auto connection = X11Connection::open(server_->display_name().c_str());
  ASSERT_TRUE(connection);
  server_.reset();
  XSync(connection->get(), False);
  EXPECT_TRUE(connection->lost());
}

TEST(X11ConnectionUnavailable, NoServerOpensNothing) {
  EXPECT_EQ(X11Connection::open(":65000"), nullptr);
}

}  // namespace
}  // namespace mirrant
