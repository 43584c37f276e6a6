// The program started the way careless launchers and log pipes start it: with
// its standard descriptors closed, or with a console pipe whose reader goes
// away. Either way it must go on reading and uploading, and what it uploads
// must be a well-formed request.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/loopback_http_server.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

// How the child's standard descriptors are left before it starts.
enum class Descriptors { all_closed, output_to_dead_pipe };

// The real program as a bare child, its descriptors set up as told.
class BareChild {
 public:
  BareChild(Descriptors descriptors, const std::vector<std::string>& args) {
    int dead_pipe[2] = {-1, -1};
    if (descriptors == Descriptors::output_to_dead_pipe && ::pipe(dead_pipe) != 0) return;
    std::vector<std::string> arguments{BV_BINARY};
    arguments.insert(arguments.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (descriptors == Descriptors::all_closed) {
        ::close(0);
        ::close(1);
        ::close(2);
      } else {
        ::dup2(dead_pipe[1], 1);
        ::dup2(dead_pipe[1], 2);
        ::close(dead_pipe[0]);
        ::close(dead_pipe[1]);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Nobody reads the pipe: the reader has gone before the first line.
    if (dead_pipe[0] >= 0) ::close(dead_pipe[0]);
    if (dead_pipe[1] >= 0) ::close(dead_pipe[1]);
  }
  ~BareChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  BareChild(const BareChild&) = delete;
  BareChild& operator=(const BareChild&) = delete;

  bool started() const { return pid_ > 0; }
  // The exit status (128 + N for signal N) once it has ended, -1 while it runs.
  int status_if_ended() {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return -1;
    pid_ = -1;
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  }

 private:
  pid_t pid_ = -1;
};

std::vector<std::string> station_args(const PseudoTerminal& pty, const LoopbackHttpServer& server,
                                      const char* verbosity) {
  return {verbosity, "-t", "--device=" + pty.slave_path(),
          "--server=127.0.0.1:" + std::to_string(server.port())};
}

TEST(HostileSurroundings, AConsolePipeWithoutReaderNeitherKillsNorStopsTheStation) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  // -vvv: the banner, every decoder line and the cycle's line all hit the dead pipe.
  BareChild child(Descriptors::output_to_dead_pipe, station_args(pty, server, "-vvv"));
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(wait_for_raw_terminal(pty.slave_path(), kStartPatienceMs));
  // Sent well inside the minute before the first cycle, so it is fresh then.
  std::this_thread::sleep_for(std::chrono::seconds(30));
  ASSERT_TRUE(pty.send(encode_message(encode_position_report({.mmsi = 244000123, .longitude = 5460000, .latitude = 23220000}))));

  ASSERT_TRUE(server.wait_for_requests(1, kFirstCyclePatienceMs));
  EXPECT_EQ(-1, child.status_if_ended()) << "the station ended";
  EXPECT_NE(std::string::npos, LoopbackHttpServer::body_of(server.requests()[0]).find("Lines=2&"))
      << server.requests()[0];
}

TEST(HostileSurroundings, ClosedStandardDescriptorsKeepTheConsoleOutOfTheUpload) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  LoopbackHttpServer server;
  ASSERT_TRUE(server.ok());
  // -vvvv prints the request itself: were the upload socket descriptor 1, the
  // dump would go into the connection ahead of the request.
  BareChild child(Descriptors::all_closed, station_args(pty, server, "-vvvv"));
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(wait_for_raw_terminal(pty.slave_path(), kStartPatienceMs));

  ASSERT_TRUE(server.wait_for_requests(1, kFirstCyclePatienceMs));
  EXPECT_EQ(-1, child.status_if_ended());
  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(1u, requests.size());
  const std::string& request = requests[0];
  EXPECT_EQ(0u, request.rfind("POST /shipinfolinux.php HTTP/1.1\r\n", 0)) << request;
  const std::string body = LoopbackHttpServer::body_of(request);
  EXPECT_EQ(static_cast<long>(body.size()), LoopbackHttpServer::content_length(request));
  EXPECT_EQ(0u, body.rfind("Lines=1&", 0)) << body;
}

}  // namespace
}  // namespace bv::test
