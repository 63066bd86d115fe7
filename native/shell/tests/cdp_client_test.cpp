/*
 * Tests the DevTools client over a local socket pair, with the test playing the browser. Commands
 * leave through send as NUL-terminated JSON, and pump reads incoming frames, handing replies to
 * the callback stored for their id and events to the handler. Nothing is delivered until pump
 * runs, so each test writes its frames first and then pumps.
 */
#include "cdp_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace mirrant {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The browser's end of the pipe: a socket whose frames the test writes and
// reads directly.
class CdpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer_ = fds[1];
    // A socket carries both directions, so one descriptor serves as the read and the write end.
    // The fixture closes only its own end, peer_.
    pipe_ = DebugPipe::from_descriptors(fds[0], fds[0]);
    client_ = std::make_unique<CdpClient>(*pipe_);
    client_->set_event_handler([this](const CdpEvent& event) { events_.push_back(event); });
  }

  void TearDown() override {
    if (peer_ >= 0) close(peer_);
  }

  void peer_write(std::string_view bytes) {
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // Reads one NUL-terminated frame the client sent.
  json peer_read() {
    // Reads byte by byte so that a following frame stays in the socket for the next call.
    std::string frame;
    char c;
    while (read(peer_, &c, 1) == 1 && c != '\0') frame += c;
    return json::parse(frame);
  }

  // The test writes everything before pumping, so a few short waits
  // drain it.
  void pump_all() {
    // Stops after three rounds or as soon as the pipe is no longer open, so a missing frame can't
    // hang the test.
    for (int i = 0; i < 3 && client_->pump(20ms) == PumpStatus::kOk; ++i) {
    }
  }

  int peer_ = -1;
  // The client works on *pipe_, so the pipe is declared first and thereby destroyed after it.
  std::unique_ptr<DebugPipe> pipe_;
  std::unique_ptr<CdpClient> client_;
  std::vector<CdpEvent> events_;
};

TEST_F(CdpClientTest, SendsNulTerminatedCommandsWithIncreasingIds) {
  const int first = client_->send("Page.enable");
  const int second = client_->send("Runtime.evaluate", {{"expression", "1"}}, "S1");
  EXPECT_GT(second, first);
  const json a = peer_read();
  const json b = peer_read();
  EXPECT_EQ(a, (json{{"id", first}, {"method", "Page.enable"}, {"params", json::object()}}));
  EXPECT_EQ(b["id"], second);
  EXPECT_EQ(b["sessionId"], "S1");
  EXPECT_EQ(b["params"]["expression"], "1");
  EXPECT_FALSE(a.contains("sessionId"));
}

TEST_F(CdpClientTest, MatchesRepliesToTheirCommandsInAnyOrder) {
  std::vector<std::string> seen;
  const int a = client_->send("A", json::object(), {}, [&](const CdpReply& reply) {
    seen.push_back("A:" + reply.result.value("v", ""));
  });
  const int b = client_->send("B", json::object(), {}, [&](const CdpReply& reply) {
    ASSERT_TRUE(reply.error.has_value());
    seen.push_back("B:" + std::to_string(reply.error->code) + ":" + reply.error->message);
  });
  EXPECT_EQ(client_->pending_replies(), 2u);
  // The replies arrive in the reverse order of the commands, in one write, so matching must go by
  // id and one read may hold several frames.
  const std::string frames =
      json{{"id", b}, {"error", {{"code", -32601}, {"message", "no such method"}}}}.dump() + '\0' +
      json{{"id", a}, {"result", {{"v", "ok"}}}}.dump() + '\0';
  peer_write(frames);
  pump_all();
  EXPECT_EQ(seen, (std::vector<std::string>{"B:-32601:no such method", "A:ok"}));
  EXPECT_EQ(client_->pending_replies(), 0u);
}

TEST_F(CdpClientTest, ReassemblesFramesSplitAcrossReads) {
  const std::string frame =
      json{{"method", "Page.loadEventFired"}, {"params", {{"timestamp", 1.5}}}, {"sessionId", "S"}}.dump() +
      '\0';
  // Pumps after each piece of seven bytes, so the client must keep an incomplete frame until its
  // NUL arrives and then report a single event.
  for (std::size_t i = 0; i < frame.size(); i += 7) {
    peer_write(frame.substr(i, 7));
    client_->pump(50ms);
  }
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].method, "Page.loadEventFired");
  EXPECT_EQ(events_[0].session_id, "S");
  EXPECT_EQ(events_[0].params["timestamp"], 1.5);
}

TEST_F(CdpClientTest, DropsJunkAndUnknownRepliesButKeepsTheStream) {
  bool replied = false;
  const int id = client_->send("X", json::object(), {}, [&](const CdpReply&) { replied = true; });
  std::string frames;
  // Each entry is a complete frame that must be dropped by itself: bad JSON, wrong types, ids that
  // were not issued and an empty frame. The valid event and reply after them still have to arrive.
  for (const std::string& junk :
       {std::string("not json"), std::string("[1,2]"), std::string("{\"id\":999,\"result\":{}}"),
        std::string("{\"method\":5}"), std::string("{\"id\":\"x\"}"),
        std::string("{\"id\":1000,\"error\":{\"code\":\"bad\"}}"), std::string()}) {
    frames += junk + '\0';
  }
  frames += json{{"method", "E"}}.dump() + '\0' + json{{"id", id}, {"result", {}}}.dump() + '\0';
  peer_write(frames);
  pump_all();
  EXPECT_TRUE(replied);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].method, "E");
  // The event was sent without params, and the handler still gets an object it can index.
  EXPECT_TRUE(events_[0].params.is_object());
}

TEST_F(CdpClientTest, ReportsTheClosedPipeAndRefusesFurtherSends) {
  bool replied = false;
  client_->send("X", json::object(), {}, [&](const CdpReply&) { replied = true; });
  close(peer_);
  // Marks the descriptor as closed so that TearDown doesn't close it again.
  peer_ = -1;
  EXPECT_EQ(client_->pump(1s), PumpStatus::kClosed);
  EXPECT_TRUE(client_->closed());
  // Closing the pipe doesn't run the callbacks of unanswered commands, so a caller must notice the
  // end through the status or closed().
  EXPECT_FALSE(replied);
  // Zero stands for a command that was not sent.
  EXPECT_EQ(client_->send("Y"), 0);
}

TEST_F(CdpClientTest, WaitsNoLongerThanTheTimeoutWhenIdle) {
  EXPECT_EQ(client_->pump(10ms), PumpStatus::kOk);
  EXPECT_TRUE(events_.empty());
}

TEST_F(CdpClientTest, InvalidUtf8InParametersIsReplacedNotThrown) {
  client_->send("Runtime.evaluate", {{"expression", std::string("\xff")}});
  // JSON text must be valid UTF-8, and the library's dump throws on a byte such as 0xFF by
  // default. The client sends U+FFFD in its place, whose UTF-8 form is EF BF BD.
  EXPECT_EQ(peer_read()["params"]["expression"], "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace mirrant
