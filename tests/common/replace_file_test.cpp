#include "common/replace_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace bv {
namespace {

using test::names_in;
using test::read_text;

// What stands at the path itself is replaced, never written through: a link
// there (to a file of another user's) is swapped for the document, whatever
// the umask, and the file it led to keeps its words.
TEST(ReplaceFile, ReplacesWhatStandsAtThePathNeverWritesThroughIt) {
  const struct {
    const char* what;
    bool link;
    mode_t umask_value;
    std::string bytes;
  } cases[] = {
      {"a link to another file", true, 022, "{\"a\":1}\n"},
      {"a file, under a strict umask", false, 077, "{\"b\":2}\n"},
      {"an empty document", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char directory_template[] = "/tmp/bv-replace-XXXXXX";
    ASSERT_NE(mkdtemp(directory_template), nullptr);
    const std::string directory = directory_template;
    const std::string path = directory + "/status.json";
    const std::string victim = directory + "/victim";
    std::ofstream(victim) << "not ours\n";
    if (c.link) {
      ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    } else {
      std::ofstream(path) << "old document\n";
    }
    const mode_t old_umask = umask(c.umask_value);
    const int result = replace_file(path.c_str(), c.bytes.data(), c.bytes.size());
    umask(old_umask);
    ASSERT_EQ(result, 0);

    struct stat info {};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0644u);
    EXPECT_EQ(read_text(path), c.bytes);
    EXPECT_EQ(read_text(victim), "not ours\n");
    EXPECT_EQ(names_in(directory), (std::vector<std::string>{"status.json", "victim"}));
    std::system(("rm -rf " + directory).c_str());
  }
}

}  // namespace
}  // namespace bv
