// RedisClient against a real redis-server: replies of every kind, binary-safe
// values, pipelining order, pub/sub, a lost and returning server, and the
// redis:// address form.
#include "redis_client.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "redis_process.hpp"

using namespace mirrant;
using namespace std::chrono_literals;

namespace {

// An io_context on its own thread and helpers that wait for answers.
class Loop {
 public:
  // Members are built in the order they are declared: context, guard, thread. The guard must exist
  // before the thread calls run(), which would otherwise return at once for lack of work.
  Loop() : guard_(ioc_.get_executor()), thread_([this] { ioc_.run(); }) {}
  ~Loop() { halt(); }
  // Stops the loop at once: handlers posted from now on never run.
  void halt() {
    // Dropping the guard alone would let run() go on until its work is used up; stop() makes it
    // return without waiting for queued handlers.
    guard_.reset();
    ioc_.stop();
    // After the first join the thread is no longer joinable, so the destructor can call halt()
    // again after a test has done so.
    if (thread_.joinable()) thread_.join();
  }
  boost::asio::io_context& ioc() { return ioc_; }

 private:
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread thread_;
};

// The default, ok = false with an empty reply, is also what run() returns when no answer comes in
// time.
struct Answer {
  bool ok = false;
  RedisReply reply;
};

// Turns the callback interface into a blocking call: the handler fills a promise and the caller
// waits up to 5 s for it. Call it from the test's thread, since waiting on the loop's own thread
// would hold up the handler it waits for.
Answer run(RedisClient& c, std::vector<std::string> args) {
  // The handler shares ownership of the promise, so an answer that arrives after run() has given
  // up still has a valid object to write to.
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  c.command(std::move(args), [p](bool ok, const RedisReply& r) { p->set_value({ok, r}); });
  if (f.wait_for(5s) != std::future_status::ready) return {};
  return f.get();
}

// Polls every 10 ms on the calling thread. The predicate therefore reads state that the loop's
// thread changes, and that state must be atomic or locked. It is tested before the deadline is, so
// it runs at least once even with a zero timeout.
bool wait_for(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The two empty strings leave out user and password.
RedisAddress address_of(const testutil::RedisProcess& r, int db = 0) {
  return RedisAddress{"127.0.0.1", r.port(), db, "", ""};
}

// Short delays let a client reconnect well within the 10 s of wait_for, and the 1000 ms reply
// limit ends before the 5 s that run() waits.
RedisClient::Options quick() {
  RedisClient::Options o;
  o.retry_min_ms = 20;
  o.retry_max_ms = 200;
  o.timeout_ms = 1000;
  return o;
}

// GoogleTest builds a new fixture for each test, so each has its own RedisProcess and loop.
// Clients are locals of the test body and go first, then loop_, then redis_, so the executor
// outlives the clients that use it.
class Redis : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running against a server that did not start.
  void SetUp() override { ASSERT_TRUE(redis_.ready()) << redis_.output(); }
  testutil::RedisProcess redis_;
  Loop loop_;
};

}  // namespace

