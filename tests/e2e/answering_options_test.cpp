// The real program asked about itself: it answers on standard output and ends
// with status 0 without touching any port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

TEST(AnsweringOptions, VersionSerialAndHelp) {
  const StationIdentity identity = child_identity();
  char serial[32];
  std::snprintf(serial, sizeof serial, "BU%d %c\n", identity.StationSerial,
                identity.StationLetter);
  const struct {
    const char* option;
    std::string out;
  } cases[] = {
      {"--version", "bvuploader 2.3\n"},
      {"--print-serial", serial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    // A port that does not exist: answering must come before any opening.
    DaemonProcess station(BV_BINARY, {"-c99", c.option});
    EXPECT_EQ(0, station.wait_for_exit(kStartPatienceMs));
    EXPECT_EQ(c.out, station.out());
    EXPECT_EQ("", station.err());
  }
  DaemonProcess help(BV_BINARY, {"--help"});
  EXPECT_EQ(0, help.wait_for_exit(kStartPatienceMs));
  EXPECT_EQ(0u, help.out().rfind("Usage: bvuploader [OPTION]...\n", 0)) << help.out();
  EXPECT_NE(std::string::npos, help.out().find("\n  --input=SOURCE ")) << help.out();
}

// "--status" reads the file a running station keeps: a station just started
// is starting, which is no fault (0); once its first 30 s are over and a
// sentence has come, its receiver is receiving, the verdict still starting
// until the first upload (0); a file nobody keeps is unknown (3).
TEST(AnsweringOptions, StatusTellsTheStateOfARunningStation) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const std::string status = "/tmp/bv_status_option_" + std::to_string(getpid()) + ".json";
  unlink(status.c_str());
  DaemonProcess station(BV_BINARY, {"--device=" + pty.slave_path(), "--status-file=" + status});
  ASSERT_TRUE(station.started());

  const auto ask = [&](int expected, const std::string& line, int timeout_ms) {
    std::string out;
    for (int waited = 0; waited <= timeout_ms; waited += 250) {
      DaemonProcess asked(BV_BINARY, {"--status=" + status});
      const int exit_status = asked.wait_for_exit(kStartPatienceMs);
      out = asked.out();
      if (exit_status == expected && out.find(line) != std::string::npos) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ADD_FAILURE() << "no status " << expected << " with '" << line << "':\n" << out;
    return out;
  };
  ask(0, "receiver " + pty.slave_path() + ": starting, starting (since", 5000);

  ASSERT_TRUE(wait_for_raw_terminal(pty.slave_path(), kStartPatienceMs));
  ASSERT_TRUE(pty.send(encode_message(encode_position_report(
      {.mmsi = 244000123, .longitude = raw_position(4.3), .latitude = raw_position(51.9)}))));
  // The file is rewritten every 10 s.
  const std::string receiving =
      ask(0, "receiver " + pty.slave_path() + ": ok, receiving (since", 45000);
  EXPECT_NE(std::string::npos, receiving.find("stations: 1 in the table")) << receiving;
  EXPECT_NE(std::string::npos,
            receiving.find("\nverdict: starting: upload 127.0.0.1:80: the first upload falls due"))
      << receiving;
  station.stop();
  unlink(status.c_str());

  DaemonProcess missing(BV_BINARY, {"--status=" + status});
  EXPECT_EQ(3, missing.wait_for_exit(kStartPatienceMs));
  EXPECT_EQ(0u, missing.out().rfind(status + ": No such file or directory\n", 0)) << missing.out();
}

}  // namespace
}  // namespace bv::test
