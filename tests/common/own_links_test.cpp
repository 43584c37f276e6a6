#include "common/own_links.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bv {
namespace {

class OwnLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    char directory_template[] = "/tmp/bv-links-XXXXXX";
    ASSERT_NE(mkdtemp(directory_template), nullptr);
    dir = directory_template;
    ASSERT_EQ(mkdir((dir + "/disk").c_str(), 0755), 0);
    std::ofstream(dir + "/disk/state") << "state\n";
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  void link(const std::string& target, const std::string& name) {
    ASSERT_EQ(symlink(target.c_str(), (dir + "/" + name).c_str()), 0);
  }
  std::string dir;
};

// A link the operator made leads to its target, absolute or relative to the
// link's own directory, through a chain, and to a target not written yet;
// what is no link is itself.
TEST_F(OwnLinks, FollowsTheOperatorsLinks) {
  link(dir + "/disk/state", "absolute");
  link("disk/state", "relative");
  link("relative", "chain");
  link("disk/not-yet", "dangling");
  const struct {
    const char* name;
    std::string leads_to;
  } cases[] = {
      {"absolute", dir + "/disk/state"},   {"relative", dir + "/disk/state"},
      {"chain", dir + "/disk/state"},      {"dangling", dir + "/disk/not-yet"},
      {"disk/state", dir + "/disk/state"}, {"missing", dir + "/missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string resolved;
    EXPECT_EQ(resolve_own_links((dir + "/" + c.name).c_str(), resolved), 0);
    EXPECT_EQ(resolved, c.leads_to);
  }
}

TEST_F(OwnLinks, RefusesALoop) {
  link("one", "two");
  link("two", "one");
  std::string resolved;
  EXPECT_EQ(resolve_own_links((dir + "/one").c_str(), resolved), ELOOP);
}

// Another user's link, first in the chain or further on, is not followed.
TEST_F(OwnLinks, RefusesAnotherUsersLink) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a link to another user needs root";
  link(dir + "/disk/state", "theirs");
  ASSERT_EQ(lchown((dir + "/theirs").c_str(), 65534, 65534), 0);
  link("theirs", "mine");
  for (const char* name : {"theirs", "mine"}) {
    SCOPED_TRACE(name);
    std::string resolved;
    EXPECT_EQ(resolve_own_links((dir + "/" + name).c_str(), resolved), EPERM);
  }
}

}  // namespace
}  // namespace bv