TEST(RedisUrl, Forms) {
  struct Case {
    const char* url;
    bool ok;
    const char* host;
    int port;
    int db;
  };
  // Without a port the parser must fill in 6379, and without a path database 0. Ports 0 and 65536
  // lie just outside the valid range, and an IPv6 host loses its brackets.
  const Case cases[] = {
      {"redis://127.0.0.1:6380", true, "127.0.0.1", 6380, 0},
      {"redis://127.0.0.1:6380/3", true, "127.0.0.1", 6380, 3},
      {"redis://cache.internal", true, "cache.internal", 6379, 0},
      {"redis://cache.internal/2", true, "cache.internal", 6379, 2},
      {"redis://[::1]:7000/1", true, "::1", 7000, 1},
      {"redis://[::1]", true, "::1", 6379, 0},
      {"redis://h:0", false, "", 0, 0},
      {"redis://h:65536", false, "", 0, 0},
      {"redis://h:", false, "", 0, 0},
      {"redis://h:12x", false, "", 0, 0},
      {"redis://h/x", false, "", 0, 0},
      {"redis://h/-1", false, "", 0, 0},
      {"redis://:6379", false, "", 0, 0},
      {"redis://user@h:6379", false, "", 0, 0},
      {"redis://:@h:6379", false, "", 0, 0},
      {"redis://[::1", false, "", 0, 0},
      {"http://h:6379", false, "", 0, 0},
      {"", false, "", 0, 0},
  };
  RedisAddress with_auth;
  std::string err;
  // The password holds both separators. The user ends at the first colon and the host begins after
  // the last @, which leaves p@ss:w0rd in between.
  ASSERT_TRUE(parse_redis_url("redis://fleet:p@ss:w0rd@10.0.0.2:6380/1", with_auth, err)) << err;
  EXPECT_EQ(with_auth.user, "fleet");
  EXPECT_EQ(with_auth.password, "p@ss:w0rd");
  EXPECT_EQ(with_auth.host, "10.0.0.2");
  EXPECT_EQ(with_auth.port, 6380);
  EXPECT_EQ(with_auth.db, 1);
  // with_auth still holds "fleet" from the call before, so the empty user also shows that old
  // fields are overwritten.
  ASSERT_TRUE(parse_redis_url("redis://:secret@h", with_auth, err)) << err;
  EXPECT_EQ(with_auth.user, "");
  EXPECT_EQ(with_auth.password, "secret");
  for (const auto& c : cases) {
    RedisAddress a;
    std::string err;
    bool ok = parse_redis_url(c.url, a, err);
    EXPECT_EQ(ok, c.ok) << c.url << " " << err;
    if (!ok) {
      EXPECT_FALSE(err.empty()) << c.url;
      // For a rejected address the table's host, port and db are only fillers and are not
      // compared.
      continue;
    }
    EXPECT_EQ(a.host, c.host) << c.url;
    EXPECT_EQ(a.port, c.port) << c.url;
    EXPECT_EQ(a.db, c.db) << c.url;
  }
}

TEST_F(Redis, RepliesOfEveryKind) {
  RedisClient c(loop_.ioc().get_executor(), address_of(redis_), quick());
  c.start();
  ASSERT_TRUE(wait_for([&] { return c.connected(); }));

  // NX sets the key only if it does not exist, and EX 30 lets it expire after 30 seconds; the TTL
  // check below relies on that.
  Answer set = run(c, {"SET", "k", "v", "NX", "EX", "30"});
  ASSERT_TRUE(set.ok);
  EXPECT_TRUE(set.reply.is_ok());
  // NX on an existing key: nil.
  Answer again = run(c, {"SET", "k", "other", "NX", "EX", "30"});
  // ok tells whether the server answered, not whether the command had an effect, so a refused NX
  // is ok with a nil reply.
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(again.reply.is_nil());
  Answer get = run(c, {"GET", "k"});
  EXPECT_EQ(get.reply.type, RedisReply::Type::string);
  EXPECT_EQ(get.reply.str, "v");
  Answer ttl = run(c, {"TTL", "k"});
  EXPECT_EQ(ttl.reply.type, RedisReply::Type::integer);
  // Redis answers -1 for a key without expiry and -2 for a missing key, so a value above 0 shows
  // that EX took effect.
  EXPECT_GT(ttl.reply.integer, 0);
  EXPECT_LE(ttl.reply.integer, 30);
  run(c, {"HSET", "h", "a", "1", "b", "2"});
  Answer all = run(c, {"HGETALL", "h"});
  ASSERT_EQ(all.reply.type, RedisReply::Type::array);
  // The reply is a flat list of fields and values: two fields give four elements.
  EXPECT_EQ(all.reply.elements.size(), 4u);
  Answer wrong = run(c, {"INCR", "h"});
  ASSERT_TRUE(wrong.ok);  // answered, with an error reply
  EXPECT_TRUE(wrong.reply.is_error());
  EXPECT_NE(wrong.reply.str.find("WRONGTYPE"), std::string::npos);
  Answer unknown = run(c, {"NOSUCHCOMMAND"});
  EXPECT_TRUE(unknown.reply.is_error());
}

