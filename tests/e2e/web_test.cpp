// The station's page over plain HTTP: its routes, methods and limits, and
// clients that are slow, stalled or too many never costing a sentence of a
// feed arriving at 200 per second.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/loopback_sockets.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/json_probe.h"
#include "web/http_library.h"

namespace bv::test {
namespace {

using Clock = std::chrono::steady_clock;

// The library the page needs, or why the test cannot run.
bool http_library_present() {
  void* handle = dlopen(kHttpLibrarySoname, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Connects, sends request, and reads until the server closes or timeout_ms.
std::string http_exchange(int port, const std::string& request, int timeout_ms = 5000) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = LoopbackSocket::read_stream(fd, std::string::npos, timeout_ms);
  ::close(fd);
  return reply;
}

// A TCP client of 127.0.0.1:port from another loopback address (127.0.0.2
// ...), so that the server sees another client host; -1 when it failed.
int connect_from(in_addr_t host, int port, bool wait = true) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (wait ? 0 : SOCK_NONBLOCK), 0);
  sockaddr_in local = loopback_address(0);
  local.sin_addr.s_addr = htonl(host);
  const sockaddr_in to = loopback_address(port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 &&
       errno != EINPROGRESS)) {
    ::close(fd);
    return -1;
  }
  return fd;
}
constexpr in_addr_t kSecondHost = 0x7f000002;  // 127.0.0.2
constexpr in_addr_t kThirdHost = 0x7f000003;

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

std::string get(int port, const std::string& path, const std::string& method = "GET") {
  return http_exchange(port, method + " " + path + " HTTP/1.1\r\nHost: station\r\nConnection: close\r\n\r\n");
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
std::string body_of(const std::string& reply) {
  const std::size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

// A request whose head (request line to the blank line) is exactly size bytes.
std::string head_of_size(std::size_t size) {
  const std::string start = "GET /status.json HTTP/1.1\r\nHost: station\r\nConnection: close\r\nX-Pad: ";
  return start + std::string(size - start.size() - 4, 'p') + "\r\n\r\n";
}

// The page's folder for a test: an index.html of `bytes` bytes.
std::string make_page_root(std::size_t bytes) {
  char folder[] = "/tmp/bv_web_root.XXXXXX";
  if (::mkdtemp(folder) == nullptr) return "";
  std::ofstream page(std::string(folder) + "/index.html");
  page << "<!DOCTYPE html>" << std::string(bytes - 15, 'x');
  return folder;
}

void remove_page_root(const std::string& folder) {
  ::unlink((folder + "/index.html").c_str());
  ::rmdir(folder.c_str());
}

class WebPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!http_library_present()) GTEST_SKIP() << kHttpLibrarySoname << " is not installed";
  }
};

