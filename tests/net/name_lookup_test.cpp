#include "net/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <ares.h>

#include "common/error_text.h"
#include "net/resolve.h"
#include "support/loopback_sockets.h"
#include "support/eventually.h"
#include "support/fake_name_server.h"
#include "support/private_namespace.h"

namespace bv {
namespace {

// The address alone, as inet_ntop writes it.
std::string address_text(const SocketAddress& address) {
  char buffer[INET6_ADDRSTRLEN] = "";
  const void* bytes = address.family() == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr)
                          : &reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr;
  return inet_ntop(address.family(), bytes, buffer, sizeof buffer) ? buffer : "";
}

// Serves the resolver as the main loop does until the ticket is answered or
// `rounds` polls of up to 20 ms have passed; whether it was answered.
bool serve_until_answered(NameLookup& lookup, int ticket, SocketAddress& address, int& error,
                          int rounds = 250) {
  for (int i = 0; i < rounds; ++i) {
    if (lookup.finished(ticket, address, error)) return true;
    pollfd fds[kLookupPollFds];
    const int n = lookup.add_poll_fds(fds, kLookupPollFds);
    ::poll(fds, static_cast<nfds_t>(n), lookup.wait_limit_ms(20));
    lookup.after_poll(fds, n, 0);
  }
  return lookup.finished(ticket, address, error);
}

class NameLookupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lookup.open(names.address().c_str()), 0); }

  bool answered(int ticket, SocketAddress& address, int& error, int rounds = 250) {
    return serve_until_answered(lookup, ticket, address, error, rounds);
  }

  static std::string text(const SocketAddress& address) { return address_text(address); }

  test::FakeNameServer names;
  NameLookup lookup;
};