TEST_F(Redis, ValuesAreBinarySafe) {
  RedisClient c(loop_.ioc().get_executor(), address_of(redis_), quick());
  c.start();
  ASSERT_TRUE(wait_for([&] { return c.connected(); }));
  // The explicit length of 13 is needed because the text contains a zero byte, where the plain
  // constructor would stop. The content imitates protocol headers and line ends, so a reader that
  // looks for \r\n instead of counting bytes would cut it short.
  const std::string tricky = std::string("a\r\n$3\r\n*1\r\n\0b", 13) + "\xff\xfe";
  const std::string big(1 << 20, 'x');  // spans many socket reads
  // The empty string must come back as a string of length 0, distinct from the nil of a missing
  // key.
  for (const std::string& value : {tricky, big, std::string()}) {
    ASSERT_TRUE(run(c, {"SET", "bin", value}).reply.is_ok());
    Answer got = run(c, {"GET", "bin"});
    EXPECT_EQ(got.reply.type, RedisReply::Type::string);
    EXPECT_EQ(got.reply.str, value);
  }
}

TEST_F(Redis, PipelinedRepliesArriveInOrder) {
  RedisClient c(loop_.ioc().get_executor(), address_of(redis_), quick());
  c.start();
  ASSERT_TRUE(wait_for([&] { return c.connected(); }));
  constexpr int kCount = 5000;
  std::vector<long long> got;
  std::mutex mu;
  auto done = std::make_shared<std::promise<void>>();
  for (int i = 0; i < kCount; ++i) {
    // i and done are captured by value because the handlers run after the loop variable has
    // changed or gone; got and mu are shared by reference.
    c.command({"INCR", "counter"}, [&, i, done](bool ok, const RedisReply& r) {
      {
        std::lock_guard lock(mu);
        got.push_back(ok ? r.integer : -1);
      }
      // Outside the lock: once woken, the test ends and `mu` with it.
      if (i == kCount - 1) done->set_value();
    });
  }
  // Only the last command's handler sets the promise. The size check that follows then demands
  // that all the earlier handlers have run before it.
  ASSERT_EQ(done->get_future().wait_for(10s), std::future_status::ready);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  // The counter starts out missing, so command i must be answered with i + 1: 1 for the first,
  // 5000 for the last. A swapped reply, or the -1 of a failed one, breaks the sequence.
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(got[static_cast<std::size_t>(i)], i + 1);
}

TEST_F(Redis, SelectsTheDatabaseOfTheUrl) {
  RedisClient db0(loop_.ioc().get_executor(), address_of(redis_, 0), quick());
  RedisClient db5(loop_.ioc().get_executor(), address_of(redis_, 5), quick());
  db0.start();
  db5.start();
  ASSERT_TRUE(wait_for([&] { return db0.connected() && db5.connected(); }));
  run(db5, {"SET", "where", "five"});
  // Both clients talk to the same server, so nil here shows that the key went to database 5 only.
  EXPECT_TRUE(run(db0, {"GET", "where"}).reply.is_nil());
  EXPECT_EQ(run(db5, {"GET", "where"}).reply.str, "five");
}

