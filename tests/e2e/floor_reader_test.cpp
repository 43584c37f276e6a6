// The line-rate benchmark's floor: a reader that only reads the line and
// checks each sentence's checksum, on a pseudo-terminal like the station's.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/eventually.h"
#include "support/pseudo_terminal.h"

namespace bv::test {
namespace {

constexpr char kFloorReader[] = BV_BIN_DIR "/bv_floor_reader";

std::string position_sentence(int mmsi) {
  return encode_message(encode_position_report(
      {.mmsi = mmsi, .longitude = raw_position(-9.2), .latitude = raw_position(38.7)}));
}

TEST(FloorReader, CountsLinesAndTheSentencesWhoseChecksumHolds) {
  std::string wrong_sum = position_sentence(244000002);
  wrong_sum[wrong_sum.size() - 3] = wrong_sum[wrong_sum.size() - 3] == '0' ? '1' : '0';
  std::string lower_case = position_sentence(244000003);
  for (std::size_t i = lower_case.size() - 4; i < lower_case.size() - 2; ++i) {
    lower_case[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower_case[i])));
  }
  std::string bare_line_feed = position_sentence(244000004);
  bare_line_feed.erase(bare_line_feed.size() - 2, 1);
  const std::string body = "GPGGA,120000,3842.000,N,00912.000,W,1,08,1.0,0.0,M,,,,";
  const std::string too_long = make_sentence(std::string(120, '0'), 0);
  const struct {
    const char* what;
    std::string line;
    bool good;
  } cases[] = {
      {"a sentence", position_sentence(244000001), true},
      {"lower-case checksum digits", lower_case, true},
      {"a bare line feed ending", bare_line_feed, true},
      {"a dollar sentence", "$" + body + "*" + nmea_checksum(body) + "\r\n", true},
      {"a wrong checksum", wrong_sum, false},
      {"no checksum", "!AIVDM,1,1,,A,15M,0\r\n", false},
      {"bytes before the start", "xx" + position_sentence(244000005), false},
      {"a line longer than 127 characters", too_long, false},
      {"an empty line", "\r\n", false},
  };
  std::string text;
  std::uint64_t good = 0;
  for (const auto& c : cases) {
    text += c.line;
    good += c.good ? 1 : 0;
  }
  const std::uint64_t lines = std::count(text.begin(), text.end(), '\n');

  PseudoTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  DaemonProcess reader(kFloorReader, {terminal.slave_path()});
  ASSERT_TRUE(wait_for_raw_terminal(terminal.slave_path(), kStartPatienceMs)) << reader.err();
  const long long read_before = reader.bytes_read();
  ASSERT_GE(read_before, 0);
  // Pieces of seven bytes: lines split across reads.
  for (std::size_t at = 0; at < text.size(); at += 7) {
    ASSERT_TRUE(terminal.send(text.substr(at, 7)));
  }
  // Every byte read is counted before the reader looks at the stop signal again.
  ASSERT_TRUE(eventually([&] {
    return reader.bytes_read() - read_before >= static_cast<long long>(text.size());
  }));

  ASSERT_EQ(kill(reader.pid(), SIGTERM), 0);
  EXPECT_EQ(reader.wait_for_exit(kStartPatienceMs), 0) << reader.err();
  EXPECT_EQ(reader.out(), "lines " + std::to_string(lines) + " good " + std::to_string(good) +
                              " bad " + std::to_string(lines - good) + " bytes " +
                              std::to_string(text.size()) + "\n");
}

