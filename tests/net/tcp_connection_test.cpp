#include "net/tcp_connection.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/error_text.h"
#include "support/loopback_sockets.h"
#include "net/backoff.h"
#include "net/resolve.h"
#include "support/black_hole_listener.h"
#include "support/eventually.h"
#include "support/fake_name_server.h"
#include "support/loopback_http_server.h"

namespace bv {
namespace {


// ---------------------------------------------------------------------------
// Backoff
// ---------------------------------------------------------------------------

TEST(Backoff, WaitsDoubleToTheLongestAndStartAgainOnlyAfterAPeerSettled) {
  struct Event {
    const char* what;  // "fail", or "lost" after being up for up_for_ms
    std::int64_t up_for_ms;
    std::int64_t expected_wait_ms;
  };
  const struct {
    const char* name;
    std::vector<Event> events;
  } cases[] = {
      {"failed attempts double to 30 s",
       {{"fail", 0, 1000}, {"fail", 0, 2000}, {"fail", 0, 4000}, {"fail", 0, 8000},
        {"fail", 0, 16000}, {"fail", 0, 30000}, {"fail", 0, 30000}}},
      {"a peer that drops at once goes on doubling",
       {{"fail", 0, 1000}, {"fail", 0, 2000}, {"lost", 500, 4000}, {"lost", 0, 8000}}},
      {"a peer up for 10 s starts again at the first",
       {{"fail", 0, 1000}, {"fail", 0, 2000}, {"fail", 0, 4000}, {"lost", kSettledMs, 1000},
        {"fail", 0, 2000}}},
      {"just short of settled is not settled",
       {{"fail", 0, 1000}, {"lost", kSettledMs - 1, 2000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Backoff backoff;
    EXPECT_TRUE(backoff.due(0)) << "a new one tries at once";
    std::int64_t now_ms = 5000;
    for (const Event& e : c.events) {
      SCOPED_TRACE(e.what);
      if (std::strcmp(e.what, "fail") == 0) {
        backoff.failed(now_ms);
      } else {
        backoff.lost(now_ms, e.up_for_ms);
      }
      EXPECT_EQ(backoff.next_attempt_ms() - now_ms, e.expected_wait_ms);
      EXPECT_FALSE(backoff.due(now_ms + e.expected_wait_ms - 1));
      EXPECT_TRUE(backoff.due(now_ms + e.expected_wait_ms));
      now_ms += e.expected_wait_ms;
    }
  }
}

TEST(Backoff, ResetAndAttemptNow) {
  Backoff backoff;
  for (int i = 0; i < 6; ++i) backoff.failed(0);
  backoff.attempt_now();
  EXPECT_TRUE(backoff.due(0));
  backoff.failed(100);
  EXPECT_EQ(backoff.next_attempt_ms(), 100 + kLongestRetryMs) << "the waits are kept";
  backoff.reset();
  EXPECT_TRUE(backoff.due(0));
  backoff.failed(100);
  EXPECT_EQ(backoff.next_attempt_ms(), 100 + kFirstRetryMs);
}

// ---------------------------------------------------------------------------
// The connection
// ---------------------------------------------------------------------------

class TcpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lookup.open(names.address().c_str()), 0); }

  // Serves the connection and the resolver as the loop does, until the
  // opening ends or `rounds` polls of up to 20 ms have passed.
  int settle(int outcome, int rounds = 250) {
    while (outcome == EINPROGRESS && rounds-- > 0) {
      pollfd fds[1 + kLookupPollFds];
      int own = 0;
      if (connection.connect_events() != 0) {
        fds[own++] = {connection.fd(), connection.connect_events(), 0};
      }
      const int asked = lookup.add_poll_fds(fds + own, kLookupPollFds);
      if (::poll(fds, static_cast<nfds_t>(own + asked), lookup.wait_limit_ms(20)) < 0) continue;
      lookup.after_poll(fds + own, asked, 0);
      outcome = connection.advance(own > 0 ? fds[0].revents : 0);
    }
    return outcome;
  }

  test::FakeNameServer names;
  NameLookup lookup;
  TcpConnection connection{lookup};
};

TEST_F(TcpConnectionTest, ConnectsToANameOrAnAddressAndSendsWhatTheSocketTakes) {
  names.set("feed.example.test", "127.0.0.1");
  const struct {
    const char* host;
    bool asks_name_server;
  } cases[] = {{"127.0.0.1", false}, {"localhost", false}, {"feed.example.test", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    test::LoopbackSocket server(SOCK_STREAM);
    ASSERT_TRUE(server.bound());
    const int asked = names.questions();
    ASSERT_EQ(settle(connection.open(c.host, server.port())), 0);
    EXPECT_TRUE(connection.up());
    EXPECT_EQ(names.questions() > asked, c.asks_name_server);
    EXPECT_EQ(socket_port(connection.address()), server.port());
    ASSERT_TRUE(server.accept_one(5000));
    std::size_t sent = 0;
    ASSERT_EQ(connection.send_some("!AIVDM\r\n", 8, sent), 0);
    EXPECT_EQ(sent, 8u);
    EXPECT_EQ(server.read_accepted(8, 5000), "!AIVDM\r\n");
    connection.close();
    EXPECT_EQ(connection.state(), ConnectionState::closed);
    EXPECT_EQ(connection.fd(), -1);
  }
}

TEST_F(TcpConnectionTest, FailuresSayWhichStepFailed) {
  names.set("feed.example.test", "127.0.0.1");
  test::LoopbackSocket closed(SOCK_STREAM);
  const int refused_port = closed.port();
  closed.close_now();  // nothing listens there any more
  const struct {
    const char* host;
    int expected_error;
    ConnectionStep expected_step;
  } cases[] = {
      {"unknown.example.test", lookup_error_number(EAI_NONAME), ConnectionStep::lookup},
      {"127.0.0.1", ECONNREFUSED, ConnectionStep::connect},
      {"feed.example.test", ECONNREFUSED, ConnectionStep::connect},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const int outcome = settle(connection.open(c.host, refused_port));
    EXPECT_EQ(outcome, c.expected_error) << error_text(outcome);
    EXPECT_EQ(connection.failed_step(), c.expected_step);
    EXPECT_EQ(connection.state(), ConnectionState::closed);
    EXPECT_EQ(connection.fd(), -1);
    EXPECT_FALSE(lookup.watching()) << "nothing left out";
  }
}

TEST_F(TcpConnectionTest, NeitherASilentNameServerNorDroppedRequestsAreWaitedFor) {
  names.set_silent(true);
  EXPECT_EQ(connection.open("feed.example.test", 80), EINPROGRESS);
  EXPECT_EQ(connection.state(), ConnectionState::resolving);
  EXPECT_EQ(settle(EINPROGRESS, 5), EINPROGRESS);
  EXPECT_TRUE(lookup.watching());
  connection.close();
  EXPECT_FALSE(lookup.watching()) << "the question is called off with the connection";

  test::BlackHoleListener black_hole;
  ASSERT_TRUE(black_hole.ok());
  EXPECT_EQ(connection.open("127.0.0.1", black_hole.port()), EINPROGRESS);
  EXPECT_EQ(connection.state(), ConnectionState::connecting);
  EXPECT_EQ(connection.connect_events(), POLLOUT);
  EXPECT_EQ(settle(EINPROGRESS, 5), EINPROGRESS) << "the request is never answered";
  EXPECT_EQ(connection.advance(0), EINPROGRESS);
  std::size_t sent = 0;
  EXPECT_EQ(connection.send_some("x", 1, sent), ENOTCONN);
}

TEST_F(TcpConnectionTest, APeerThatStopsReadingFillsTheSocketAndOneThatClosesFailsTheSend) {
  test::LoopbackSocket server(SOCK_STREAM, 4096);
  ConnectionOptions small{.send_buffer_bytes = 4096};
  connection.set_options(small);
  ASSERT_EQ(settle(connection.open("127.0.0.1", server.port())), 0);
  ASSERT_TRUE(server.accept_one(5000));
  // The peer reads nothing: the socket takes what fits, then says no more
  // without waiting.
  const std::string block(64 * 1024, 'x');
  std::size_t sent = 0;
  ASSERT_EQ(connection.send_some(block.data(), block.size(), sent), 0);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, block.size());
  const std::size_t taken = sent;
  ASSERT_EQ(connection.send_some(block.data(), block.size(), sent), 0);
  EXPECT_EQ(sent, taken) << "a full socket takes nothing more";

  // The peer closes without reading: the connection is reset, and the sends
  // after that fail without a signal.
  server.drop_accepted();
  int error = 0;
  for (int i = 0; i < 100 && error == 0; ++i) {
    sent = 0;
    error = connection.send_some(block.data(), block.size(), sent);
    if (error == 0) ::usleep(10000);
  }
  EXPECT_TRUE(error == ECONNRESET || error == EPIPE) << std::strerror(error);
}

TEST(TcpClientTest, SendingOnAResetConnectionRaisesNoSignal) {
  test::LoopbackHttpServer server(test::HttpServerMode::kResetMidRequest);
  ASSERT_TRUE(server.ok());
  NameLookup lookup;
  TcpConnection connection(lookup, {.bind_any_local_port = true});
  int outcome = connection.open(make_socket_address(AF_INET, "\x7f\x00\x00\x01", server.port()));
  for (int i = 0; i < 250 && outcome == EINPROGRESS; ++i) {
    pollfd p{connection.fd(), connection.connect_events(), 0};
    ::poll(&p, 1, 20);
    outcome = connection.advance(p.revents);
  }
  ASSERT_EQ(outcome, 0) << std::strerror(outcome);
  std::size_t sent = 0;
  ASSERT_EQ(connection.send_some("POST", 4, sent), 0);
  ASSERT_EQ(sent, 4u);
  ASSERT_TRUE(server.wait_for_requests(1, 5000));
  ASSERT_TRUE(test::eventually([&] { return server.connections_finished() == 1; }));
  pollfd p{connection.fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);  // the reset has arrived

  // The first send reports the reset; a second would raise SIGPIPE and end the
  // process if the signal were not suppressed.
  const std::string data(1000, 'x');
  std::size_t first_sent = 0;
  std::size_t second_sent = 0;
  const int first = connection.send_some(data.data(), data.size(), first_sent);
  const int second = connection.send_some(data.data(), data.size(), second_sent);
  EXPECT_TRUE(first == ECONNRESET || first == EPIPE) << std::strerror(first);
  EXPECT_EQ(second, EPIPE) << std::strerror(second);
}

}  // namespace
}  // namespace bv
