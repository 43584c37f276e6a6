#include "input/file_input.h"
#include "input/tcp_input.h"
#include "input/udp_input.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/black_hole_listener.h"
#include "support/fake_name_server.h"
#include "support/loopback_feed_server.h"

namespace bv::test {
namespace {

// Everything a source gives until it ends, hangs up or stays quiet.
std::string drain(ByteSource& source, ReadStatus* last = nullptr, int capacity = 255) {
  std::string text;
  // This array bounds capacity: a caller may ask for less than 255 but not more.
  char buffer[255];
  for (;;) {
    const ReadResult r = source.read_bytes(buffer, capacity);
    if (r.status != ReadStatus::bytes) {
      if (last != nullptr) *last = r.status;
      return text;
    }
    EXPECT_LE(r.count, capacity);
    text.append(buffer, static_cast<std::size_t>(r.count));
  }
}

TEST(FileInput, ReadsToTheEndThenEnds) {
  char path[] = "/tmp/bv_file_input_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string content;
  for (int i = 0; i < 100; ++i) content += "\\c:" + std::to_string(i) + "\\!AIVDM,1,1,,A,x,0*00\n";
  ASSERT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
  close(fd);

  FileInput input;
  ASSERT_EQ(0, input.open(path));
  // Starts as bytes, a value drain never stores, so the check below passes only if drain has set
  // it.
  ReadStatus last = ReadStatus::bytes;
  EXPECT_EQ(content, drain(input, &last));
  EXPECT_EQ(ReadStatus::end_of_input, last);
  EXPECT_EQ(0, input.error_number());
  unlink(path);

  // The path was unlinked just above, so the same name now gives ENOENT.
  FileInput missing;
  EXPECT_EQ(ENOENT, missing.open(path));
}

// A regular file may be read in large pieces and comes out whole and in
// order, each piece as full as asked until the end, whatever size is asked.
TEST(FileInput, RegularFileIsReadInPiecesAsLargeAsAsked) {
  char path[] = "/tmp/bv_file_input_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The extra 1000 bytes keep the size from being a multiple of kLargestRead alone, so the end of
  // the file is also met by a partly filled read if kLargestRead is above 1000.
  std::string content(3 * kLargestRead + 1000, '\0');
  // The values run through 0 to 250 and repeat after 251 bytes, out of step with reads of 255 or
  // 100, so a lost or swapped piece shows up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  ASSERT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
  close(fd);

  for (const int capacity : {kLargestRead, 255, 100}) {
    SCOPED_TRACE(capacity);
    FileInput input;
    ASSERT_EQ(0, input.open(path));
    EXPECT_EQ(kLargestRead, input.largest_read());
    std::string text;
    std::vector<char> buffer(static_cast<std::size_t>(capacity));
    for (ReadResult r; (r = input.read_bytes(buffer.data(), capacity)).status == ReadStatus::bytes;) {
      const std::size_t left = content.size() - text.size();
      // With capacity 255 and 100 bytes left the read must give exactly 100; with 300 left it must
      // give 255. A short read before the end fails here.
      ASSERT_EQ(static_cast<std::size_t>(r.count), std::min<std::size_t>(capacity, left));
      text.append(buffer.data(), static_cast<std::size_t>(r.count));
    }
    EXPECT_EQ(content, text);
    EXPECT_EQ(0, input.error_number());
  }
  unlink(path);

  // A pipe is read as the port is.
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  FileInput piped;
  // The write end stays open across this call, so opening the read end by its path finds a writer
  // and need not wait for one.
  ASSERT_EQ(0, piped.open(("/dev/fd/" + std::to_string(ends[0])).c_str()));
  EXPECT_EQ(0, piped.largest_read());
  close(ends[0]);
  close(ends[1]);
}

TEST(FileInput, AFailedReadEndsTheInputWithItsError) {
  FileInput directory;
  ASSERT_EQ(0, directory.open("/"));  // opens, but cannot be read
  ReadStatus last = ReadStatus::bytes;
  // The failure arrives as end_of_input, just like a normal end; error_number is what tells them
  // apart, being 0 after a clean end.
  EXPECT_EQ("", drain(directory, &last));
  EXPECT_EQ(ReadStatus::end_of_input, last);
  EXPECT_EQ(EISDIR, directory.error_number());
}

int send_datagram(int port, const std::string& text) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Gives the byte count sent, or -1 on failure, which the callers' comparison with the text's
  // size catches.
  const ssize_t sent =
      sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
  return static_cast<int>(sent);
}

TEST(UdpInput, HandsOutEachDatagramWholeAcrossReads) {
  UdpInput input;
  // Port 0 lets the kernel choose a free port, so the real one has to be asked for afterwards.
  ASSERT_EQ(0, input.open("127.0.0.1", 0));
  const int port = input.bound_port();
  ASSERT_GT(port, 0);
  // Larger than one read, and a datagram limit's worth of lines.
  std::string big;
  while (big.size() < 60000) big += "\\s:r1\\!AIVDM,1,1,,B,payload" + std::to_string(big.size()) + ",0*00\n";
  const std::string small = "!AIVDM,1,1,,A,x,0*00\n";
  // The text stops growing at the first line past 60000 bytes, which keeps it below the 65507
  // bytes one IPv4 datagram can carry.
  ASSERT_EQ(static_cast<int>(big.size()), send_datagram(port, big));
  ASSERT_EQ(static_cast<int>(small.size()), send_datagram(port, small));
  ReadStatus last = ReadStatus::bytes;
  // Both datagrams are already queued. Reads of 100 bytes split the big one hundreds of times, and
  // its remainder must come out before the small one starts.
  EXPECT_EQ(big + small, drain(input, &last, 100));
  EXPECT_EQ(ReadStatus::silent, last) << "nothing more within the tick";

  // Another program cannot take the same port.
  UdpInput second;
  EXPECT_EQ(EADDRINUSE, second.open("127.0.0.1", port));
}

TEST(UdpInput, BatchesReturnEveryDatagramInOrderAsFewReadsAsTheBufferAllows) {
  UdpInput input;
  ASSERT_EQ(0, input.open("127.0.0.1", 0));
  const int port = input.bound_port();
  // Over three batches' worth, of many lengths; an empty one carries nothing,
  // and one longer than a read comes in parts.
  std::vector<std::string> datagrams;
  for (int i = 0; i < 3 * kUdpBatch + 5; ++i) {
    datagrams.push_back("!AIVDM,1,1,," + std::string(static_cast<std::size_t>(i % 40), 'p') +
                        std::to_string(i) + ",0*00\n");
  }
  datagrams[7].clear();
  datagrams[50] = std::string(kLargestRead + 100, 'b') + "\n";
  std::string sent;
  for (const std::string& d : datagrams) {
    ASSERT_EQ(static_cast<int>(d.size()), send_datagram(port, d));
    sent += d;
  }
  std::vector<char> buffer(kLargestRead);
  std::string received;
  int reads = 0;
  ReadResult last;
  while (received.size() < sent.size() && reads < 100) {
    last = input.read_bytes(buffer.data(), kLargestRead);
    ASSERT_EQ(ReadStatus::bytes, last.status);
    ASSERT_LE(last.count, kLargestRead);
    received.append(buffer.data(), static_cast<std::size_t>(last.count));
    ++reads;
    // Until everything is taken, what is held is handed out without waiting.
    if (received.size() < sent.size()) {
      EXPECT_FALSE(last.all_taken);
    }
  }
  EXPECT_EQ(sent, received);
  EXPECT_TRUE(last.all_taken);
  EXPECT_GE(input.wait_fd(), 0);
  // The long one takes a read and part of the next; the rest ride along.
  EXPECT_LE(reads, 4);
}

// Serves the feed's opening as the loop would, with its connection and the
// resolver, until it ends (or `rounds` polls of up to 20 ms have passed).
int serve_opening(TcpInput& input, NameLookup& lookup, Clock& clock, int outcome,
                  int rounds = 250) {
  // An opening that has already succeeded or failed skips the loop, and its outcome is returned
  // unchanged. When the rounds run out the result is still EINPROGRESS.
  while (outcome == EINPROGRESS && rounds-- > 0) {
    pollfd fds[1 + kLookupPollFds];
    // The input may add no entry, so the lookup's entries start at fds + own, and both after_poll
    // calls must use the same split.
    const int own = input.add_poll_fds(fds, 1);
    const int asked = lookup.add_poll_fds(fds + own, kLookupPollFds);
    // A failed poll leaves no results to hand on; it still uses up a round, so the loop stays
    // bounded.
    if (::poll(fds, static_cast<nfds_t>(own + asked), input.wait_limit_ms(20)) < 0) continue;
    // The lookup goes first, so that an answer arriving in this round can be used by the input in
    // the same round.
    lookup.after_poll(fds + own, asked, clock.monotonic_ms());
    input.after_poll(fds, own, clock.monotonic_ms());
    outcome = input.open_progress();
  }
  return outcome;
}

class TcpInputTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lookup.open(names.address().c_str()), 0); }

  FakeClock clock;
  FakeNameServer names;
  NameLookup lookup;
  // Declared after clock and lookup because it is built from them; members are destroyed in
  // reverse order, so it also goes first.
  TcpInput input{clock, lookup};

  int open_feed(int rounds = 250) {
    return serve_opening(input, lookup, clock, input.reopen(), rounds);
  }
};