TEST(FloorReader, EndsWhenTheLineHangsUpAndRefusesWhatItCannotOpen) {
  {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.ok());
    DaemonProcess reader(kFloorReader, {terminal.slave_path()});
    ASSERT_TRUE(wait_for_raw_terminal(terminal.slave_path(), kStartPatienceMs));
    terminal.close_master();
    EXPECT_EQ(reader.wait_for_exit(kStartPatienceMs), 0);
    EXPECT_EQ(reader.out(), "lines 0 good 0 bad 0 bytes 0\n");
  }
  const struct {
    const char* what;
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {"no device", {}, 2},
      {"two devices", {"/dev/null", "/dev/null"}, 2},
      {"a device that does not exist", {"/tmp/bv_no_such_device"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DaemonProcess reader(kFloorReader, c.args);
    EXPECT_EQ(reader.wait_for_exit(kStartPatienceMs), c.status);
    EXPECT_NE(reader.err(), "");
    EXPECT_EQ(reader.out(), "");
  }
}

bool send_datagram(int port, const std::string& text) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const ssize_t sent =
      sendto(fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(fd);
  return sent == static_cast<ssize_t>(text.size());
}

// Whether the UDP socket bound to port on 127.0.0.1 has nothing queued.
bool udp_queue_is_empty(int port) {
  std::FILE* table = std::fopen("/proc/net/udp", "r");
  if (table == nullptr) return false;
  char line[512];
  char wanted[32];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  bool empty = false;
  while (std::fgets(line, sizeof line, table) != nullptr) {
    unsigned tx = 0;
    unsigned rx = 0;
    const char* local = std::strstr(line, wanted);
    if (local != nullptr && std::sscanf(local + std::strlen(wanted), " %*s %*s %x:%x", &tx, &rx) == 2) {
      empty = rx == 0;
    }
  }
  std::fclose(table);
  return empty;
}

// The UDP floor: every datagram's lines checked alike.
TEST(FloorReader, UdpModeChecksTheLinesOfEveryDatagram) {
  DaemonProcess reader(kFloorReader, {"--udp=0"});
  ASSERT_TRUE(reader.wait_for_err("\n", kStartPatienceMs));
  const int port = std::stoi(reader.err().substr(reader.err().find(' ') + 1));
  ASSERT_GT(port, 0);
  const std::string good = position_sentence(244000001);
  std::string wrong_sum = position_sentence(244000002);
  wrong_sum[wrong_sum.size() - 3] = wrong_sum[wrong_sum.size() - 3] == '0' ? '1' : '0';
  const std::vector<std::string> datagrams = {good, good + wrong_sum, "", good + good + good};
  std::size_t bytes = 0;
  for (const std::string& d : datagrams) {
    ASSERT_TRUE(send_datagram(port, d));
    bytes += d.size();
  }
  // Every datagram has been taken from the socket.
  ASSERT_TRUE(eventually([&] { return udp_queue_is_empty(port); }));
  ASSERT_EQ(kill(reader.pid(), SIGTERM), 0);
  EXPECT_EQ(reader.wait_for_exit(kStartPatienceMs), 0) << reader.err();
  EXPECT_EQ(reader.out(), "lines 6 good 5 bad 1 bytes " + std::to_string(bytes) + "\n");
}

// The recording's floor: read to the end, the last line counted even when
// a read ends inside it, and a file that cannot be opened refused.
TEST(FloorReader, FileModeReadsTheRecordingToItsEnd) {
  const std::string path = testing::TempDir() + "bv_floor_recording.nmea";
  std::string wrong_sum = position_sentence(244000002);
  wrong_sum[wrong_sum.size() - 3] = wrong_sum[wrong_sum.size() - 3] == '0' ? '1' : '0';
  std::string text;
  // More than one read of 255 bytes, so lines straddle reads.
  for (int i = 0; i < 20; ++i) text += position_sentence(244000100 + i);
  text += wrong_sum;
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  std::fclose(file);

  DaemonProcess reader(kFloorReader, {"--file=" + path});
  EXPECT_EQ(reader.wait_for_exit(kStartPatienceMs), 0) << reader.err();
  EXPECT_EQ(reader.out(), "lines 21 good 20 bad 1 bytes " + std::to_string(text.size()) + "\n");
  std::remove(path.c_str());

  DaemonProcess missing(kFloorReader, {"--file=/tmp/bv_no_such_recording"});
  EXPECT_EQ(missing.wait_for_exit(kStartPatienceMs), 1);
  EXPECT_NE(missing.err(), "");
}

}  // namespace
}  // namespace bv::test
