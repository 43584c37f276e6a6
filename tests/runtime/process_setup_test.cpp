#include "runtime/process_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/daemon_process.h"

namespace bv::test {
namespace {

TEST(JournalStream, MatchesOnlyTheStreamItNames) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(nullptr, file);
  struct stat status;
  ASSERT_EQ(0, fstat(fileno(file), &status));
  const std::string dev = std::to_string(status.st_dev);
  const std::string ino = std::to_string(status.st_ino);
  const struct {
    std::string value;
    bool matches;
  } cases[] = {
      {dev + ":" + ino, true},
      {dev + ":" + std::to_string(status.st_ino + 1), false},
      {std::to_string(status.st_dev + 1) + ":" + ino, false},
      {dev + ":" + ino + "x", false},
      {dev, false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.matches, is_journal_stream(c.value.c_str(), fileno(file)));
  }
  EXPECT_FALSE(is_journal_stream(nullptr, fileno(file)));
  std::fclose(file);
}

// The real program with JOURNAL_STREAM naming its own standard error, as
// systemd sets it: errors carry "<3>"; without it, nothing changes.
TEST(JournalStream, ErrorLinesCarryTheirPriorityForTheJournal) {
  const std::string missing = "/dev/bv_missing_" + std::to_string(getpid());
  const std::string denied = missing + ": " + std::strerror(ENOENT) + "\n";
  const std::string as_journal =
      "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" --device=\"$1\"";
  DaemonProcess journal("/bin/sh", {"-c", as_journal, BV_BINARY, missing});
  EXPECT_EQ(255, journal.wait_for_exit(20000));
  EXPECT_EQ("<3>" + denied, journal.err());

  // A JOURNAL_STREAM naming another stream (the parent's) is not ours.
  DaemonProcess elsewhere("/bin/sh", {"-c", "JOURNAL_STREAM=1:1 exec \"$0\" --device=\"$1\"",
                                      BV_BINARY, missing});
  EXPECT_EQ(255, elsewhere.wait_for_exit(20000));
  EXPECT_EQ(denied, elsewhere.err());
}

}  // namespace
}  // namespace bv::test
