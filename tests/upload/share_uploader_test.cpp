#include "upload/share_uploader.h"

#include <dirent.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "support/captured_output.h"
#include "support/eventually.h"
#include "support/fake_name_server.h"
#include "support/loopback_http_server.h"
#include "support/upload_cycle_run.h"
#include "net/resolve.h"

namespace bv {
namespace {

using test::CapturedOutput;
using test::eventually;
using test::HttpServerMode;
using test::LoopbackHttpServer;

constexpr std::time_t kNow = 1700000000;

// The wall clock stands still, so forms are reproducible; the monotonic clock
// moves only when a test moves it, so a time-out passes without being waited
// out while the sockets are real.
class StillWallClock final : public Clock {
 public:
  std::time_t now() override { return kNow; }
  std::int64_t monotonic_ms() override { return monotonic_ms_; }
  void sleep_ms(std::int64_t ms) override { monotonic_ms_ += ms; }
  void advance_ms(std::int64_t ms) { monotonic_ms_ += ms; }

 private:
  std::int64_t monotonic_ms_ = 1000000;
};

int open_fd_count() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}


class ShareUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console.out = out.file();
    console.err = err.file();
    settings.upload_timeout_seconds = 2;
    std::strcpy(settings.ServerHostName, "collector.test");
  }

  void use(const LoopbackHttpServer& server) {
    ASSERT_TRUE(server.ok());
    settings.server_port = server.port();
  }

  // How a cycle ended: by itself, before any time passed, or at its time-out.
  enum class Ended { by_itself, at_time_out };

  // Starts a cycle and serves it until it ends or settled() says it waits
  // for nothing but time; then moves the clock to a millisecond short of the
  // cycle's one time-out, where it must still be in flight, and to the
  // time-out, where it must have ended.
  template <typename Settled>
  Ended run_cycle_to_time_out(Settled settled) {
    uploader.start_upload_cycle();
    if (!test::serve_until_settled(uploader, lookup, clock, settled)) return Ended::by_itself;
    clock.advance_ms(settings.upload_timeout_seconds * 1000LL - 1);
    test::serve_upload_turn(uploader, lookup, clock, 0);
    EXPECT_TRUE(uploader.watching()) << "ended before its time-out";
    clock.advance_ms(1);
    test::serve_upload_turn(uploader, lookup, clock, 0);
    EXPECT_FALSE(uploader.watching()) << "still in flight at its time-out";
    return Ended::at_time_out;
  }

  // Bytes the server sent that the cycle has not read yet.
  int unread_reply_bytes() {
    pollfd fd[1];
    int unread = 0;
    if (uploader.add_poll_fds(fd, 1) == 1) ::ioctl(fd[0].fd, FIONREAD, &unread);
    return unread;
  }

  // A station heard `age` seconds before the cycle.
  void add_vessel(int mmsi, int age) {
    vessels.reset_pending_report();
    vessels.PendingReport.mmsi = mmsi;
    vessels.PendingReport.last_heard = static_cast<std::int32_t>(kNow - age);
    vessels.commit_pending_report();
    for (int row = 0; row < kTableRows; ++row) {
      if (vessels.VesselTable[row].mmsi == mmsi) {
        vessels.set_heard_time(row, static_cast<std::int32_t>(kNow - age));
      }
    }
  }

  // The request the cycle should send, computed from the table as it stands.
  std::string expected_request() {
    const int cutoff = static_cast<int>(kNow) - 60;
    auto form = std::make_unique<UploadForm>();
    build_upload_form(vessels.VesselTable, count_fresh_vessels(vessels.VesselTable, cutoff),
                      cutoff, kNow, identity.StationSerial, settings.ExtraCode, *form);
    const std::string body(form->text, static_cast<std::size_t>(form->length));
    return "POST /shipinfolinux.php HTTP/1.1\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "User-Agent: BvUploader\r\n"
           "HOST: collector.test\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n"
           "Cache-Control: no-cache\r\n"
           "Connection: close\r\n"
           "\r\n" + body;
  }

  StillWallClock clock;
  Vessels vessels{clock};
  const StationIdentity identity{134507, 'h'};
  UploadSettings settings;
  CapturedOutput out;
  CapturedOutput err;
  Console console;
  // Names other than localhost are asked of a name server of the test's own.
  test::FakeNameServer names;
  NameLookup lookup;
  const int lookup_opened = lookup.open(names.address().c_str());
  ShareUploader uploader{settings, identity, vessels, clock, console, lookup};
};

