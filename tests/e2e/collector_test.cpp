// The collection server tool, driven by the real upload cycle over loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/captured_output.h"
#include "support/fake_clock.h"
#include "support/upload_cycle_run.h"
#include "upload/share_uploader.h"

namespace bv {
namespace {

constexpr char kCollector[] = BV_BIN_DIR "/bv_collector";

// The tool as a child process with its standard output on a pipe.
class Collector {
 public:
  // The arguments are taken by value because execv wants writable char pointers; a.data() supplies
  // them from strings that live until the exec. If the pipe cannot be made, pid_ and out_fd_ stay
  // -1 and the destructor has nothing to release.
  explicit Collector(std::vector<std::string> arguments) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
      std::vector<char*> argv{const_cast<char*>(kCollector)};
      for (std::string& a : arguments) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(kCollector, argv.data());
      // Reached only when execv fails. _exit ends the child without running the exit handlers
      // copied from the test process, and wait_exit then reports 127.
      _exit(127);
    }
    // The parent must drop its copy of the write end, or reads would never see end of file after
    // the tool ends.
    close(pipe_fds[1]);
    out_fd_ = pipe_fds[0];
  }
  ~Collector() {
    // A child already reaped by wait_exit is skipped, since its process number may by then belong
    // to another process.
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
  }

  // Everything printed until the tool ends or timeout_ms pass without output.
  std::string read_output(int timeout_ms) {
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd p{out_fd_, POLLIN, 0};
      // The timeout starts afresh before each read, so it bounds a silence and not the whole call.
      // A closed pipe also wakes poll, and read then returns 0.
      if (poll(&p, 1, timeout_ms) <= 0) break;
      const ssize_t n = read(out_fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  // The first line: "listening on 127.0.0.1:PORT".
  int port() {
    std::string line;
    char c;
    // One byte is read at a time so that nothing after the newline is taken; what follows stays in
    // the pipe for read_output. Ten seconds of silence or end of file gives port 0.
    while (line.find('\n') == std::string::npos) {
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0 || read(out_fd_, &c, 1) != 1) return 0;
      line += c;
    }
    first_line_ = line;
    int port = 0;
    return std::sscanf(line.c_str(), "listening on 127.0.0.1:%d\n", &port) == 1 ? port : 0;
  }
  const std::string& first_line() const { return first_line_; }
  // Exit status, or -1 if the tool is still running after timeout_ms.
  int wait_exit(int timeout_ms) {
    // WNOHANG keeps each check from blocking, and the loop sleeps 20 ms between checks. A tool
    // ended by a signal is reported as 128 plus its number, so SIGTERM gives 143.
    for (int waited = 0; waited <= timeout_ms; waited += 20) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(20000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  bool exited_ = false;
  std::string first_line_;
};

// Sends one request on a new connection and gathers bytes until the server closes it.
// closed_by_server becomes true only on an orderly close, where recv returns 0; a reset, a failed
// connection or ten seconds of silence leaves it false.
std::string raw_exchange(int port, const std::string& request, bool& closed_by_server) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string reply;
  closed_by_server = false;
  // MSG_NOSIGNAL turns a write to a closed connection into an error return, where SIGPIPE would
  // end the test process.
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[1024];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) break;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_by_server = n == 0;
        break;
      }
      reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  close(fd);
  return reply;
}

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkstemp puts the unique name in place of the X characters. The
    // file is left empty for the tool to fill.
    char name[] = "/tmp/bv_collector_bodiesXXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    bodies_path = name;
  }
  void TearDown() override { std::remove(bodies_path.c_str()); }

  std::string bodies_path;
};