TEST_F(NameLookupTest, AnswersComeAtOnceOrFromTheNameServer) {
  names.set("collector.example.test", "192.0.2.17");
  // A name with only an IPv6 address is asked for it once it has no IPv4 one.
  names.set("v6only.example.test", "2001:db8::17");
  const struct {
    const char* host;
    bool at_once;  // answered before start() returns, no name server asked
    const char* address;
    int error;
  } cases[] = {
      {"192.0.2.5", true, "192.0.2.5", 0},
      {"localhost", true, "127.0.0.1", 0},
      {"collector.example.test", false, "192.0.2.17", 0},
      {"COLLECTOR.Example.Test", false, "192.0.2.17", 0},
      {"2001:db8::5", true, "2001:db8::5", 0},
      {"v6only.example.test", false, "2001:db8::17", 0},
      {"unknown.example.test", false, "", lookup_error_number(EAI_NONAME)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const int asked = names.questions();
    const int ticket = lookup.start(c.host);
    ASSERT_GE(ticket, 0);
    SocketAddress address{};
    int error = -1;
    EXPECT_EQ(lookup.finished(ticket, address, error), c.at_once);
    ASSERT_TRUE(answered(ticket, address, error));
    EXPECT_EQ(error, c.error) << error_text(error);
    if (c.error == 0) {
      EXPECT_EQ(address_text(address), c.address);
    }
    EXPECT_EQ(names.questions() > asked, !c.at_once);
    lookup.release(ticket);
    EXPECT_FALSE(lookup.watching());
  }
}

TEST_F(NameLookupTest, QuestionLetGoUnansweredIsCalledOffAtOnce) {
  names.set_silent(true);
  const int ticket = lookup.start("collector.example.test");
  ASSERT_GE(ticket, 0);
  EXPECT_TRUE(lookup.watching());
  SocketAddress address{};
  int error = 0;
  // Unanswered: the caller goes on; the loop is told how soon to come back.
  EXPECT_FALSE(answered(ticket, address, error, 5));
  EXPECT_LE(lookup.wait_limit_ms(60000), 30000);
  // The name server counts the question on its own thread.
  EXPECT_TRUE(test::eventually([&] { return names.questions() > 0; }));
  // Another caller's question, out at the same time.
  const int other = lookup.start("feed.example.test");
  ASSERT_GE(other, 0);

  // Let go unanswered (its caller's time is up), the question does not go on
  // asking a server that does not answer, nor hold its slot; the other is
  // answered with a failure, which its caller treats as any failed look-up.
  lookup.release(ticket);
  EXPECT_TRUE(lookup.finished(other, address, error));
  EXPECT_EQ(error, lookup_error_number(EAI_AGAIN)) << error_text(error);
  lookup.release(other);
  EXPECT_FALSE(lookup.watching());
  const int asked = names.questions();
  for (int i = 0; i < 5; ++i) {
    pollfd fds[kLookupPollFds];
    EXPECT_EQ(lookup.add_poll_fds(fds, kLookupPollFds), 0);
    lookup.after_poll(fds, 0, 0);
  }
  EXPECT_EQ(names.questions(), asked);
  int tickets[kLookupSlots];
  for (int i = 0; i < kLookupSlots; ++i) {
    tickets[i] = lookup.start("192.0.2.1");
    EXPECT_GE(tickets[i], 0);
  }
  EXPECT_EQ(lookup.start("192.0.2.1"), -1);
  for (int t : tickets) lookup.release(t);
  EXPECT_GE(lookup.start("192.0.2.1"), 0);
}

TEST_F(NameLookupTest, OnlyAnswersOfTheFamilyAskedAreTaken) {
  const struct {
    const char* what;
    std::vector<std::string> records;
    const char* address;  // "" for a failed look-up
  } cases[] = {
      {"an AAAA record only", {"2001:db8::1"}, ""},
      {"an AAAA record before the A record", {"2001:db8:1::7", "192.0.2.9"}, "192.0.2.9"},
      {"the A record first", {"192.0.2.10", "2001:db8::2"}, "192.0.2.10"},
      {"no records", {}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string host = "mixed" + std::to_string(n++) + ".example.test";
    names.set_records(host, c.records);
    const int ticket = lookup.start(host.c_str());
    ASSERT_GE(ticket, 0);
    SocketAddress address{};
    int error = -1;
    ASSERT_TRUE(answered(ticket, address, error));
    if (c.address[0] == '\0') {
      EXPECT_NE(error, 0) << "taken as " << address_text(address);
    } else {
      EXPECT_EQ(error, 0) << error_text(error);
      EXPECT_EQ(address_text(address), c.address);
    }
    lookup.release(ticket);
  }
}

TEST(NameLookupAnswer, FirstAddressOfTheFamilyAndTheRightSize) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(0xC0000207);  // 192.0.2.7
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  std::memset(&v6.sin6_addr, 0x20, sizeof v6.sin6_addr);
  ares_addrinfo_node second{};
  second.ai_family = AF_INET;
  second.ai_addrlen = sizeof v4;
  second.ai_addr = reinterpret_cast<sockaddr*>(&v4);
  ares_addrinfo_node first{};
  first.ai_family = AF_INET6;
  first.ai_addrlen = sizeof v6;
  first.ai_addr = reinterpret_cast<sockaddr*>(&v6);
  first.ai_next = &second;
  ares_addrinfo answer{};
  answer.nodes = &first;
  SocketAddress address{};
  EXPECT_EQ(first_address(&answer, AF_INET, address), 0);
  EXPECT_EQ(address_text(address), "192.0.2.7");
  EXPECT_EQ(first_address(&answer, AF_INET6, address), 0);
  EXPECT_EQ(address_text(address), "2020:2020:2020:2020:2020:2020:2020:2020");

  // A node that says IPv4 but is too short, or lies about its address.
  second.ai_addrlen = 4;
  EXPECT_NE(first_address(&answer, AF_INET, address), 0);
  second.ai_addrlen = sizeof v4;
  second.ai_addr = reinterpret_cast<sockaddr*>(&v6);
  EXPECT_NE(first_address(&answer, AF_INET, address), 0);
  EXPECT_NE(first_address(nullptr, AF_INET, address), 0);
  // An IPv6 node of an IPv4 address's size.
  first.ai_addrlen = sizeof v4;
  EXPECT_NE(first_address(&answer, AF_INET6, address), 0);
}

// Inside a network namespace of the test's own, where 127.0.0.1:53 is the
// test's name server and nothing answers on 127.0.0.2:53.
void follow_a_changed_settings_file() {
  ASSERT_TRUE(test::bring_loopback_up());
  test::FakeNameServer names(53);
  ASSERT_TRUE(names.ok()) << std::strerror(errno);
  names.set("collector.example.test", "192.0.2.17");
  char path[] = "/tmp/bv-resolv-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const auto write_settings = [&](const char* text, long mtime) {
    std::ofstream(path) << text;
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
  };
  const auto look_up = [](NameLookup& lookup, SocketAddress& address, int& error) {
    const int ticket = lookup.start("collector.example.test");
    if (ticket < 0) return false;
    const bool done = serve_until_answered(lookup, ticket, address, error);
    lookup.release(ticket);
    return done;
  };

  write_settings("nameserver 127.0.0.2\noptions timeout:1 attempts:1\n", 1700000000);
  NameLookup lookup;
  ASSERT_EQ(lookup.open(nullptr, path), 0);
  SocketAddress address{};
  int error = 0;
  ASSERT_TRUE(look_up(lookup, address, error));
  EXPECT_NE(error, 0) << "nobody answers on 127.0.0.2";
  EXPECT_EQ(names.questions(), 0);

  // The settings now name the test's server: the next look-up reads them.
  write_settings("nameserver 127.0.0.1\n", 1700000060);
  ASSERT_TRUE(look_up(lookup, address, error));
  EXPECT_EQ(error, 0) << error_text(error);
  EXPECT_EQ(address_text(address), "192.0.2.17");
  EXPECT_GT(names.questions(), 0);

  // A silent server again, with the resolver's usual patience (75 s before it
  // gives up); while a question is still out to it, the settings change.
  test::LoopbackSocket silent(SOCK_DGRAM, 0, 53, INADDR_LOOPBACK + 1);
  ASSERT_TRUE(silent.bound());
  write_settings("nameserver 127.0.0.2\n", 1700000120);
  const int stuck = lookup.start("collector.example.test");
  ASSERT_GE(stuck, 0);
  EXPECT_FALSE(serve_until_answered(lookup, stuck, address, error, 10));
  write_settings("nameserver 127.0.0.1\n", 1700000180);
  const int asked = names.questions();
  const int fresh = lookup.start("collector.example.test");
  ASSERT_GE(fresh, 0);
  // The question to the old server is answered with a failure at once; the
  // new one goes to the new server.
  EXPECT_TRUE(lookup.finished(stuck, address, error));
  EXPECT_NE(error, 0);
  lookup.release(stuck);
  ASSERT_TRUE(serve_until_answered(lookup, fresh, address, error));
  EXPECT_EQ(error, 0) << error_text(error);
  EXPECT_EQ(address_text(address), "192.0.2.17");
  EXPECT_GT(names.questions(), asked);
  lookup.release(fresh);
  unlink(path);
}

