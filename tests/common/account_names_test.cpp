// Users and groups are named from the account files themselves.
#include "common/account_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace bv {
namespace {

TEST(AccountNames, TheNameOfTheLineWhoseThirdFieldIsTheNumber) {
  char path[] = "/tmp/bv-accounts-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << "root:x:0:0:root:/root:/bin/bash\n"
                         "# a comment line\n"
                         "broken line without fields\n"
                         ":x:5:5::/:/bin/false\n"
                         "dialout:x:20:\n"
                         "tty:x:5:\n"
                         "bvuploader:x:998:20::/nonexistent:/usr/sbin/nologin\n"
                         "longnamedaccount:x:1200:1200::/:/bin/false\n"
                         "odd:x:12x:\n";
  const struct {
    unsigned long id;
    std::size_t capacity;
    bool found;
    const char* name;
  } cases[] = {
      {0, 64, true, "root"},         {20, 64, true, "dialout"},
      {5, 64, true, "tty"},          // the line with no name is passed over
      {998, 64, true, "bvuploader"}, {1200, 17, true, "longnamedaccount"},
      {1200, 16, false, ""},         // one byte short of the name and its end
      {12, 64, false, ""},           // "12x" is no number
      {4242, 64, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    char out[64] = "";
    EXPECT_EQ(account_name(path, c.id, out, c.capacity), c.found);
    if (c.found) {
      EXPECT_STREQ(out, c.name);
    }
  }
  char out[64];
  EXPECT_FALSE(account_name("/nonexistent/passwd", 0, out, sizeof out));
  unlink(path);
  // The system's own files name the superuser.
  EXPECT_TRUE(user_name(0, out, sizeof out));
  EXPECT_STREQ(out, "root");
}

}  // namespace
}  // namespace bv
