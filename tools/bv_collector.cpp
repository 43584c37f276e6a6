// A stand-in collection server for the demo and the end-to-end tests.
//
//   bv_collector PORT [--forms=N] [--bodies=FILE] [--keep-alive-ms=MS]
//
// Listens on 127.0.0.1:PORT (0: a free port) and says so on its first line,
// "listening on 127.0.0.1:PORT". Each POST to /shipinfolinux.php is answered
// with "HTTP/1.1 200 OK" and printed: a header line, then one line per vessel.
// Like an ordinary HTTP/1.1 server it keeps a connection open for a while after
// replying, unless the request asked for "Connection: close". Other requests get
// 404. --forms=N exits after N forms; --bodies=FILE appends each raw form body to
// FILE, one per line, for tests that check what was sent vessel by vessel.
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/argument_text.h"
#include "support/loopback_http_server.h"
#include "support/upload_form_reader.h"

namespace {

using bv::test::LoopbackHttpServer;

constexpr char kFormRequestLine[] = "POST /shipinfolinux.php HTTP/";

struct CollectorOptions {
  int port = -1;
  long forms = 0;  // 0: run until killed
  const char* bodies = nullptr;
  int keep_alive_ms = 5000;
};

bool parse_arguments(int argc, char** argv, CollectorOptions& options) {
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if ((value = bv::long_option_value(argv[i], "--forms")) != nullptr) {
      if (!bv::read_digits(value, 1, 1000000, options.forms)) return false;
    } else if ((value = bv::long_option_value(argv[i], "--bodies")) != nullptr) {
      options.bodies = value;
    } else if ((value = bv::long_option_value(argv[i], "--keep-alive-ms")) != nullptr) {
      if (!bv::read_digits(value, 0, 3600000, options.keep_alive_ms)) return false;
    } else if (options.port >= 0 || !bv::read_digits(argv[i], 0, 65535, options.port)) {
      return false;  // a second port, or something that is no option
    }
  }
  return options.port >= 0;
}

// The forms received so far; requests arrive on the server's threads.
class FormLog {
 public:
  explicit FormLog(const CollectorOptions& options) : options_(options) {}

  int take(const std::string& request) {
    if (request.rfind(kFormRequestLine, 0) != 0) return 404;
    const std::string body = LoopbackHttpServer::body_of(request);
    std::lock_guard<std::mutex> lock(mutex_);
    bv::test::ReadForm form;
    std::string error;
    if (bv::test::read_upload_form(body, form, error)) {
      std::fputs(bv::test::describe_upload_form(form).c_str(), stdout);
    } else {
      std::printf("unreadable form (%s): %s\n", error.c_str(), body.c_str());
    }
    std::fflush(stdout);
    if (options_.bodies != nullptr) append_body(body);
    ++received_;
    if (options_.forms > 0 && received_ >= options_.forms) done_.notify_all();
    return 200;
  }

  // Returns once the wanted number of forms has arrived (never when none is set).
  void wait_until_done() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return options_.forms > 0 && received_ >= options_.forms; });
  }

 private:
  void append_body(const std::string& body) {
    std::FILE* file = std::fopen(options_.bodies, "a");
    if (file == nullptr) {
      std::fprintf(stderr, "cannot open %s: %s\n", options_.bodies, std::strerror(errno));
      return;
    }
    std::fprintf(file, "%s\n", body.c_str());
    std::fclose(file);
  }

  const CollectorOptions& options_;
  std::mutex mutex_;
  std::condition_variable done_;
  long received_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  CollectorOptions options;
  if (!parse_arguments(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: %s PORT [--forms=N] [--bodies=FILE] [--keep-alive-ms=MS]\n"
                 "  PORT 0 picks a free port; the first line printed names it.\n",
                 argv[0]);
    return 2;
  }
  FormLog log(options);
  LoopbackHttpServer::Options server_options;
  server_options.mode = bv::test::HttpServerMode::kKeepAlive;
  server_options.port = options.port;
  server_options.keep_alive_ms = options.keep_alive_ms;
  server_options.on_request = [&log](const std::string& request) { return log.take(request); };
  LoopbackHttpServer server(server_options);
  if (!server.ok()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", options.port,
                 std::strerror(errno));
    return 1;
  }
  std::printf("listening on 127.0.0.1:%d\n", server.port());
  std::fflush(stdout);
  log.wait_until_done();
  return 0;
}