// ---------------------------------------------------------------------------
// The request
// ---------------------------------------------------------------------------

TEST_F(ShareUploaderTest, RequestIsSentByteForByte) {
  LoopbackHttpServer server;
  use(server);
  add_vessel(987654300, 0);
  add_vessel(244000123, 59);
  add_vessel(211000001, 60);  // not fresh
  std::strcpy(vessels.VesselTable[1].destination, "A/B $ [C]           ");

  test::run_upload_cycle(uploader, lookup, clock);

  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0], expected_request());
  // Content-Length counts the body as sent, after the final character pass.
  const std::string body = LoopbackHttpServer::body_of(requests[0]);
  EXPECT_EQ(LoopbackHttpServer::content_length(requests[0]), static_cast<long>(body.size()));
  EXPECT_EQ(body.rfind("Lines=2&Reg=134507&Extracode=48&Ver=2.3&Tt=1700000000&line0001=", 0), 0u);
  EXPECT_EQ(body.find_first_of("[]/$"), std::string::npos);
  const auto length = static_cast<std::size_t>(uploader.request_length());
  EXPECT_EQ(std::string(uploader.UploadRequest(), length), requests[0]);
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(uploader.counters.succeeded, 1);
  EXPECT_EQ(uploader.counters.failed, 0);
  EXPECT_EQ(uploader.counters.last_success, kNow);
}

// The cycle remembers which stations its form carried, in form order, for
// the roster; a cycle with nothing to send carried none.
TEST_F(ShareUploaderTest, RemembersTheStationsOfTheLastForm) {
  LoopbackHttpServer server;
  use(server);
  EXPECT_TRUE(uploader.last_form_mmsis().empty());
  add_vessel(987654300, 0);
  add_vessel(211000001, 60);  // not fresh
  add_vessel(244000123, 59);
  test::run_upload_cycle(uploader, lookup, clock);
  ASSERT_EQ(server.requests().size(), 1u);
  const std::vector<std::int32_t> sent(uploader.last_form_mmsis().begin(),
                                       uploader.last_form_mmsis().end());
  EXPECT_EQ(sent, (std::vector<std::int32_t>{987654300, 244000123}));

  for (int row = 0; row < kTableRows; ++row) {
    if (vessels.VesselTable[row].mmsi != 0) {
      vessels.set_heard_time(row, static_cast<std::int32_t>(kNow - 600));
    }
  }
  test::run_upload_cycle(uploader, lookup, clock);
  EXPECT_STREQ(uploader.counters.last_result, "nothing to send");
  EXPECT_TRUE(uploader.last_form_mmsis().empty());
}

