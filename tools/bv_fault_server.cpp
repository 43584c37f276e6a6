// A collection server on 127.0.0.1 that misbehaves on purpose, one way per
// upload cycle, for endurance runs:
//
//   bv_fault_server PORT [--modes=answer,refuse,stall,reset] [--refuse-seconds=S]
//
// It takes the modes in turn, over and over. answer: replies 200 and closes.
// stall: reads the request and never replies, until the client gives up.
// reset: reads the first bytes of the request, then resets the connection.
// refuse: nothing listens on the port for S seconds (default 90, which spans
// one cycle of a station uploading every minute). Each of the other modes
// lasts until one connection has come and gone. Every event is one line on
// standard output: "HH:MM:SS cycle N MODE: what happened". SIGINT and SIGTERM
// end it after the current mode.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/argument_text.h"
#include "support/loopback_http_server.h"

namespace {

using bv::test::HttpServerMode;
using bv::test::LoopbackHttpServer;

volatile sig_atomic_t g_stop = 0;
void on_stop_signal(int) { g_stop = 1; }

enum class Mode { answer, refuse, stall, reset };

struct Arguments {
  int port = -1;
  std::vector<Mode> modes{Mode::answer, Mode::refuse, Mode::stall, Mode::reset};
  int refuse_seconds = 90;
};

const char* mode_name(Mode mode) {
  switch (mode) {
    case Mode::answer: return "answer";
    case Mode::refuse: return "refuse";
    case Mode::stall: return "stall";
    case Mode::reset: return "reset";
  }
  return "?";
}

bool parse_modes(const char* text, std::vector<Mode>& modes) {
  modes.clear();
  std::string list = text;
  std::size_t from = 0;
  while (from <= list.size()) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    const std::string name = list.substr(from, comma - from);
    if (name == "answer") modes.push_back(Mode::answer);
    else if (name == "refuse") modes.push_back(Mode::refuse);
    else if (name == "stall") modes.push_back(Mode::stall);
    else if (name == "reset") modes.push_back(Mode::reset);
    else return false;
    from = comma + 1;
  }
  return !modes.empty();
}

bool parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const char* value = nullptr;
    if ((value = bv::long_option_value(argv[i], "--modes")) != nullptr) {
      if (!parse_modes(value, args.modes)) return false;
    } else if ((value = bv::long_option_value(argv[i], "--refuse-seconds")) != nullptr) {
      if (!bv::read_digits(value, 1, 3600, args.refuse_seconds)) return false;
    } else if (args.port >= 0 || !bv::read_digits(argv[i], 1, 65535, args.port)) {
      return false;  // a second port, or something that is no option
    }
  }
  return args.port > 0;
}

void say(int cycle, Mode mode, const char* what) {
  const time_t now = time(nullptr);
  tm local{};
  localtime_r(&now, &local);
  std::printf("%02d:%02d:%02d cycle %d %s: %s\n", local.tm_hour, local.tm_min, local.tm_sec, cycle,
              mode_name(mode), what);
  std::fflush(stdout);
}

// Waits until one connection has been accepted and has ended; false on a stop signal.
bool wait_for_one_connection(const LoopbackHttpServer& server) {
  while (g_stop == 0) {
    if (server.connections_accepted() > 0 && server.connections_finished() > 0) return true;
    usleep(50 * 1000);
  }
  return false;
}

HttpServerMode server_mode(Mode mode) {
  switch (mode) {
    case Mode::stall: return HttpServerMode::kNeverAnswer;
    case Mode::reset: return HttpServerMode::kResetMidRequest;
    case Mode::refuse: return HttpServerMode::kRefuse;
    case Mode::answer: break;
  }
  return HttpServerMode::kReplyAndClose;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: %s PORT [--modes=answer,refuse,stall,reset] [--refuse-seconds=S]\n",
                 argv[0]);
    return 2;
  }
  struct sigaction action{};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);

  for (int cycle = 1; g_stop == 0; ++cycle) {
    const Mode mode = args.modes[static_cast<std::size_t>(cycle - 1) % args.modes.size()];
    LoopbackHttpServer::Options options;
    options.mode = server_mode(mode);
    options.port = args.port;
    LoopbackHttpServer server(options);
    if (!server.ok()) {
      std::fprintf(stderr, "cannot listen on 127.0.0.1:%d: %s\n", args.port, std::strerror(errno));
      return 1;
    }
    if (mode == Mode::refuse) {
      say(cycle, mode, "nothing listens now");
      for (int s = 0; s < args.refuse_seconds * 10 && g_stop == 0; ++s) usleep(100 * 1000);
      say(cycle, mode, "refusing ends");
      continue;
    }
    say(cycle, mode, "listening");
    if (!wait_for_one_connection(server)) break;
    char what[160];
    const std::vector<std::string> requests = server.requests();
    const std::size_t bytes = requests.empty() ? 0 : requests.front().size();
    std::snprintf(what, sizeof what, "one connection came and went; %zu request bytes read", bytes);
    say(cycle, mode, what);
  }
  return 0;
}
