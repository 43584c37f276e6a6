#include "net/json_post.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>

#include "support/fake_name_server.h"
#include "support/loopback_http_server.h"
#include "support/loopback_sockets.h"

namespace bv {
namespace {

using Outcome = JsonPost::Outcome;

class JsonPostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lookup.open(names.address().c_str()), 0); }

  // Serves the exchange and the resolver as the loop does, on a clock of the
  // test's own that moves only by what it is told: real polls of up to 20 ms
  // let the sockets move, while the deadline is reached only when now_ms is.
  Outcome serve(Outcome outcome, std::int64_t now_ms, int rounds = 250) {
    while (outcome == Outcome::going && post.going() && rounds-- > 0) {
      pollfd fds[1 + kLookupPollFds];
      const int own = post.add_poll_fds(fds, 1);
      const int asked = lookup.add_poll_fds(fds + own, kLookupPollFds);
      if (::poll(fds, static_cast<nfds_t>(own + asked), 20) < 0) continue;
      lookup.after_poll(fds + own, asked, now_ms);
      outcome = post.after_poll(fds, own, now_ms);
    }
    return outcome;
  }

  test::FakeNameServer names;
  NameLookup lookup;
  JsonPost post{lookup};
};

TEST_F(JsonPostTest, PostsTheBodyAndTellsHowTheReplyEnded) {
  const struct {
    int status;
    Outcome outcome;
    const char* reason;
  } cases[] = {
      {200, Outcome::ok, ""},
      {204, Outcome::ok, ""},
      {500, Outcome::rejected, "rejected: HTTP/1.1 500 Internal Server Error"},
      {404, Outcome::rejected, "rejected: HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    test::LoopbackHttpServer::Options options;
    options.on_request = [&c](const std::string&) { return c.status; };
    test::LoopbackHttpServer server(options);
    ASSERT_TRUE(server.ok());
    const std::string body = "{\"part\":\"receiver\"}";
    EXPECT_EQ(serve(post.start("127.0.0.1", server.port(), "/hook", body, 0, 10000), 0), c.outcome);
    EXPECT_FALSE(post.going());
    EXPECT_EQ(post.status_code(), c.status);
    EXPECT_STREQ(post.reason(), c.reason);
    ASSERT_TRUE(server.wait_for_requests(1, 5000));
    const std::string request = server.requests()[0];
    EXPECT_EQ(request.rfind("POST /hook HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nContent-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    EXPECT_EQ(test::LoopbackHttpServer::body_of(request), body);
  }
}

TEST_F(JsonPostTest, FailuresSayWhichStepFailed) {
  test::LoopbackSocket closed(SOCK_STREAM);
  const int refused_port = closed.port();
  closed.close_now();
  EXPECT_EQ(serve(post.start("127.0.0.1", refused_port, "/", "{}", 0, 10000), 0), Outcome::failed);
  EXPECT_STREQ(post.reason(), "cannot connect: Connection refused");
  EXPECT_EQ(post.status_code(), 0);

  const Outcome unknown = serve(post.start("unknown.example.test", 80, "/", "{}", 0, 10000), 0);
  EXPECT_EQ(unknown, Outcome::failed);
  EXPECT_EQ(std::string(post.reason()).rfind("cannot resolve: ", 0), 0u) << post.reason();
}

TEST_F(JsonPostTest, EndsAtItsDeadlineSayingWhatItWaitedFor) {
  test::LoopbackHttpServer server(test::HttpServerMode::kNeverAnswer);
  ASSERT_TRUE(server.ok());
  // Sent, and the reply waited for: going until the deadline, ended at it.
  EXPECT_EQ(serve(post.start("127.0.0.1", server.port(), "/", "{}", 0, 3000), 0, 50),
            Outcome::going);
  ASSERT_TRUE(post.going());
  ASSERT_TRUE(server.wait_for_requests(1, 5000));
  EXPECT_EQ(post.wait_limit_ms(60000, 1000), 2000);
  EXPECT_EQ(post.check_time_out(2999), Outcome::going);
  EXPECT_EQ(post.check_time_out(3000), Outcome::failed);
  EXPECT_STREQ(post.reason(), "timed out waiting for the reply");
  EXPECT_FALSE(post.going());
  EXPECT_EQ(post.wait_limit_ms(60000, 3000), 60000);
}

}  // namespace
}  // namespace bv