TEST_F(ShareUploaderTest, HostNameIsResolvedWhenAsked) {
  LoopbackHttpServer server;
  use(server);
  add_vessel(987654300, 0);
  settings.ServerAddress = {192, 0, 2, 1};  // would fail: the name must win
  settings.resolve_host_name = true;
  std::strcpy(settings.ServerHostName, "localhost");  // from the hosts file, no network

  test::run_upload_cycle(uploader, lookup, clock);

  ASSERT_EQ(server.requests().size(), 1u);
  // The server listens on a port of its own, so the header names it.
  EXPECT_EQ(LoopbackHttpServer::header_value(server.requests()[0], "HOST"),
            "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(err.text(), "");
}

TEST_F(ShareUploaderTest, ServerNameIsLookedUpWithinTheCycleTimeOut) {
  struct Case {
    const char* what;
    bool known;
    bool silent;
    const char* report;  // empty: the request arrives
  };
  const Case cases[] = {
      {"the name server knows the name", true, false, ""},
      {"no such name", false, false, "cannot resolve server : Name or service not known\n"},
      {"the name server never answers", false, true,
       "cannot resolve server : Temporary failure in name resolution\n"},
  };
  ASSERT_EQ(lookup_opened, 0);
  add_vessel(987654300, 0);
  settings.resolve_host_name = true;
  settings.upload_timeout_seconds = 1;
  std::strcpy(settings.ServerHostName, "collector.example.test");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackHttpServer server;
    use(server);
    names.set("collector.example.test", c.known ? "127.0.0.1" : "");
    names.set_silent(c.silent);
    err.clear();
    console.err = err.file();
    const int asked = names.questions();

    // The look-up is inside the cycle's one time-out: a silent name server
    // ends the cycle at it, not later.
    const Ended ended =
        run_cycle_to_time_out([&] { return c.silent && names.questions() > asked; });

    EXPECT_EQ(ended, c.silent ? Ended::at_time_out : Ended::by_itself);
    EXPECT_GT(names.questions(), asked);
    EXPECT_EQ(err.text(), c.report);
    EXPECT_EQ(server.requests().size(), c.report[0] == '\0' ? 1u : 0u);
  }
  EXPECT_EQ(uploader.counters.succeeded, 1);
  EXPECT_EQ(uploader.counters.failed, 2);
  EXPECT_FALSE(uploader.watching());
}

TEST_F(ShareUploaderTest, CycleWaitsForNothingAndPrintsItsLinesWholeAtTheEnd) {
  LoopbackHttpServer server(HttpServerMode::kNeverAnswer);
  use(server);
  add_vessel(987654300, 0);
  settings.upload_timeout_seconds = 1;
  console.flags.verbose = 1;

  // Served as the main loop serves it: one poll, then after_poll.
  const auto serve_once = [&] {
    pollfd fds[1];
    const int n = uploader.add_poll_fds(fds, 1);
    ::poll(fds, static_cast<nfds_t>(n), uploader.wait_limit_ms(100));
    uploader.after_poll(fds, n, clock.monotonic_ms());
  };
  uploader.start_upload_cycle();
  EXPECT_TRUE(uploader.watching());
  for (int i = 0; i < 100 && server.requests().empty(); ++i) serve_once();
  ASSERT_EQ(server.requests().size(), 1u);
  // Sent and waiting for the reply; nothing printed yet, so that what else the
  // station prints meanwhile cannot land inside the cycle's line.
  EXPECT_TRUE(uploader.watching());
  EXPECT_EQ(out.text(), "");
  // Started again while in flight, it stays the one cycle.
  uploader.start_upload_cycle();
  serve_once();
  EXPECT_TRUE(uploader.watching());
  clock.advance_ms(settings.upload_timeout_seconds * 1000LL);
  serve_once();
  EXPECT_FALSE(uploader.watching());
  EXPECT_EQ(out.text(), "Share uploading - 1 - ");
  EXPECT_EQ(err.text(), std::string("reply timed out : ") + std::strerror(ETIMEDOUT) + "\n");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(uploader.counters.failed, 1);
}

