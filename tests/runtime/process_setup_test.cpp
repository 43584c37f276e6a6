#include "runtime/process_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// Under systemd standard output and standard error are one journal stream.
// A refusal printed on standard output carries "<3>" there, so the reason a
// service did not start shows among the errors; elsewhere its bytes are as
// ever.
TEST(JournalStream, RefusalsOnStandardOutputCarryTheErrorPriority) {
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"classic rate", {"-b1234"}, "Baud rate invalid in the command line.\n"},
      {"flow", {"--flow=xon"},
       "Flow control invalid in the command line; write --flow=rtscts or --flow=none.\n"},
      {"unknown option", {"--colour=red"}, "Unknown option --colour (see --help).\n"},
      {"input", {"--input=tcp://"}, "Input invalid in the command line; tcp:// needs HOST:PORT, an IPv6 address in brackets ([ADDRESS]:PORT).\n"},
  };
  const std::string as_journal =
      "exec 2>&1; JOURNAL_STREAM=$(stat -L -c %d:%i /proc/self/fd/2) exec \"$0\" \"$@\"";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> journal_args{"-c", as_journal, BV_BINARY};
    journal_args.insert(journal_args.end(), c.args.begin(), c.args.end());
    DaemonProcess journal("/bin/sh", journal_args);
    EXPECT_EQ(2, journal.wait_for_exit(20000));
    EXPECT_EQ("<3>" + c.line, journal.out());

    DaemonProcess console(BV_BINARY, c.args);
    EXPECT_EQ(2, console.wait_for_exit(20000));
    EXPECT_EQ(c.line, console.out());
    EXPECT_EQ("", console.err());
  }
}

}  // namespace
}  // namespace bv::test