TEST(NameLookupSettings, AChangedResolvConfIsReadAgainAtTheNextLookUp) {
  constexpr char kInside[] = "BV_NAME_LOOKUP_NAMESPACE_RUN";
  if (std::getenv(kInside) != nullptr) {
    follow_a_changed_settings_file();
    return;
  }
  std::string why_not;
  const auto inside = test::rerun_current_test_in_namespace({"-n"}, kInside, why_not);
  if (!inside) GTEST_SKIP() << why_not;
  ASSERT_TRUE(inside->started());
  EXPECT_EQ(inside->wait_for_exit(60000), 0) << inside->out() << inside->err();
  EXPECT_NE(inside->out().find("[  PASSED  ] 1 test"), std::string::npos) << inside->out();
}

// Listening addresses, looked up once at start-up and waited for.
TEST(LookUpNow, NumericAddressesAndHostsFileNamesWithTheirPort) {
  const struct {
    const char* host;
    int family;
    const char* address;
  } cases[] = {
      {"127.0.0.1", AF_INET, "127.0.0.1"},
      {"0.0.0.0", AF_INET, "0.0.0.0"},
      {"::1", AF_INET6, "::1"},
      {"::", AF_INET6, "::"},
      {"localhost", AF_INET, "127.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    SocketAddress address{};
    ASSERT_EQ(look_up_now(c.host, 10110, address), 0);
    EXPECT_EQ(address.family(), c.family);
    EXPECT_EQ(address_text(address), c.address);
    EXPECT_EQ(socket_port(address), 10110);
  }
  SocketAddress address{};
  EXPECT_TRUE(parse_numeric_address("192.0.2.1", 80, address));
  EXPECT_FALSE(parse_numeric_address("localhost", 80, address));
  EXPECT_FALSE(parse_numeric_address("[::1]", 80, address)) << "brackets are the caller's";
  EXPECT_FALSE(parse_numeric_address("192.0.2", 80, address));
}

TEST(NameLookupClosed, UnopenedResolverGivesNoTicket) {
  NameLookup lookup;
  EXPECT_EQ(lookup.start("localhost"), -1);
  EXPECT_FALSE(lookup.watching());
  pollfd fds[kLookupPollFds];
  EXPECT_EQ(lookup.add_poll_fds(fds, kLookupPollFds), 0);
  EXPECT_EQ(lookup.wait_limit_ms(1000), 1000);
}

}  // namespace
}  // namespace bv