TEST_F(ShareUploaderTest, HostHeaderNamesThePortOnlyForANamedServerOffPort80) {
  const struct {
    const char* what;
    bool named;
    int port;
    const char* host;
  } cases[] = {
      {"named server on port 80", true, 80, "localhost"},
      {"named server on another port", true, 8080, "localhost:8080"},
      {"address from -p keeps the name alone", false, 8080, "localhost"},
  };
  add_vessel(987654300, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    settings.resolve_host_name = c.named;
    settings.server_port = c.port;
    settings.upload_timeout_seconds = 1;
    std::strcpy(settings.ServerHostName, "localhost");
    // Nothing listens on these ports of the loopback address: the request is
    // built, then the cycle ends refused.
    settings.ServerAddress = {127, 0, 0, 1};
    test::run_upload_cycle(uploader, lookup, clock);
    const std::string request(uploader.UploadRequest(),
                              static_cast<std::size_t>(uploader.request_length()));
    EXPECT_EQ(LoopbackHttpServer::header_value(request, "HOST"), c.host);
  }
}

// ---------------------------------------------------------------------------
// Console output
// ---------------------------------------------------------------------------

TEST_F(ShareUploaderTest, ConsoleShowsProgressAndTheRequestAsWritten) {
  struct Case {
    const char* what;
    int verbose;
    int http_dump;
    int age;  // of the one vessel in the table
    const char* before_dump;
    bool dump;
    const char* after_dump;
  };
  const Case cases[] = {
      {"quiet", 0, 0, 0, "", false, ""},
      {"verbose, one fresh vessel", 1, 0, 0, "Share uploading - 1 - ", false, "complete\n"},
      {"verbose, nothing fresh", 1, 0, 60, "Share uploading - 0 - ", false, "complete\n"},
      {"verbose with dump", 1, 1, 0, "Share uploading - 1 - Send HTTP request:\n", true,
       "complete\n"},
      {"dump alone", 0, 1, 0, "Send HTTP request:\n", true, ""},
      {"dump, nothing fresh", 1, 1, 60, "Share uploading - 0 - ", false, "complete\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackHttpServer server;
    use(server);
    vessels.clear_table();
    add_vessel(987654300, c.age);
    console.flags.verbose = c.verbose;
    console.flags.http_dump = c.http_dump;
    out.clear();
    console.out = out.file();
    const int fds_before = open_fd_count();

    test::run_upload_cycle(uploader, lookup, clock);

    const std::vector<std::string> requests = server.requests();
    const bool fresh = c.age < 60;
    ASSERT_EQ(requests.size(), fresh ? 1u : 0u);
    // Nothing to send: no socket at all.
    EXPECT_EQ(server.connections_accepted(), fresh ? 1 : 0);
    if (!fresh) {
      EXPECT_EQ(open_fd_count(), fds_before);
    }
    const std::string dumped = c.dump ? requests[0] : "";
    EXPECT_EQ(out.text(), c.before_dump + dumped + c.after_dump);
    EXPECT_EQ(err.text(), "");
  }
}

// ---------------------------------------------------------------------------
// Failures
// ---------------------------------------------------------------------------

TEST_F(ShareUploaderTest, RefusedConnectionIsReportedOncePerCycle) {
  LoopbackHttpServer server(HttpServerMode::kRefuse);
  use(server);
  add_vessel(987654300, 0);
  console.flags.verbose = 1;
  console.flags.http_dump = 1;
  const int fds_before = open_fd_count();

  for (int cycle = 0; cycle < 3; ++cycle) test::run_upload_cycle(uploader, lookup, clock);

  const std::string report = std::string("cannot connect : ") + std::strerror(ECONNREFUSED) + "\n";
  EXPECT_EQ(err.text(), report + report + report);
  // No "complete", and no dump before a connection exists.
  EXPECT_EQ(out.text(), "Share uploading - 1 - Share uploading - 1 - Share uploading - 1 - ");
  EXPECT_EQ(open_fd_count(), fds_before);
  EXPECT_EQ(uploader.counters.failed, 3);
  EXPECT_EQ(uploader.counters.succeeded, 0);
  EXPECT_EQ(uploader.counters.last_success, 0);
  // The status document's words for the cycle are the console's.
  EXPECT_EQ(std::string(uploader.counters.last_words) + "\n", report);
}

TEST_F(ShareUploaderTest, StalledServerEndsTheCycleAtTheTimeOut) {
  struct Case {
    const char* what;
    HttpServerMode mode;
    const char* report;
    bool request_arrives;
  };
  const Case cases[] = {
      {"never answers", HttpServerMode::kNeverAnswer, "reply timed out : ", true},
      {"answers a byte at a time, never closing", HttpServerMode::kTrickleReply,
       "reply timed out : ", true},
      {"never accepts", HttpServerMode::kNeverAccept, "cannot connect : ", false},
  };
  settings.upload_timeout_seconds = 1;
  add_vessel(987654300, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackHttpServer server(c.mode);
    use(server);
    err.clear();
    console.err = err.file();

    // One deadline for the whole cycle: it waits for nothing but time once
    // the request is in (or, never accepted, from the start).
    const Ended ended = run_cycle_to_time_out(
        [&] { return !c.request_arrives || server.requests().size() == 1; });

    EXPECT_EQ(ended, Ended::at_time_out);
    EXPECT_EQ(err.text(), c.report + std::string(std::strerror(ETIMEDOUT)) + "\n");
    if (c.request_arrives) {
      ASSERT_TRUE(server.wait_for_requests(1, 5000));
      EXPECT_EQ(server.requests()[0], expected_request());
      // The socket was closed: the server sees the client go.
      EXPECT_TRUE(eventually([&] { return server.connections_finished() == 1; }));
    }
  }
  EXPECT_EQ(uploader.counters.failed, 3);
}

TEST_F(ShareUploaderTest, KeepAliveServerClosesBecauseTheRequestAsksIt) {
  LoopbackHttpServer::Options options;
  options.mode = HttpServerMode::kKeepAlive;
  options.keep_alive_ms = 30000;  // far beyond the upload time-out
  LoopbackHttpServer server(options);
  use(server);
  add_vessel(987654300, 0);

  test::run_upload_cycle(uploader, lookup, clock);

  EXPECT_EQ(err.text(), "");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(LoopbackHttpServer::header_value(server.requests()[0], "Connection"), "close");
  EXPECT_EQ(uploader.counters.succeeded, 1);
}

TEST_F(ShareUploaderTest, ServerResettingMidRequestEndsOnlyTheCycle) {
  LoopbackHttpServer server(HttpServerMode::kResetMidRequest);
  use(server);
  for (int i = 0; i < kTableRows; ++i) add_vessel(200000000 + i, 0);  // a large request
  console.flags.verbose = 1;

  for (int cycle = 0; cycle < 5; ++cycle) {
    SCOPED_TRACE(cycle);
    err.clear();
    console.err = err.file();
    out.clear();
    console.out = out.file();
    test::run_upload_cycle(uploader, lookup, clock);
    // Either the request was all in the system's buffers before the reset came,
    // and the reset ends a reply that never said the form was taken; or the
    // send saw it.
    const std::string report = err.text();
    if (report.empty()) {
      EXPECT_EQ(out.text(), "Share uploading - 100 - rejected : no HTTP status line in the reply\n");
    } else {
      EXPECT_EQ(report.rfind("cannot send data : ", 0), 0u) << report;
      EXPECT_EQ(occurrences(report, "\n"), 1);
      EXPECT_EQ(out.text(), "Share uploading - 100 - ");
    }
  }
  // Each cycle is one or the other, never both.
  EXPECT_EQ(uploader.counters.succeeded, 0);
  EXPECT_EQ(uploader.counters.failed + uploader.counters.rejected, 5);
}

// Under the journal, which reads a priority only at the start of a line and
// records a line only once it ends, a failed or rejected cycle is one error
// line on the error stream; standard output keeps whole lines only.
TEST_F(ShareUploaderTest, UnderTheJournalAFailedCycleIsOneErrorLine) {
  struct Case {
    const char* what;
    int status;  // the server's reply, or 0 for a refused connection
    int verbose;
    std::string out;
    std::string err;
  };
  const std::string refused = std::string("cannot connect : ") + std::strerror(ECONNREFUSED) + "\n";
  const Case cases[] = {
      {"refused", 0, 1, "", "<3>Share uploading - 1 - " + refused},
      {"refused, quiet", 0, 0, "", "<3>" + refused},
      {"rejected", 500, 1, "", "<3>Share uploading - 1 - rejected : HTTP 500 Internal Server Error\n"},
      {"rejected, quiet", 500, 0, "", "<3>upload rejected : HTTP 500 Internal Server Error\n"},
      {"taken", 200, 1, "Share uploading - 1 - complete\n", ""},
  };
  console.out_error_prefix = "<3>";
  console.error_prefix = "<3>";
  add_vessel(987654300, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackHttpServer::Options options;
    options.mode = c.status == 0 ? HttpServerMode::kRefuse : options.mode;
    options.on_request = [&c](const std::string&) { return c.status; };
    LoopbackHttpServer server(options);
    use(server);
    out.clear();
    console.out = out.file();
    err.clear();
    console.err = err.file();
    console.flags.verbose = c.verbose;

    test::run_upload_cycle(uploader, lookup, clock);

    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), c.err);
  }

  // With the request dump, the lines before the open one stay on standard
  // output, whole.
  LoopbackHttpServer::Options options;
  options.on_request = [](const std::string&) { return 500; };
  LoopbackHttpServer server(options);
  use(server);
  out.clear();
  console.out = out.file();
  err.clear();
  console.err = err.file();
  console.flags.verbose = 1;
  console.flags.http_dump = 1;
  test::run_upload_cycle(uploader, lookup, clock);
  EXPECT_EQ(out.text().rfind("Share uploading - 1 - Send HTTP request:\n", 0), 0u) << out.text();
  EXPECT_EQ(out.text().back(), '\n');
  EXPECT_EQ(err.text().rfind("<3>", 0), 0u) << err.text();
  EXPECT_NE(err.text().find("rejected : HTTP 500 Internal Server Error\n"), std::string::npos);
  EXPECT_EQ(occurrences(err.text(), "\n"), 1);
}