TEST_F(Redis, SubscriberReceivesPublishedMessages) {
  // Publishing needs a connection of its own, since a subscribed Redis connection accepts few
  // other commands under the older protocol.
  RedisClient pub(loop_.ioc().get_executor(), address_of(redis_), quick());
  RedisClient sub(loop_.ioc().get_executor(), address_of(redis_), quick());
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> got;
  // The handler runs on the loop's thread while the test reads got, hence the lock on both sides.
  sub.set_message_handler([&](const std::string& ch, const std::string& payload) {
    std::lock_guard lock(mu);
    got.emplace_back(ch, payload);
  });
  pub.start();
  sub.start();
  ASSERT_TRUE(wait_for([&] { return pub.connected() && sub.connected(); }));
  // Waits for the confirmation before publishing, because Redis does not keep messages for clients
  // that subscribe later. The confirmation answers the command and must not reach the message
  // handler, as the count of one below shows.
  Answer s = run(sub, {"SUBSCRIBE", "chan:a"});
  ASSERT_TRUE(s.ok);
  ASSERT_EQ(s.reply.type, RedisReply::Type::array);
  EXPECT_EQ(s.reply.elements[0].str, "subscribe");
  const std::string payload = R"({"kind":"relay","sdp":"v=0\r\n"})";
  // PUBLISH returns the number of subscribers reached: one on chan:a, none on chan:b.
  EXPECT_EQ(run(pub, {"PUBLISH", "chan:a", payload}).reply.integer, 1);
  EXPECT_EQ(run(pub, {"PUBLISH", "chan:b", "nobody"}).reply.integer, 0);
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(mu);
    return !got.empty();
  }));
  // Gives a duplicate or misdirected message time to arrive before the count is checked.
  std::this_thread::sleep_for(100ms);
  std::lock_guard lock(mu);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].first, "chan:a");
  EXPECT_EQ(got[0].second, payload);
}

TEST_F(Redis, LostServerFailsPendingCommandsAndReconnects) {
  RedisClient c(loop_.ioc().get_executor(), address_of(redis_), quick());
  std::atomic<int> ups{0}, downs{0};
  // The conditional picks one of the two counters and the increment applies to it. They are atomic
  // because the test polls them from another thread.
  c.set_state_handler([&](bool up) { (up ? ups : downs)++; });
  c.start();
  ASSERT_TRUE(wait_for([&] { return ups == 1; }));
  ASSERT_TRUE(run(c, {"SET", "k", "v"}).reply.is_ok());

  // A command that will never be answered: the server dies while it waits.
  auto blocked = std::make_shared<std::promise<bool>>();
  // BLPOP with a timeout of 0 blocks until the list gets an element, and nothing ever pushes to
  // this one.
  c.command({"BLPOP", "never", "0"}, [blocked](bool ok, const RedisReply&) { blocked->set_value(ok); });
  // Leaves time for the command to reach the server, yet stays far below the 1000 ms reply limit,
  // so that the kill is what ends the wait.
  std::this_thread::sleep_for(100ms);
  redis_.kill_now();
  auto f = blocked->get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(f.get());
  ASSERT_TRUE(wait_for([&] { return downs == 1; }));
  EXPECT_FALSE(c.connected());
  // While it is gone, commands fail at once instead of queueing.
  EXPECT_FALSE(run(c, {"GET", "k"}).ok);

  // The client keeps the address it was built with, so the server has to return on the same port
  // for the reconnect to work.
  redis_.restart();
  ASSERT_TRUE(redis_.ready()) << redis_.output();
  ASSERT_TRUE(wait_for([&] { return ups == 2; }));
  EXPECT_TRUE(run(c, {"SET", "k", "back"}).reply.is_ok());
  EXPECT_EQ(run(c, {"GET", "k"}).reply.str, "back");
  // Still one: the failed attempts while the server was gone must not each report another loss.
  EXPECT_EQ(downs, 1);
}

TEST_F(Redis, UnresponsiveServerCountsAsLost) {
  RedisClient c(loop_.ioc().get_executor(), address_of(redis_), quick());
  std::atomic<int> downs{0};
  c.set_state_handler([&](bool up) {
    if (!up) downs++;
  });
  c.start();
  ASSERT_TRUE(wait_for([&] { return c.connected(); }));
  // A stopped server keeps the socket open but answers nothing: after the
  // client's 1 s reply limit the command fails and the connection counts as lost.
  redis_.pause();
  auto p = std::make_shared<std::promise<bool>>();
  c.command({"PING"}, [p](bool ok, const RedisReply&) { p->set_value(ok); });
  auto f = p->get_future();
  // The 5 s wait leaves ample room for the reply limit of 1000 ms set in quick().
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(f.get());
  EXPECT_TRUE(wait_for([&] { return downs == 1; }));
  redis_.resume();
  // Once the server answers again the client is back.
  ASSERT_TRUE(wait_for([&] { return c.connected(); }));
  EXPECT_TRUE(run(c, {"PING"}).ok);
}

