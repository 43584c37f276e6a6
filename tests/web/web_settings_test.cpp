// "--web=[ADDR:]PORT": the address and port the page listens on.
#include <gtest/gtest.h>

#include <string>

#include "web/web_settings.h"

namespace bv {
namespace {

// Each row pairs an argument with the host and port expected from it. Brackets mark off an IPv6
// host and are dropped, so "[::1]:8080" gives "::1" and 8080.
TEST(WebAddress, ReadsPortAloneAddressAndPortAndBracketedIpv6) {
  const struct {
    const char* text;
    const char* host;
    int port;
  } cases[] = {
      {"8080", "127.0.0.1", 8080},
      {"0.0.0.0:80", "0.0.0.0", 80},
      {"192.0.2.7:65535", "192.0.2.7", 65535},
      {"localhost:1", "localhost", 1},
      {"[::1]:8080", "::1", 8080},
      {"[::]:8081", "::", 8081},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WebSettings settings;
    // ASSERT ends the whole test at the first refused row, as the fields below mean nothing then.
    ASSERT_TRUE(parse_web_address(c.text, settings));
    EXPECT_TRUE(settings.enabled);
    EXPECT_STREQ(settings.host, c.host);
    EXPECT_EQ(settings.port, c.port);
    EXPECT_STREQ(settings.text, c.text);
  }
}

TEST(WebAddress, RefusesMalformedAddressesAndLeavesSettingsAlone) {
  // Named so that the pointer from c_str() stays valid throughout the loop.
  const std::string too_long = std::string(400, 'h') + ":80";
  for (const char* text : {"", "0", "65536", "-1", "80x", ":80", "host:", "::1:8080", "[::1]",
                           "[::1]8080", "[]:80", "http://host:80", too_long.c_str()}) {
    SCOPED_TRACE(text);
    // Fresh for each row, so the checks below compare against untouched defaults.
    WebSettings settings;
    EXPECT_FALSE(parse_web_address(text, settings));
    EXPECT_FALSE(settings.enabled);
    EXPECT_STREQ(settings.host, "127.0.0.1");
    EXPECT_EQ(settings.port, 0);
  }
  WebSettings settings;
  // A null pointer must be refused like malformed text.
  EXPECT_FALSE(parse_web_address(nullptr, settings));
}

}  // namespace
}  // namespace bv
