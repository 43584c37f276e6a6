// Arbitrary argument vectors through the command-line parser. The input is
// split on NUL bytes into the elements of argv (element 0 included, which the
// parser reads like any other); each element gets a buffer of exactly its
// length, so that reading past an argument's end is caught.
//
// Afterwards every setting must still be in range: texts terminated within
// their arrays, the port, time-out and statistics interval within their
// limits, the input source one of the known kinds, and an exit status, when
// one is returned, one the program uses.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/options.h"
#include "runtime/settings.h"
#include "support/fake_clock.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "command_line_fuzz: %s\n", what);
  std::abort();
}

template <std::size_t N>
void check_terminated(const char (&text)[N], const char* what) {
  if (strnlen(text, N) == N) fail(what);
}

void check_settings(const bv::Settings& settings, const bv::ConsoleFlags& flags) {
  const bv::UploadSettings& upload = settings.upload;
  check_terminated(upload.ServerHostName, "server name not terminated");
  check_terminated(settings.device_override, "device path not terminated");
  check_terminated(settings.input.host, "input host not terminated");
  check_terminated(settings.input.path, "input path not terminated");
  check_terminated(settings.input.text, "input text not terminated");
  if (upload.server_port < 1 || upload.server_port > 65535) fail("server port out of range");
  if (upload.upload_timeout_seconds < 1 || upload.upload_timeout_seconds > 3600) {
    fail("upload time-out out of range");
  }
  if (settings.stats_seconds < 0 || settings.stats_seconds > 86400) {
    fail("statistics interval out of range");
  }
  if (upload.ExtraCode < -128 || upload.ExtraCode > 127) fail("extra code is not a character");
  for (int flag : {flags.verbose, flags.decode_log, flags.http_dump, flags.message_lines,
                   settings.TestMode}) {
    if (flag != 0 && flag != 1) fail("a flag other than 0 or 1");
  }
  // "-vvvv" implies "-vvv", which implies "-v".
  if ((flags.http_dump == 1 && flags.decode_log != 1) ||
      (flags.decode_log == 1 && flags.verbose != 1)) {
    fail("console flags inconsistent");
  }
  switch (settings.input.kind) {
    case bv::InputKind::serial:
    case bv::InputKind::file:
    case bv::InputKind::standard_input:
      break;
    case bv::InputKind::udp:
    case bv::InputKind::tcp:
      if (settings.input.port < 1 || settings.input.port > 65535) fail("input port out of range");
      if (settings.input.host[0] == '\0') fail("network input without a host");
      break;
    default:
      fail("unknown input kind");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static std::FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr) fail("cannot open /dev/null");

  std::vector<char*> argv;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0) continue;
    const std::size_t length = i - start;
    char* argument = new char[length + 1];
    std::memcpy(argument, data + start, length);
    argument[length] = '\0';
    start = i + 1;
    // "--status" reads a file and answers with the station's health: a path
    // made up here could be anything (a pipe that never ends), so it is left out.
    const char* value = nullptr;
    if (bv::match_long_option(argument, "--status", value)) {
      delete[] argument;
      continue;
    }
    argv.push_back(argument);
  }
  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);

  bv::test::FakeClock clock(1700000000);
  bv::Settings settings;
  bv::ConsoleFlags flags;
  const bv::StationIdentity identity;
  bv::OptionContext context{settings, flags, identity, null, clock};
  const std::optional<int> status = bv::parse_command_line(argc, argv.data(), context);
  if (status && *status != bv::kExitAnswered && *status != bv::kExitBadCommandLine) {
    fail("unexpected exit status");
  }
  check_settings(settings, flags);

  for (char* argument : argv) delete[] argument;
  return 0;
}