TEST_F(TcpInputTest, ReadsUntilTheServerClosesThenConnectsAgain) {
  int port = 0;
  {
    LoopbackFeedServer server;
    ASSERT_TRUE(server.ok());
    port = server.port();
    const std::string name = "tcp://127.0.0.1:" + std::to_string(port);
    input.configure("127.0.0.1", port, name.c_str(), 60);
    EXPECT_EQ(name, input.input_name());
    ASSERT_EQ(0, open_feed());
    ASSERT_TRUE(server.accept_client(5000));
    ASSERT_TRUE(server.send("!first\n"));
    std::string received;
    char buffer[255];
    // TCP keeps no message boundaries, so the 7 bytes may arrive over several reads.
    while (received.size() < 7) {
      const ReadResult r = input.read_bytes(buffer, sizeof buffer);
      ASSERT_EQ(ReadStatus::bytes, r.status);
      received.append(buffer, static_cast<std::size_t>(r.count));
    }
    EXPECT_EQ("!first\n", received);
  }
  // The server is gone: the connection ends, and nothing listens any more.
  ReadStatus last = ReadStatus::bytes;
  drain(input, &last);
  EXPECT_EQ(ReadStatus::hung_up, last);
  input.close_input();
  EXPECT_EQ(ECONNREFUSED, open_feed());
  EXPECT_EQ(-1, input.wait_fd());

  // Takes the old port again, because the input is not configured anew and reopens with the host
  // and port it was given before.
  LoopbackFeedServer restarted(port);
  ASSERT_EQ(port, restarted.port());
  ASSERT_EQ(0, open_feed());
  ASSERT_TRUE(restarted.accept_client(5000));
  ASSERT_TRUE(restarted.send("!second\n"));
  char buffer[255];
  const ReadResult r = input.read_bytes(buffer, sizeof buffer);
  ASSERT_EQ(ReadStatus::bytes, r.status);
  EXPECT_EQ("!second\n", std::string(buffer, static_cast<std::size_t>(r.count)));
}

