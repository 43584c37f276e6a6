#pragma once
// Tests that need a namespace of their own (root only) run this very test
// program again under "unshare", running only the current test, with an
// environment variable that tells the test it is now inside.
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/daemon_process.h"

namespace bv::test {

// Inside a new network namespace the loopback interface starts down.
inline bool bring_loopback_up() {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "lo");
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  ((request.ifr_flags |= IFF_UP), ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0) close(fd);
  return up;
}

// Null, after recording why, when there is no way in (not root, no unshare);
// the caller skips then.
inline std::unique_ptr<DaemonProcess> rerun_current_test_in_namespace(
    const std::vector<std::string>& unshare_flags, const char* inside_variable,
    std::string& why_not) {
  if (geteuid() != 0) {
    why_not = "needs root to make namespaces";
    return nullptr;
  }
  const char* unshare = "/usr/bin/unshare";
  if (access(unshare, X_OK) != 0) {
    why_not = "needs unshare (util-linux)";
    return nullptr;
  }
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    why_not = "cannot find this test program";
    return nullptr;
  }
  self[n] = '\0';
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::vector<std::string> args = unshare_flags;
  args.insert(args.end(), {"--", self,
                           std::string("--gtest_filter=") + info->test_suite_name() + "." +
                               info->name()});
  setenv(inside_variable, "1", 1);
  auto inside = std::make_unique<DaemonProcess>(unshare, args);
  unsetenv(inside_variable);
  return inside;
}

// The whole of such a test: runs body when this is the run inside;
// otherwise runs the current test again inside a namespace made with
// unshare_flags, waits up to timeout_ms, and takes its verdict (skipped when
// there is no way in, or when the run inside skipped).
template <typename Body>
void run_inside_namespace(const std::vector<std::string>& unshare_flags,
                          const char* inside_variable, int timeout_ms, Body body) {
  if (std::getenv(inside_variable) != nullptr) {
    body();
    return;
  }
  std::string why_not;
  const auto inside = rerun_current_test_in_namespace(unshare_flags, inside_variable, why_not);
  if (!inside) GTEST_SKIP() << why_not;
  ASSERT_TRUE(inside->started());
  EXPECT_EQ(inside->wait_for_exit(timeout_ms), 0) << inside->out() << inside->err();
  if (inside->out().find("[  SKIPPED ] 1 test") != std::string::npos) {
    GTEST_SKIP() << "skipped inside: " << inside->out();
  }
  EXPECT_NE(inside->out().find("[  PASSED  ] 1 test"), std::string::npos)
      << inside->out() << inside->err();
}

}  // namespace bv::test