// Only a 2xx reply means the server took the form.
TEST_F(ShareUploaderTest, RepliesOtherThan2xxAreRejections) {
  struct Case {
    const char* what;
    int status;             // the server's status, or 0 for a raw reply
    const char* raw_reply;  // used when status is 0
    const char* ending;     // what ends the cycle's line
    bool ok;
    int code;  // counted as the last status
  };
  const Case cases[] = {
      {"200", 200, "", "complete\n", true, 200},
      {"204", 204, "", "complete\n", true, 204},
      {"302", 302, "", "rejected : HTTP 302 Found\n", false, 302},
      {"404", 404, "", "rejected : HTTP 404 Not Found\n", false, 404},
      {"500", 500, "", "rejected : HTTP 500 Internal Server Error\n", false, 500},
      {"status without reason", 0, "HTTP/1.0 503\r\n\r\n", "rejected : HTTP 503 \n", false, 503},
      {"garbage", 0, "<html>hello</html>\n", "rejected : no HTTP status line in the reply\n",
       false, 0},
      {"nothing at all", 0, "", "rejected : no HTTP status line in the reply\n", false, 0},
      {"interim reply first", 0, "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
       "complete\n", true, 200},
      {"interim reply only", 0, "HTTP/1.1 100 Continue\r\n\r\n",
       "rejected : no HTTP status line in the reply\n", false, 0},
      {"reason that would steer the terminal", 0, "HTTP/1.1 500 \x1b[2J\x1b]0;x\x07\r\n\r\n",
       "rejected : HTTP 500 ?[2J?]0;x?\n", false, 500},
  };
  add_vessel(987654300, 0);
  console.flags.verbose = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackHttpServer::Options options;
    options.on_request = [&c](const std::string&) { return c.status; };
    options.raw = c.status == 0;
    options.raw_reply = c.raw_reply;
    LoopbackHttpServer server(options);
    use(server);
    out.clear();
    console.out = out.file();
    const UploadCounters before = uploader.counters;

    test::run_upload_cycle(uploader, lookup, clock);

    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(out.text(), std::string("Share uploading - 1 - ") + c.ending);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(uploader.counters.succeeded - before.succeeded, c.ok ? 1 : 0);
    // A rejected upload is not a failure as well.
    EXPECT_EQ(uploader.counters.failed - before.failed, 0);
    EXPECT_EQ(uploader.counters.rejected - before.rejected, c.ok ? 0 : 1);
    EXPECT_EQ(uploader.counters.last_http_status, c.code);
    EXPECT_EQ(std::string(uploader.counters.last_words) + "\n", c.ending);
  }
}