TEST_F(CollectorTest, PrintsAndKeepsEachFormThenExitsAfterTheWantedCount) {
  // Port 0 lets the system pick a free port, which the test then learns from the tool's first
  // line.
  Collector collector({"0", "--forms=2", "--bodies=" + bodies_path});
  const int port = collector.port();
  ASSERT_GT(port, 0) << collector.first_line();
  EXPECT_EQ(collector.first_line(), "listening on 127.0.0.1:" + std::to_string(port) + "\n");

  test::FakeClock clock(1700000000);
  Vessels vessels(clock);
  UploadSettings settings;
  settings.server_port = port;
  const StationIdentity identity{134507, 'h'};
  test::CapturedOutput out;
  test::CapturedOutput err;
  Console console{out.file(), err.file(), {}};
  NameLookup lookup;
  ShareUploader uploader(settings, identity, vessels, clock, console, lookup);

  std::vector<std::string> bodies;
  const int mmsis[] = {987654300, 244000123};
  // The vessel table is kept between rounds, so the first form carries one vessel and the second
  // carries both.
  for (int mmsi : mmsis) {
    vessels.reset_pending_report();
    vessels.PendingReport.mmsi = mmsi;
    vessels.PendingReport.last_heard = static_cast<int>(clock.now());
    vessels.commit_pending_report();
    test::run_upload_cycle(uploader, lookup, clock);
    const std::string request(uploader.UploadRequest(),
                              static_cast<std::size_t>(uploader.request_length()));
    // The body starts after the blank line that ends the headers; adding 4 skips "\r\n\r\n"
    // itself.
    bodies.push_back(request.substr(request.find("\r\n\r\n") + 4));
  }
  EXPECT_EQ(err.text(), "");
  EXPECT_EQ(uploader.counters.succeeded, 2);
  // Waiting before reading works because the short output fits in the pipe, which keeps it after
  // the tool has ended.
  EXPECT_EQ(collector.wait_exit(10000), 0);

  const std::string printed = collector.read_output(1000);
  const std::string expected_headers[] = {
      "form from Reg 134507: Lines 1, Tt 1700000000, Extracode 48, Ver 2.3, 1 lines sent\n",
      "form from Reg 134507: Lines 2, Tt 1700000000, Extracode 48, Ver 2.3, 2 lines sent\n"};
  // The second search starts where the first header was found, so the headers must appear in the
  // order the forms were sent.
  std::size_t at = 0;
  for (const std::string& header : expected_headers) {
    at = printed.find(header, at);
    ASSERT_NE(at, std::string::npos) << printed;
  }
  // One line per vessel: 1 in the first form, 2 in the second.
  EXPECT_NE(printed.find("  0001 mmsi 987654300 heard 1700000000 status 15 "), std::string::npos);
  EXPECT_NE(printed.find("  0002 mmsi 244000123 "), std::string::npos) << printed;
  std::istringstream lines(printed);
  int vessel_lines = 0;
  // Vessel lines are told apart by two spaces and a leading zero, as in "  0001". One from the
  // first form and two from the second make 3.
  for (std::string line; std::getline(lines, line);) vessel_lines += line.rfind("  0", 0) == 0;
  EXPECT_EQ(vessel_lines, 3);

  std::ifstream file(bodies_path);
  std::vector<std::string> kept;
  for (std::string line; std::getline(file, line);) kept.push_back(line);
  // The kept file holds one body per line, byte for byte as uploaded and in the order sent.
  EXPECT_EQ(kept, bodies);
}

TEST_F(CollectorTest, AnswersLikeAnOrdinaryHttpServer) {
  Collector collector({"0", "--keep-alive-ms=300"});
  const int port = collector.port();
  ASSERT_GT(port, 0) << collector.first_line();

  bool closed = false;
  const std::string not_found = raw_exchange(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", closed);
  EXPECT_EQ(not_found.rfind("HTTP/1.1 404 ", 0), 0u) << not_found;

  // Without "Connection: close" the connection outlives the reply and is
  // closed by the server only after its keep-alive period.
  const std::string form = "Lines=0&Reg=1&Extracode=48&Ver=2.3&Tt=5";
  const std::string post = "POST /shipinfolinux.php HTTP/1.1\r\nContent-Length: " +
                           std::to_string(form.size()) + "\r\n\r\n" + form;
  // The exchange waits up to ten seconds for more data, well beyond the 300 ms keep-alive period,
  // so the server's own close is what ends it.
  const std::string kept = raw_exchange(port, post, closed);
  EXPECT_EQ(kept.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << kept;
  EXPECT_EQ(kept.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(closed);

  const std::string closing = "POST /shipinfolinux.php HTTP/1.1\r\nConnection: close\r\n"
                              "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
  const std::string reply = raw_exchange(port, closing, closed);
  EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos) << reply;
  EXPECT_TRUE(closed);
  // No form count was given, so the tool is still running here; the read ends after 500 ms of
  // silence and the destructor stops the tool.
  EXPECT_NE(collector.read_output(500).find("form from Reg 1: Lines 0, Tt 5"), std::string::npos);
}

TEST_F(CollectorTest, RefusesAMissingPort) {
  // An option alone does not stand in for the port, and the tool must end with status 2 before
  // serving.
  Collector collector({"--forms=1"});
  EXPECT_EQ(collector.wait_exit(10000), 2);
}

}  // namespace
}  // namespace bv