TEST_F(WebPage, FixedRoutesGetAndHeadOnlyAndAHeadOverEightKilobytesRefused) {
  const std::string root = make_page_root(3000);
  const int port = unused_port(SOCK_STREAM);
  DaemonProcess station(BV_BINARY, {"--input=udp://" + std::to_string(unused_port(SOCK_DGRAM)),
                                    "-v", "--web=" + std::to_string(port), "--web-root=" + root});
  ASSERT_TRUE(station.wait_for_out("Station page at http://127.0.0.1:" + std::to_string(port) + "/\n",
                                   kStartPatienceMs))
      << station.out() << station.err();

  const std::string page = get(port, "/");
  EXPECT_EQ(status_line(page), "HTTP/1.1 200 OK");
  EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos) << page.substr(0, 400);
  EXPECT_EQ(body_of(page).size(), 3000u);
  // HEAD: the same head, no body.
  const std::string head = get(port, "/", "HEAD");
  EXPECT_EQ(status_line(head), "HTTP/1.1 200 OK");
  EXPECT_NE(head.find("Content-Length: 3000\r\n"), std::string::npos) << head;
  EXPECT_EQ(body_of(head), "");

  const std::string status = get(port, "/status.json");
  EXPECT_EQ(status_line(status), "HTTP/1.1 200 OK");
  EXPECT_NE(status.find("Content-Type: application/json"), std::string::npos);
  EXPECT_EQ(body_of(status).rfind("{", 0), 0u) << body_of(status);
  EXPECT_NE(body_of(status).find("\"version\": \"2.3\""), std::string::npos) << body_of(status);
  EXPECT_NE(body_of(status).find("\"stations\": ["), std::string::npos) << body_of(status);
  // The history and the metrics are kept whenever the page is served.
  const std::string history = get(port, "/history.json");
  EXPECT_EQ(status_line(history), "HTTP/1.1 200 OK");
  EXPECT_NE(body_of(history).find("\"minutes\""), std::string::npos) << body_of(history);
  const std::string metrics = get(port, "/metrics");
  EXPECT_EQ(status_line(metrics), "HTTP/1.1 200 OK");
  EXPECT_NE(body_of(metrics).find("\nbvuploader_sentences_total "), std::string::npos)
      << body_of(metrics);

  const struct {
    std::string path;
    std::string method;
    std::string status;
  } cases[] = {
      {"/nowhere", "GET", "HTTP/1.1 404 Not Found"},
      {"/../../etc/passwd", "GET", "HTTP/1.1 404 Not Found"},
      {"/index.html/", "GET", "HTTP/1.1 404 Not Found"},
      {"/page.json", "GET", "HTTP/1.1 200 OK"},
      {"/", "POST", "HTTP/1.1 405 Method Not Allowed"},
      {"/status.json", "PUT", "HTTP/1.1 405 Method Not Allowed"},
      {"/status.json", "DELETE", "HTTP/1.1 405 Method Not Allowed"},
      {"/", "OPTIONS", "HTTP/1.1 405 Method Not Allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    const std::string reply = get(port, c.path, c.method);
    EXPECT_EQ(status_line(reply), c.status);
    if (c.status.find("405") != std::string::npos) {
      EXPECT_NE(reply.find("Allow: GET, HEAD\r\n"), std::string::npos) << reply;
    }
  }
  EXPECT_NE(body_of(get(port, "/page.json")).find("\"tiles\":\"https://tile.openstreetmap.org/"),
            std::string::npos);

  EXPECT_EQ(status_line(http_exchange(port, head_of_size(8192))), "HTTP/1.1 200 OK");
  EXPECT_EQ(status_line(http_exchange(port, head_of_size(8193))),
            "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_EQ(status_line(http_exchange(port, head_of_size(40000))).substr(0, 12), "HTTP/1.1 431");
  EXPECT_TRUE(station.running());
  EXPECT_EQ(station.err(), "");
  remove_page_root(root);
}

// A header field's value in a reply; "" when absent.
std::string field_of(const std::string& reply, const std::string& name) {
  const std::string head = reply.substr(0, reply.find("\r\n\r\n"));
  const std::size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

std::string conditional_get(int port, const std::string& path, const std::string& fields) {
  return http_exchange(port, "GET " + path + " HTTP/1.1\r\nHost: station\r\nConnection: close\r\n" +
                                 fields + "\r\n");
}

// The page serves the copy the files hold, tagged; a client holding it gets
// 304 until the next period's copy, which has a tag of its own.
TEST_F(WebPage, DocumentsServedAreTheFilesCopiesAndRevalidateWith304) {
  char folder[] = "/tmp/bv_web_copies.XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string status_path = std::string(folder) + "/status.json";
  const std::string history_path = std::string(folder) + "/history.json";
  const int port = unused_port(SOCK_STREAM);
  DaemonProcess station(BV_BINARY, {"--input=udp://" + std::to_string(unused_port(SOCK_DGRAM)),
                                    "-v", "--web=" + std::to_string(port),
                                    "--status-file=" + status_path,
                                    "--history-file=" + history_path});
  ASSERT_TRUE(station.wait_for_out("Station page at", kStartPatienceMs))
      << station.out() << station.err();

  for (const std::string& path : {status_path, history_path}) {
    const std::string route = path.substr(path.rfind('/'));
    SCOPED_TRACE(route);
    // Polled: the file may be replaced between the answer and the reading.
    std::string reply;
    EXPECT_TRUE(eventually([&] {
      reply = get(port, route);
      return status_line(reply) == "HTTP/1.1 200 OK" && body_of(reply) == read_text(path);
    }, 15000)) << reply.substr(0, 600);
    EXPECT_EQ(field_of(reply, "Cache-Control"), "no-cache");
    const std::string tag = field_of(reply, "ETag");
    const std::string date = field_of(reply, "Last-Modified");
    ASSERT_EQ(tag.size(), 18u) << reply.substr(0, 600);
    EXPECT_EQ(date.substr(date.size() - 4), " GMT");

    const std::string held = conditional_get(port, route, "If-None-Match: " + tag + "\r\n");
    const std::string dated = conditional_get(port, route, "If-Modified-Since: " + date + "\r\n");
    // Unless the period ended just then, both are the copy the client holds.
    if (field_of(held, "ETag") == tag) {
      EXPECT_EQ(status_line(held), "HTTP/1.1 304 Not Modified") << held;
      EXPECT_EQ(body_of(held), "");
      EXPECT_EQ(field_of(held, "Last-Modified"), date);
    }
    if (field_of(dated, "ETag") == tag) {
      EXPECT_EQ(status_line(dated), "HTTP/1.1 304 Not Modified") << dated;
    }
  }

  // The status is built again every 10 s: the tag held is then out of date.
  const std::string first = get(port, "/status.json");
  const std::string tag = field_of(first, "ETag");
  std::string later;
  EXPECT_TRUE(eventually([&] {
    later = conditional_get(port, "/status.json", "If-None-Match: " + tag + "\r\n");
    return status_line(later) == "HTTP/1.1 200 OK";
  }, 25000)) << later.substr(0, 400);
  EXPECT_NE(field_of(later, "ETag"), tag);
  EXPECT_NE(body_of(later), body_of(first));
  EXPECT_TRUE(station.running());
  EXPECT_EQ(station.err(), "");
  ::unlink(status_path.c_str());
  ::unlink(history_path.c_str());
  ::rmdir(folder);
}

// Mapped libraries of a running child.
std::string maps_of(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/maps");
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Built with shared libraries, the program loads the library only when the
// page is asked for, and costs no resident memory for it otherwise.
TEST_F(WebPage, LibraryIsLoadedOnlyWithWeb) {
  if (BV_BINARY_STATIC) GTEST_SKIP() << "a static program carries the library";
  DaemonProcess without(BV_BINARY, {"--input=udp://" + std::to_string(unused_port(SOCK_DGRAM)), "-v"});
  ASSERT_TRUE(without.wait_for_out("Input opened OK.", kStartPatienceMs)) << without.err();
  without.collect_for(200);
  EXPECT_EQ(maps_of(without.pid()).find("libmicrohttpd"), std::string::npos);
  DaemonProcess with(BV_BINARY, {"--input=udp://" + std::to_string(unused_port(SOCK_DGRAM)), "-v",
                                 "--web=" + std::to_string(unused_port(SOCK_STREAM))});
  ASSERT_TRUE(with.wait_for_out("Station page at", kStartPatienceMs)) << with.err();
  EXPECT_NE(maps_of(with.pid()).find("libmicrohttpd"), std::string::npos);
}

TEST_F(WebPage, ListensOnIpv6LoopbackWhenGivenInBrackets) {
  const int port = unused_port(SOCK_STREAM);
  DaemonProcess station(BV_BINARY, {"--input=udp://" + std::to_string(unused_port(SOCK_DGRAM)),
                                    "-v", "--web=[::1]:" + std::to_string(port)});
  ASSERT_TRUE(station.wait_for_out("Station page at http://[::1]:" + std::to_string(port) + "/\n",
                                   kStartPatienceMs))
      << station.out() << station.err();
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET /status.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(status_line(LoopbackSocket::read_stream(fd, std::string::npos, 5000)), "HTTP/1.1 200 OK");
  ::close(fd);
  // Not on IPv4.
  EXPECT_LT(connect_loopback(port), 0);
}

TEST_F(WebPage, PortInUseEndsStartUpWith255) {
  LoopbackSocket taken(SOCK_STREAM);
  DaemonProcess station(BV_BINARY, {"--input=udp://" + std::to_string(unused_port(SOCK_DGRAM)),
                                    "--web=" + std::to_string(taken.port())});
  EXPECT_EQ(station.wait_for_exit(kStartPatienceMs), 255);
  EXPECT_EQ(station.err(),
            std::to_string(taken.port()) + ": " + std::strerror(EADDRINUSE) + "\n");
}

// Sixteen clients at once, from two addresses (each may hold eight), a
// seventeenth turned away; one that sends a byte a second, closed when its
// head has not come whole in 5 s; one that never reads a reply larger than
// its sockets can hold, let go once idle for 10 s; silent ones closed after
// 5 s. Meanwhile 200 sentences a second over UDP, every one of them received
// and decoded.
TEST_F(WebPage, SlowStalledAndSurplusClientsCostNoSentence) {
  // Four times the most a loopback socket's send buffer grows to.
  const std::size_t kPageBytes = 16u * 1024 * 1024;
  const std::string root = make_page_root(kPageBytes);
  const int port = unused_port(SOCK_STREAM);
  const int feed_port = unused_port(SOCK_DGRAM);
  DaemonProcess station(BV_BINARY, {"--input=udp://" + std::to_string(feed_port), "-v",
                                    "--log=progress", "--stats=1", "--web=" + std::to_string(port),
                                    "--web-root=" + root});
  ASSERT_TRUE(station.wait_for_out("Station page at", kStartPatienceMs)) << station.out()
                                                                         << station.err();

  // The stalled reader: asks for the 16 MB page with a small receive buffer
  // and never reads.
  const int stalled = connect_loopback(port, 4096);
  ASSERT_GE(stalled, 0);
  const std::string page_request = "GET / HTTP/1.1\r\nHost: station\r\n\r\n";
  ::send(stalled, page_request.data(), page_request.size(), MSG_NOSIGNAL);
  // The slow sender: one byte a second, for longer than the head may take.
  std::atomic<bool> slow_done{false};
  std::string slow_reply;
  std::int64_t slow_closed_after_ms = -1;
  std::thread slow([&] {
    const auto since = Clock::now();
    const int fd = connect_loopback(port);
    const std::string request = "GET /status.json HTTP/1.1\r\nHost: s\r\nConnection: close\r\n\r\n";
    for (std::size_t i = 0; i < request.size() && fd >= 0; ++i) {
      if (::send(fd, &request[i], 1, MSG_NOSIGNAL) != 1) break;
      pollfd closed{fd, POLLIN, 0};
      if (i + 1 < request.size() && i < 13 && ::poll(&closed, 1, 1000) == 1) break;
    }
    slow_reply = LoopbackSocket::read_stream(fd, std::string::npos, 5000);
    slow_closed_after_ms = ms_since(since);
    if (fd >= 0) ::close(fd);
    slow_done = true;
  });
  // Fourteen more that connect and say nothing: six more from this address,
  // eight from another; sixteen in all.
  std::vector<int> idle;
  for (int i = 0; i < 14; ++i) {
    idle.push_back(i < 6 ? connect_loopback(port) : connect_from(kSecondHost, port));
    ASSERT_GE(idle.back(), 0);
  }
  const auto idle_since = Clock::now();
  station.collect_for(300);
  // The seventeenth, from a third address, is accepted and closed at once.
  const int surplus = connect_from(kThirdHost, port);
  ASSERT_GE(surplus, 0);
  const std::string request = "GET /status.json HTTP/1.1\r\nHost: station\r\n\r\n";
  ::send(surplus, request.data(), request.size(), MSG_NOSIGNAL);
  EXPECT_EQ(LoopbackSocket::read_stream(surplus, std::string::npos, 3000), "");
  ::close(surplus);

  // 200 sentences a second for 12 s, from a few dozen stations.
  const int feed = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = loopback_address(feed_port);
  const int kSentences = 2400;
  const auto feed_start = Clock::now();
  int idle_closed = 0;
  std::int64_t idle_closed_after_ms = -1;
  for (int i = 0; i < kSentences; ++i) {
    const std::string line =
        encode_message(encode_position_report({.mmsi = 211000000 + i % 40, .sog = i % 100})) ;
    ASSERT_EQ(::sendto(feed, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof to),
              static_cast<ssize_t>(line.size()));
    std::this_thread::sleep_until(feed_start + std::chrono::milliseconds(5 * (i + 1)));
    if (i % 50 == 49) {
      station.collect_waiting();
      for (int& fd : idle) {
        pollfd ready{fd, POLLIN, 0};
        char byte;
        if (fd >= 0 && ::poll(&ready, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0) {
          ::close(fd);
          fd = -1;
          if (idle_closed++ == 0) {
            idle_closed_after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       Clock::now() - idle_since)
                                       .count();
          }
        }
      }
    }
  }
  ::close(feed);
  const std::string total = std::to_string(kSentences);
  ASSERT_TRUE(station.wait_for_out("Statistics: sentences " + total + ";", kStartPatienceMs))
      << station.out().substr(station.out().size() > 2000 ? station.out().size() - 2000 : 0);
  const std::string out = station.out();
  const std::string last = out.substr(out.rfind("Statistics:"));
  EXPECT_NE(last.find("messages 1:" + total + " "), std::string::npos) << last;

  // The silent clients went when their head was due, 5 s, not before.
  EXPECT_EQ(idle_closed, 14);
  EXPECT_GE(idle_closed_after_ms, 4500);
  EXPECT_LE(idle_closed_after_ms, 8000);
  slow.join();
  // So did the slow sender, unanswered, though a byte came every second.
  EXPECT_EQ(slow_reply, "");
  EXPECT_GE(slow_closed_after_ms, 4500);
  EXPECT_LE(slow_closed_after_ms, 8000);
  // The stalled reader has been let go: what it can still read ends.
  const std::string stalled_got = LoopbackSocket::read_stream(stalled, std::string::npos, 3000);
  EXPECT_LT(stalled_got.size(), kPageBytes) << "a stalled reader was waited for";
  ::close(stalled);
  for (int fd : idle) {
    if (fd >= 0) ::close(fd);
  }
  // And the page answers as before.
  EXPECT_EQ(status_line(get(port, "/status.json")), "HTTP/1.1 200 OK");
  EXPECT_TRUE(station.running());
  remove_page_root(root);
}

// A request with one header field of field_bytes, sent in pieces of piece
// bytes (all at once when 0).
std::string exchange_in_pieces(int port, const std::string& request, std::size_t piece) {
  const int fd = connect_loopback(port);
  if (fd < 0) return "";
  for (std::size_t at = 0; at < request.size();) {
    const std::size_t size = piece == 0 ? request.size() - at : std::min(piece, request.size() - at);
    if (::send(fd, request.data() + at, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) break;
    at += size;
  }
  std::string reply = LoopbackSocket::read_stream(fd, std::string::npos, 5000);
  ::close(fd);
  return reply;
}

// Every oversize head gets the one answer, 431, however large and however
// it arrives; a path with a control byte, sent or percent-encoded, is
// refused with 400 rather than cut short and served.
TEST_F(WebPage, OversizeHeadsGet431AndControlBytesInThePath400) {
  const int port = unused_port(SOCK_STREAM);
  DaemonProcess station(BV_BINARY, {"--input=udp://" + std::to_string(unused_port(SOCK_DGRAM)),
                                    "-v", "--web=" + std::to_string(port)});
  ASSERT_TRUE(station.wait_for_out("Station page at", kStartPatienceMs)) << station.err();

  const struct {
    const char* field;
    std::size_t bytes;
    const char* path;
    bool close;
    std::size_t piece;
  } heads[] = {
      {"X-Pad", 8000, "/status.json", true, 0},   // within the limit
      {"X-Pad", 8500, "/status.json", true, 0},
      {"X-Pad", 16000, "/", false, 0},
      {"X-Pad", 16200, "/status.json", false, 0},
      {"Cookie", 16000, "/", false, 0},
      {"Cookie", 16000, "/status.json", false, 0},
      {"X-Pad", 16300, "/", true, 0},
      {"X-Pad", 20000, "/", true, 1000},          // still arriving when refused
      {"X-Pad", 100000, "/", true, 0},
      {"X-Pad", 100000, "/", true, 4096},
  };
  for (const auto& c : heads) {
    SCOPED_TRACE(std::string(c.field) + " of " + std::to_string(c.bytes) + " bytes, pieces of " +
                 std::to_string(c.piece));
    const std::string request = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: s\r\n" +
                                (c.close ? "Connection: close\r\n" : "") + c.field + ": " +
                                std::string(c.bytes, 'a') + "\r\n\r\n";
    const std::string reply = exchange_in_pieces(port, request, c.piece);
    EXPECT_EQ(status_line(reply), c.bytes <= 8000 ? "HTTP/1.1 200 OK"
                                                  : "HTTP/1.1 431 Request Header Fields Too Large");
  }

  const struct {
    std::string path;
    std::string status;
  } paths[] = {
      {"/leaflet/leaflet.js%00.png", "HTTP/1.1 400 Bad Request"},
      {"/index.html%00", "HTTP/1.1 400 Bad Request"},
      {"/app.js%0a", "HTTP/1.1 400 Bad Request"},
      {"/%0d%0aSet-Cookie:x", "HTTP/1.1 400 Bad Request"},
      {"/style.css%1B", "HTTP/1.1 400 Bad Request"},
      {"/status.json%7f", "HTTP/1.1 400 Bad Request"},
      {"/page.json\x01", "HTTP/1.1 400 Bad Request"},
      // Still served: encoded letters, a query, a '%' that encodes nothing.
      {"/%69ndex.html", "HTTP/1.1 200 OK"},
      {"/status.json?at=%00", "HTTP/1.1 200 OK"},
      {"/index.html%", "HTTP/1.1 404 Not Found"},
      {"/index.html%2", "HTTP/1.1 404 Not Found"},
      {"/leaflet/leaflet.js.png", "HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : paths) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(status_line(get(port, c.path)), c.status);
  }
  EXPECT_TRUE(station.running());
  EXPECT_EQ(station.err(), "");
}

// A hundred connections from another address, half of them silent, half
// sending their head a byte a second, every one made again as soon as it is
// closed: the operator, from this address, still loads the page (its eight
// requests) again and again; and no sentence of the feed is lost meanwhile.
TEST_F(WebPage, OperatorLoadsThePageUnderAHundredHostileConnections) {
  const int port = unused_port(SOCK_STREAM);
  const int feed_port = unused_port(SOCK_DGRAM);
  DaemonProcess station(BV_BINARY, {"--input=udp://" + std::to_string(feed_port), "-v",
                                    "--log=progress", "--stats=1", "--web=" + std::to_string(port)});
  ASSERT_TRUE(station.wait_for_out("Station page at", kStartPatienceMs)) << station.err();

  constexpr int kHostile = 100;
  constexpr auto kAttack = std::chrono::seconds(12);
  std::atomic<bool> attacking{true};
  std::atomic<long> hostile_connects{0};
  std::thread hostile([&] {
    std::vector<int> fds(kHostile, -1);
    std::vector<std::size_t> sent(kHostile, 0);
    const std::string head = "GET /status.json HTTP/1.1\r\nHost: station\r\n\r\n";
    const auto until = Clock::now() + kAttack;
    auto last_trickle = Clock::now();
    while (attacking && Clock::now() < until) {
      for (int i = 0; i < kHostile; ++i) {
        if (fds[i] < 0) {
          fds[i] = connect_from(kSecondHost, port, false);
          sent[i] = 0;
          ++hostile_connects;
        }
      }
      std::vector<pollfd> ready;
      for (int fd : fds) ready.push_back({fd, POLLIN, 0});
      ::poll(ready.data(), ready.size(), 100);
      for (int i = 0; i < kHostile; ++i) {
        char byte;
        if (ready[i].revents != 0 && ::recv(fds[i], &byte, 1, MSG_DONTWAIT) <= 0) {
          ::close(fds[i]);
          fds[i] = -1;
        }
      }
      if (Clock::now() - last_trickle >= std::chrono::seconds(1)) {
        last_trickle = Clock::now();
        for (int i = 0; i < kHostile; i += 2) {  // the even ones trickle
          if (fds[i] >= 0 && sent[i] + 4 < head.size()) {
            ::send(fds[i], &head[sent[i]++], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          }
        }
      }
    }
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  });

  const int feed = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in to = loopback_address(feed_port);
  const auto attack_start = Clock::now();
  const char* routes[] = {"/",         "/index.html",   "/app.js",    "/style.css",
                          "/page.json", "/status.json", "/history.json", "/metrics"};
  int loads = 0;
  int answered = 0;
  std::vector<std::int64_t> load_ms;
  int sentences = 0;
  // The operator's first load after the attack has filled its share.
  std::this_thread::sleep_until(attack_start + std::chrono::seconds(1));
  while (Clock::now() < attack_start + kAttack - std::chrono::seconds(1)) {
    const auto load_start = Clock::now();
    ++loads;
    for (const char* route : routes) {
      const std::string line = encode_message(
          encode_position_report({.mmsi = 211000000 + sentences % 40, .sog = sentences % 100}));
      if (::sendto(feed, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to) == static_cast<ssize_t>(line.size())) {
        ++sentences;
      }
      const std::string reply = get(port, route);
      answered += status_line(reply).rfind("HTTP/1.1 200", 0) == 0 ||
                  status_line(reply).rfind("HTTP/1.1 404", 0) == 0;
    }
    load_ms.push_back(ms_since(load_start));
    station.collect_waiting();
    // An operator reloading four times a second.
    std::this_thread::sleep_until(load_start + std::chrono::milliseconds(250));
  }
  attacking = false;
  hostile.join();
  ::close(feed);
  std::sort(load_ms.begin(), load_ms.end());
  ASSERT_FALSE(load_ms.empty());
  std::printf("page loads under attack: %d, eight requests each; %ld hostile connections made; "
              "load time median %lld ms, worst %lld ms\n",
              loads, hostile_connects.load(), static_cast<long long>(load_ms[load_ms.size() / 2]),
              static_cast<long long>(load_ms.back()));
  EXPECT_EQ(answered, loads * 8);
  EXPECT_GE(loads, 5);
  ASSERT_TRUE(station.wait_for_out("Statistics: sentences " + std::to_string(sentences) + ";",
                                   kStartPatienceMs))
      << station.out().substr(station.out().size() > 2000 ? station.out().size() - 2000 : 0);
  EXPECT_TRUE(station.running());
}

}  // namespace
}  // namespace bv::test

namespace bv::test {
namespace {

// The status and history a page serves, parsed: written to a file for the probe.
JsonProbe probe_served(int port, const std::string& path, const std::string& file) {
  write_text(file, body_of(get(port, path)));
  JsonProbe probe = probe_json_file(file);
  ::unlink(file.c_str());
  return probe;
}

// A page opened to others leaves out what places the station exactly and what
// names the machines it talks to; without --web-public all of it is there.
TEST_F(WebPage, PublicPageRoundsThePositionAndNamesNoMachine) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  const struct {
    bool public_view;
    std::string latitude, longitude;  // of the station, as served
  } cases[] = {{false, "38.69163", "-9.21664"}, {true, "38.7", "-9.2"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.public_view ? "public" : "private");
    LoopbackSocket forward_sink(SOCK_DGRAM);
    const int input_port = unused_port(SOCK_DGRAM);
    const int port = unused_port(SOCK_STREAM);
    std::vector<std::string> args = {"--input=udp://" + std::to_string(input_port), "-v",
                                     "--web=" + std::to_string(port),
                                     "--station-position=38.69163,-9.21664",
                                     "--server=collector.example.org",
                                     "--forward=udp://127.0.0.1:" + std::to_string(forward_sink.port())};
    if (c.public_view) args.push_back("--web-public");
    DaemonProcess station(BV_BINARY, args);
    ASSERT_TRUE(station.wait_for_out("Station page at", kStartPatienceMs)) << station.err();

    LoopbackSocket sender(SOCK_DGRAM);
    const std::string sentence = encode_message(encode_position_report(
        {.mmsi = 263000123, .longitude = raw_position(-9.3), .latitude = raw_position(38.65)}));
    const sockaddr_in to = loopback_address(input_port);
    ASSERT_EQ(static_cast<ssize_t>(sentence.size()),
              ::sendto(sender.fd(), sentence.data(), sentence.size(), 0,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to));
    const std::string file = "/tmp/bv_public_" + std::to_string(getpid()) + ".json";
    JsonProbe status;
    ASSERT_TRUE(eventually([&] {
      status = probe_served(port, "/status.json", file);
      return status["stations[0].mmsi"] == "263000123";
    })) << status.errors;

    EXPECT_EQ(c.latitude, status["station_position.latitude"]);
    EXPECT_EQ(c.longitude, status["station_position.longitude"]);
    const JsonProbe history = probe_served(port, "/history.json", file);
    EXPECT_EQ(c.latitude, history["station_position.latitude"]);
    EXPECT_EQ(c.longitude, history["station_position.longitude"]);
    // The vessel itself is shown either way, where it is.
    EXPECT_EQ("38.65", status["stations[0].latitude"]);
    const std::string metrics = get(port, "/metrics");
    // The verdict's reason names the upload's server while it starts.
    const std::string server_text = json_text("collector.example.org").substr(std::strlen("text:"));
    EXPECT_EQ(c.public_view, status["health.reason"].find(server_text) == std::string::npos)
        << status["health.reason"];
    if (c.public_view) {
      for (const char* hidden : {"stations[0].distance_nm", "stations[0].bearing", "input.source",
                                 "upload.destination", "forward[0].name", "health.parts[0].name",
                                 "health.parts[1].name", "health.parts[2].name"}) {
        EXPECT_EQ("null", status[hidden]) << hidden;
      }
      EXPECT_EQ("HTTP/1.1 404 Not Found", status_line(metrics));
    } else {
      EXPECT_NE("null", status["stations[0].distance_nm"]);
      EXPECT_NE("null", status["stations[0].bearing"]);
      EXPECT_EQ(json_text("udp://" + std::to_string(input_port)), status["input.source"]);
      EXPECT_EQ(json_text("collector.example.org:80"), status["upload.destination"]);
      EXPECT_EQ(json_text("udp://127.0.0.1:" + std::to_string(forward_sink.port())),
                status["forward[0].name"]);
      EXPECT_EQ(json_text("udp://" + std::to_string(input_port)), status["health.parts[0].name"]);
      EXPECT_EQ("HTTP/1.1 200 OK", status_line(metrics));
    }
    EXPECT_TRUE(station.running());
  }
}

}  // namespace
}  // namespace bv::test