// A server that says the form was taken and then keeps the connection open.
TEST_F(ShareUploaderTest, TakenFormCountsWhenTheServerNeverCloses) {
  struct Case {
    const char* what;
    const char* reply;
    const char* ending;
    bool ok;
    bool before_time_out;  // the reply's end is known before the time-out
  };
  const Case cases[] = {
      {"2xx without a length", "HTTP/1.1 200 OK\r\n\r\n", "complete\n", true, false},
      {"2xx with its body whole", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nyes",
       "complete\n", true, true},
      {"2xx after an interim reply", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n",
       "complete\n", true, false},
      {"2xx line not yet ended", "HTTP/1.1 200 OK", "", false, false},
      {"5xx", "HTTP/1.1 503 Busy\r\n\r\n", "", false, false},
  };
  settings.upload_timeout_seconds = 2;
  add_vessel(987654300, 0);
  console.flags.verbose = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackHttpServer::Options options;
    options.raw = true;
    options.raw_reply = c.reply;
    options.raw_hold_open = true;
    LoopbackHttpServer server(options);
    use(server);
    out.clear();
    console.out = out.file();
    err.clear();
    console.err = err.file();
    const UploadCounters before = uploader.counters;

    // Once the whole reply is in and read, nothing but time can end the cycle.
    const Ended ended = run_cycle_to_time_out(
        [&] { return server.raw_replies_sent() == 1 && unread_reply_bytes() == 0; });

    EXPECT_EQ(out.text(), std::string("Share uploading - 1 - ") + c.ending);
    EXPECT_EQ(err.text(), c.ok ? "" : "reply timed out : " + std::string(std::strerror(ETIMEDOUT)) + "\n");
    EXPECT_EQ(uploader.counters.succeeded - before.succeeded, c.ok ? 1 : 0);
    EXPECT_EQ(uploader.counters.failed - before.failed, c.ok ? 0 : 1);
    EXPECT_EQ(ended, c.before_time_out ? Ended::by_itself : Ended::at_time_out);
  }
}

TEST(StatusLine, CodeAndReason) {
  const struct {
    const char* line;
    bool is_status;
    int code;
    const char* reason;
  } cases[] = {
      {"HTTP/1.1 200 OK", true, 200, "OK"},
      {"HTTP/1.0 404 Not Found", true, 404, "Not Found"},
      {"HTTP/2 503", true, 503, ""},
      {"HTTP/1.1 20 OK", false, 0, ""},
      {"HTTP/1.1 2000 OK", false, 0, ""},
      {"http/1.1 200 OK", false, 0, ""},
      {"ICY 200 OK", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    int code = 0;
    const char* reason = "";
    EXPECT_EQ(c.is_status, parse_status_line(c.line, code, reason));
    EXPECT_EQ(c.code, code);
    EXPECT_STREQ(c.reason, reason);
  }
}

}  // namespace
}  // namespace bv
