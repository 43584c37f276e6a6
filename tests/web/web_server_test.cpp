// The page's server in this process, driven by a poll loop like the main
// loop's: each route serves what its content provider gives, an empty
// document is "not found", and start-up says what is missing.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "support/eventually.h"
#include "support/loopback_sockets.h"
#include "web/web_server.h"

namespace bv {
namespace {

class FixedContent final : public WebContent {
 public:
  std::string status = "{\"stations\":[]}\n";
  std::string history;
  std::string metrics;
  std::time_t built = 1700000000;  // 2023-11-14 22:13:20 UTC
  int status_calls = 0;
  const ServedDocument& status_document() override {
    ++status_calls;
    if (status != status_copy.body) status_copy.replace(status, built);
    return status_copy;
  }
  const ServedDocument& history_document() override {
    if (history != history_copy.body) history_copy.replace(history, built);
    return history_copy;
  }
  std::string metrics_text() override { return metrics; }
  ServedDocument status_copy;
  ServedDocument history_copy;
};

// Tries to load the HTTP library and lets go of it at once. Where it is not installed the tests
// are skipped rather than failed.
bool library_present() {
  void* handle = dlopen(kHttpLibrarySoname, RTLD_LAZY | RTLD_LOCAL);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

// Serves the request from a client thread, polling the server as the main
// loop does, until the reply has come back.
std::string serve_one(WebServer& server, int port, const std::string& path,
                      const std::string& fields = "") {
  std::atomic<bool> done{false};
  std::string reply;
  std::thread client([&] {
    const int fd = test::connect_loopback(port);
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n" + fields + "\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    reply = test::LoopbackSocket::read_stream(fd, std::string::npos, 3000);
    ::close(fd);
    done = true;
  });
  for (int round = 0; round < 400 && !done; ++round) {
    pollfd fds[4];
    const int count = server.add_poll_fds(fds, 4);
    ::poll(fds, static_cast<nfds_t>(count), server.wait_limit_ms(10));
    server.after_poll(fds, count, 0);
  }
  client.join();
  return reply;
}

// Everything after the first blank line; the 4 skips its two line ends. A reply without a complete
// header gives an empty body.
std::string body_of(const std::string& reply) {
  const std::size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!library_present()) GTEST_SKIP() << kHttpLibrarySoname << " is not installed";
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char folder[] = "/tmp/bv_web_server.XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    root_ = folder;
    // The temporary stream is closed at the end of this statement, so the page is on disk before a
    // server starts.
    std::ofstream(root_ + "/index.html") << "<p>page</p>";
    console_.out = std::tmpfile();
    console_.err = std::tmpfile();
  }
  void TearDown() override {
    // TearDown also runs after a skipped or failed SetUp. An empty root_ means the folder and the
    // console files were not made. Otherwise the page is removed before its folder, since rmdir
    // takes only empty folders.
    if (root_.empty()) return;
    ::unlink((root_ + "/index.html").c_str());
    ::rmdir(root_.c_str());
    std::fclose(console_.out);
    std::fclose(console_.err);
  }
  WebSettings settings(int port) {
    WebSettings web;
    EXPECT_TRUE(parse_web_address(std::to_string(port).c_str(), web));
    std::snprintf(web.root, sizeof web.root, "%s", root_.c_str());
    return web;
  }
  std::string errors() {
    // Reads from the start each time, so the result is all that was written so far, up to 1023
    // characters.
    std::rewind(console_.err);
    char text[1024] = "";
    const std::size_t n = std::fread(text, 1, sizeof text - 1, console_.err);
    return std::string(text, n);
  }
  std::string root_;
  Console console_;
  FixedContent content_;
};

TEST_F(WebServerTest, EachRouteServesItsProviderAndEmptyIsNotFound) {
  const int port = test::unused_port(SOCK_STREAM);
  WebServer server(console_, content_);
  ASSERT_EQ(server.start(settings(port)), WebStartFailure::none) << errors();
  EXPECT_TRUE(server.watching());
  EXPECT_EQ(std::string(server.address()), "http://127.0.0.1:" + std::to_string(port) + "/");

  // The provider is asked at every request.
  EXPECT_EQ(body_of(serve_one(server, port, "/status.json")), content_.status);
  content_.status = "{\"stations\":[{\"mmsi\":1}]}\n";
  EXPECT_EQ(body_of(serve_one(server, port, "/status.json")), content_.status);
  // Two requests, two calls: the first answer was not reused.
  EXPECT_EQ(content_.status_calls, 2);

  // Nothing kept: not found; once there is something, served as it is.
  EXPECT_EQ(serve_one(server, port, "/history.json").rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(serve_one(server, port, "/metrics").rfind("HTTP/1.1 404", 0), 0u);
  content_.history = "{\"minute\":{}}\n";
  content_.metrics = "bvuploader_sentences_total 5\n";
  const std::string history = serve_one(server, port, "/history.json");
  EXPECT_EQ(history.rfind("HTTP/1.1 200", 0), 0u) << history;
  EXPECT_NE(history.find("Content-Type: application/json\r\n"), std::string::npos);
  EXPECT_EQ(body_of(history), content_.history);
  const std::string metrics = serve_one(server, port, "/metrics");
  EXPECT_NE(metrics.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << metrics;
  EXPECT_EQ(body_of(metrics), content_.metrics);

  EXPECT_EQ(body_of(serve_one(server, port, "/")), "<p>page</p>");
  // A file of the list that the folder lacks: not found, nothing else.
  EXPECT_EQ(serve_one(server, port, "/app.js").rfind("HTTP/1.1 404", 0), 0u);
  // The 404 answers above are normal traffic and leave nothing on the error stream.
  EXPECT_EQ(errors(), "");
}

// A document the client holds is answered "304 Not Modified", without a
// body, by its entity tag or, without one, by its date.
TEST_F(WebServerTest, DocumentsCarryTheirTagAndDateAndAHeldCopyIs304) {
  const int port = test::unused_port(SOCK_STREAM);
  WebServer server(console_, content_);
  ASSERT_EQ(server.start(settings(port)), WebStartFailure::none) << errors();
  const std::string first = serve_one(server, port, "/status.json");
  ASSERT_EQ(first.rfind("HTTP/1.1 200", 0), 0u) << first;
  const std::string tag = content_.status_copy.etag;
  EXPECT_NE(first.find("\r\nETag: " + tag + "\r\n"), std::string::npos) << first;
  EXPECT_NE(first.find("\r\nLast-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\n"), std::string::npos)
      << first;
  EXPECT_NE(first.find("\r\nCache-Control: no-cache\r\n"), std::string::npos) << first;

  const struct {
    std::string fields;
    const char* status;
  } cases[] = {
      {"If-None-Match: " + tag + "\r\n", "HTTP/1.1 304"},
      {"If-None-Match: \"other\", W/" + tag + "\r\n", "HTTP/1.1 304"},
      {"If-None-Match: *\r\n", "HTTP/1.1 304"},
      {"If-None-Match: \"other\"\r\n", "HTTP/1.1 200"},
      {"If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n", "HTTP/1.1 304"},
      {"If-Modified-Since: Wed, 15 Nov 2023 08:00:00 GMT\r\n", "HTTP/1.1 304"},
      {"If-Modified-Since: Tue, 14 Nov 2023 22:13:19 GMT\r\n", "HTTP/1.1 200"},
      {"If-Modified-Since: yesterday\r\n", "HTTP/1.1 200"},
      // The tag decides when both are sent.
      {"If-None-Match: \"other\"\r\nIf-Modified-Since: Wed, 15 Nov 2023 08:00:00 GMT\r\n",
       "HTTP/1.1 200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    const std::string reply = serve_one(server, port, "/status.json", c.fields);
    EXPECT_EQ(reply.substr(0, 12), c.status) << reply;
    EXPECT_NE(reply.find("\r\nETag: " + tag + "\r\n"), std::string::npos) << reply;
    EXPECT_EQ(body_of(reply), std::string(c.status).find("304") != std::string::npos ? "" : content_.status);
  }
  // A changed document: a new tag, and the old one is no longer a match.
  content_.status = "{\"stations\":[{\"mmsi\":2}]}\n";
  const std::string changed = serve_one(server, port, "/status.json", "If-None-Match: " + tag + "\r\n");
  EXPECT_EQ(changed.rfind("HTTP/1.1 200", 0), 0u) << changed;
  EXPECT_NE(content_.status_copy.etag, tag);
  EXPECT_EQ(body_of(changed), content_.status);
}

// Debian 12 ships chart.js/chart.min.js (and Chart.min.js beside it), Debian 11
// only Chart.min.js: the page's one address serves whichever is there.
TEST_F(WebServerTest, ChartLibraryServedUnderEitherReleasesName) {
  const struct {
    const char* release;
    std::vector<const char*> files;  // under chart.js/, each holding its own name
    const char* served;              // nullptr: not found
  } cases[] = {
      {"Debian 12", {"chart.min.js", "Chart.min.js"}, "chart.min.js"},
      {"Debian 11", {"Chart.min.js"}, "Chart.min.js"},
      {"neither", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    char folder[] = "/tmp/bv_web_javascript_XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string library = std::string(folder) + "/chart.js";
    ASSERT_EQ(::mkdir(library.c_str(), 0755), 0);
    for (const char* name : c.files) std::ofstream(library + "/" + name) << name;

    const int port = test::unused_port(SOCK_STREAM);
    WebSettings web = settings(port);
    std::snprintf(web.javascript_root, sizeof web.javascript_root, "%s", folder);
    WebServer server(console_, content_);
    ASSERT_EQ(server.start(web), WebStartFailure::none) << errors();
    const std::string reply = serve_one(server, port, "/chart.js/chart.min.js");
    if (c.served != nullptr) {
      EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
      EXPECT_EQ(body_of(reply), c.served);
    } else {
      EXPECT_EQ(reply.rfind("HTTP/1.1 404", 0), 0u) << reply;
    }
    for (const char* name : c.files) ::unlink((library + "/" + name).c_str());
    ::rmdir(library.c_str());
    ::rmdir(folder);
  }
  EXPECT_EQ(errors(), "");
}

TEST_F(WebServerTest, FolderWithoutThePageAndPortTakenAreRefused) {
  WebSettings web = settings(test::unused_port(SOCK_STREAM));
  std::snprintf(web.root, sizeof web.root, "/nonexistent/bv-web");
  WebServer without_page(console_, content_);
  EXPECT_EQ(without_page.start(web), WebStartFailure::page);
  // A refused start leaves the server with nothing to watch.
  EXPECT_FALSE(without_page.watching());
  EXPECT_EQ(errors(),
            "--web: no index.html in /nonexistent/bv-web (give the page's folder with --web-root)\n");

  // Holds its port for as long as it lives, so it must outlast the start below.
  test::LoopbackSocket taken(SOCK_STREAM);
  WebServer on_taken_port(console_, content_);
  EXPECT_EQ(on_taken_port.start(settings(taken.port())), WebStartFailure::port);
  EXPECT_FALSE(on_taken_port.watching());
}

// One turn of the loop at now_ms (the loop's clock, moved by the test).
void turn(WebServer& server, std::int64_t now_ms) {
  pollfd fds[24];
  const int count = server.add_poll_fds(fds, 24);
  ::poll(fds, static_cast<nfds_t>(count), 5);
  server.after_poll(fds, count, now_ms);
}

// What the server has sent or done to the client so far: its bytes, and
// whether it has closed ("<closed>" last).
std::string sent_to(int fd) {
  std::string got;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0 || errno != EAGAIN) got += "<closed>";
    return got;
  }
}

// The head is given 5 s from accepting, by the loop's clock; a byte every
// second does not extend it. A head that comes whole within it is served.
TEST_F(WebServerTest, HeadMustComeWholeWithinFiveSecondsHoweverItTrickles) {
  const int port = test::unused_port(SOCK_STREAM);
  WebServer server(console_, content_);
  ASSERT_EQ(server.start(settings(port)), WebStartFailure::none) << errors();
  const std::int64_t start_ms = 1'000'000;
  const int trickled = test::connect_loopback(port);
  const int served = test::connect_loopback(port);
  ASSERT_GE(trickled, 0);
  ASSERT_GE(served, 0);
  const std::string head = "GET /status.json HTTP/1.1\r\nHost: t\r\n\r\n";
  for (int i = 0; i < 10; ++i) turn(server, start_ms);  // both accepted now
  std::size_t sent = 0;
  for (std::int64_t now_ms = start_ms; now_ms < start_ms + kWebHeadMs; now_ms += 1000) {
    ASSERT_EQ(::send(trickled, &head[sent++], 1, MSG_NOSIGNAL), 1);
    for (int i = 0; i < 3; ++i) turn(server, now_ms);
    EXPECT_EQ(sent_to(trickled), "") << "at " << now_ms - start_ms << " ms";
  }
  turn(server, start_ms + kWebHeadMs - 1);
  EXPECT_EQ(sent_to(trickled), "");
  // The other sends its whole head just before its time is up.
  ::send(served, head.data(), head.size(), MSG_NOSIGNAL);
  std::string reply;
  EXPECT_TRUE(test::eventually([&] {
    turn(server, start_ms + kWebHeadMs - 1);
    reply += sent_to(served);
    return reply.find("<closed>") != std::string::npos;
  }));
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;

  turn(server, start_ms + kWebHeadMs);
  EXPECT_EQ(sent_to(trickled), "<closed>");
  ::close(trickled);
  ::close(served);
  EXPECT_EQ(errors(), "");
}

}  // namespace
}  // namespace bv