// The feed server's name is looked up afresh at every opening, beside
// reading: a name server that never answers, or a host that drops the
// connection request, leaves the opening in progress and nothing waiting on it.
TEST_F(TcpInputTest, OpeningGoesOnBesideReadingAndAnUnansweredRequestIsGivenUp) {
  LoopbackFeedServer server;
  ASSERT_TRUE(server.ok());
  names.set("feed.example.test", "127.0.0.1");
  input.configure("feed.example.test", server.port(), "tcp://feed.example.test", 60);
  ASSERT_EQ(0, open_feed());
  // Shows that the name really was asked of the fake server.
  EXPECT_GT(names.questions(), 0);
  EXPECT_FALSE(input.watching()) << "up: the loop reads it as any input";
  EXPECT_GE(input.wait_fd(), 0);
  input.close_input();

  names.set_silent(true);
  EXPECT_EQ(EINPROGRESS, input.reopen());
  // open_feed calls reopen again while the first opening is still going on, and the state must
  // remain in progress.
  EXPECT_EQ(EINPROGRESS, open_feed(5));
  EXPECT_TRUE(input.watching());
  EXPECT_EQ(-1, input.wait_fd()) << "nothing to read while it opens";
  input.close_input();
  EXPECT_FALSE(input.watching());
  EXPECT_FALSE(lookup.watching()) << "the question is called off";

  BlackHoleListener black_hole;
  ASSERT_TRUE(black_hole.ok());
  input.configure("127.0.0.1", black_hole.port(), "tcp://127.0.0.1", 60);
  EXPECT_EQ(EINPROGRESS, open_feed(5));
  // The fake clock has not moved during the five rounds, so the whole limit is left, and the 60000
  // ms asked for is cut down to it.
  EXPECT_EQ(input.wait_limit_ms(60000), kFeedConnectWaitMs) << "the loop wakes when it is due";
  clock.advance_ms(kFeedConnectWaitMs - 1);
  // Passes EINPROGRESS straight in instead of using open_feed, which would call reopen and so not
  // just carry on with the opening under test.
  EXPECT_EQ(EINPROGRESS, serve_opening(input, lookup, clock, EINPROGRESS, 1))
      << "still within its time";
  // The two advances add up to exactly kFeedConnectWaitMs: the opening is given up on reaching the
  // limit, not one millisecond later.
  clock.advance_ms(1);
  EXPECT_EQ(ETIMEDOUT, serve_opening(input, lookup, clock, EINPROGRESS, 1));
  EXPECT_FALSE(input.watching());
}

}  // namespace
}  // namespace bv::test
