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

#include "common/error_text.h"
#include "net/resolve.h"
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
      {"unknown.example.test", false, "", lookup_error_number(EAI_NONAME, 0)},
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
      EXPECT_EQ(text(address), c.address);
    }
    EXPECT_EQ(names.questions() > asked, !c.at_once);
    lookup.release(ticket);
    EXPECT_FALSE(lookup.watching());
  }
}

TEST_F(NameLookupTest, SilentNameServerHoldsASlotUntilTheResolverGivesUpNeverTheCaller) {
  names.set_silent(true);
  const int ticket = lookup.start("collector.example.test");
  ASSERT_GE(ticket, 0);
  EXPECT_TRUE(lookup.watching());
  SocketAddress address{};
  int error = 0;
  // Unanswered: the caller goes on; the loop is told how soon to come back.
  EXPECT_FALSE(answered(ticket, address, error, 5));
  EXPECT_LE(lookup.wait_limit_ms(60000), 30000);
  EXPECT_GT(names.questions(), 0);

  // Let go unanswered, the slot stays taken while the question is out; every
  // other slot can still be had, and then none.
  lookup.release(ticket);
  EXPECT_TRUE(lookup.watching());
  int others[kLookupSlots];
  for (int i = 0; i < kLookupSlots - 1; ++i) {
    others[i] = lookup.start("192.0.2.1");
    EXPECT_GE(others[i], 0);
    EXPECT_NE(others[i], ticket);
  }
  EXPECT_EQ(lookup.start("192.0.2.1"), -1);
  for (int i = 0; i < kLookupSlots - 1; ++i) lookup.release(others[i]);
  EXPECT_GE(lookup.start("192.0.2.1"), 0);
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
