// The real program asked about itself: it answers on standard output and ends
// with status 0 without touching any port.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "e2e/e2e_support.h"
#include "support/daemon_process.h"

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

}  // namespace
}  // namespace bv::test