TEST(RedisDown, NoServerMeansNoConnectionAndQuickFailures) {
  Loop loop;
  // A port with no listener refuses connections, which exercises the retry path rather than the
  // reply limit.
  RedisClient c(loop.ioc().get_executor(),
                RedisAddress{"127.0.0.1", testutil::free_loopback_port(), 0, "", ""}, quick());
  c.start();
  std::this_thread::sleep_for(300ms);  // several refused attempts
  EXPECT_FALSE(c.connected());
  EXPECT_FALSE(run(c, {"PING"}).ok);
}

TEST(RedisAuth, PasswordIsSentAndAWrongOneNeverConnects) {
  testutil::RedisProcess redis(0, {"--requirepass", "s3cret"});
  ASSERT_TRUE(redis.ready()) << redis.output();
  Loop loop;
  // Database 2 makes this client both authenticate and select a database before it can count as
  // connected.
  RedisAddress good{"127.0.0.1", redis.port(), 2, "", "s3cret"};
  RedisAddress bad{"127.0.0.1", redis.port(), 0, "", "wrong"};
  RedisAddress none{"127.0.0.1", redis.port(), 0, "", ""};
  RedisClient with_good(loop.ioc().get_executor(), good, quick());
  RedisClient with_bad(loop.ioc().get_executor(), bad, quick());
  RedisClient without(loop.ioc().get_executor(), none, quick());
  for (auto* c : {&with_good, &with_bad, &without}) c->start();
  // Waiting for the good client first shows that the server is up and accepts the right password,
  // so the other two can only stay down because of their credentials.
  ASSERT_TRUE(wait_for([&] { return with_good.connected(); }));
  EXPECT_TRUE(run(with_good, {"SET", "k", "v"}).reply.is_ok());
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(with_bad.connected());
  // The server accepts the TCP connection even without a password, so connected() has to mean more
  // than an open socket.
  EXPECT_FALSE(without.connected());
}

// A client whose event loop ends while its handshake waits for the server
// (a server shutting down): nothing the client holds may keep it alive.
// LeakSanitizer, in the sanitizer run, reports it at exit if anything does.
TEST(RedisTeardown, LoopEndingMidHandshakeLeavesNothingBehind) {
  using boost::asio::ip::tcp;
  // The server side has its own context, which the test's thread runs below, while the client
  // works on the Loop's thread.
  boost::asio::io_context server;
  // Port 0 lets the system choose a free port, which the client's address then reads from
  // local_endpoint().
  tcp::acceptor acceptor(server, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
  tcp::socket peer(server);
  char first[1];
  bool heard = false;
  // The server takes the connection and reads the client's first bytes, and never answers.
  acceptor.async_accept(peer, [&](boost::system::error_code ec) {
    // An assertion inside a handler leaves only the handler; heard then stays false and the check
    // after run_for stops the test.
    ASSERT_FALSE(ec) << ec.message();
    peer.async_read_some(boost::asio::buffer(first),
                         [&](boost::system::error_code ec2, std::size_t) { heard = !ec2; });
  });
  // Loop and client live on the heap so that the test can choose the order in which they end.
  auto loop = std::make_unique<Loop>();
  auto client = std::make_unique<RedisClient>(
      loop->ioc().get_executor(),
      RedisAddress{"127.0.0.1", acceptor.local_endpoint().port(), 1, "", "secret"}, quick());
  client->start();
  // Returns as soon as the accept and the one read are done, since no work is left then; 5 s is
  // only the upper limit.
  server.run_for(5s);
  ASSERT_TRUE(heard) << "the client never sent its handshake";
  EXPECT_FALSE(client->connected());
  // Joins the loop's thread, so no client handler is running from here on.
  loop->halt();
  client.reset();  // its stop is posted to a loop that will not run it
  // Destroying the context also destroys the handlers still queued in it, and with them whatever
  // they own. An object that holds itself alive in a cycle would survive this.
  loop.reset();
}
