#include "common/replace_file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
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

// What a flush saw: a directory or the file, and what path held then.
struct Flush {
  bool directory;
  off_t size;
  std::string path_holds;
};
std::vector<Flush> flushes;
std::string flushed_path;
int file_flush_error = 0;
int directory_flush_error = 0;

int recording_flush(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return errno;
  flushes.push_back({S_ISDIR(info.st_mode), info.st_size, read_text(flushed_path)});
  return S_ISDIR(info.st_mode) ? directory_flush_error : file_flush_error;
}

// The new file is flushed whole while path still holds the old one, the
// directory once the rename has put the new one there. A failed flush of
// the file leaves the old one in place; the directory's comes after the
// rename; a file system that cannot flush a directory is no failure.
TEST(ReplaceFileDurably, FlushesTheFileBeforeTheRenameAndTheDirectoryAfter) {
  const std::string old_bytes = "old state\n";
  const std::string new_bytes = "the new state, longer\n";
  const struct {
    const char* what;
    int file_error, directory_error;
    int result;
    std::size_t flush_count;
    std::string left;
  } cases[] = {
      {"both flushed", 0, 0, 0, 2, new_bytes},
      {"the file fails", EIO, 0, EIO, 1, old_bytes},
      {"the directory fails", 0, EIO, EIO, 2, new_bytes},
      {"the directory cannot be flushed", 0, EINVAL, 0, 2, new_bytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char directory_template[] = "/tmp/bv-durable-XXXXXX";
    ASSERT_NE(mkdtemp(directory_template), nullptr);
    const std::string directory = directory_template;
    flushed_path = directory + "/state";
    std::ofstream(flushed_path) << old_bytes;
    flushes.clear();
    file_flush_error = c.file_error;
    directory_flush_error = c.directory_error;

    EXPECT_EQ(replace_file_durably(flushed_path.c_str(), new_bytes.data(), new_bytes.size(),
                                   recording_flush),
              c.result);
    EXPECT_EQ(read_text(flushed_path), c.left);
    EXPECT_EQ(names_in(directory), (std::vector<std::string>{"state"}));
    ASSERT_EQ(flushes.size(), c.flush_count);
    EXPECT_FALSE(flushes[0].directory);
    EXPECT_EQ(flushes[0].size, static_cast<off_t>(new_bytes.size()));
    EXPECT_EQ(flushes[0].path_holds, old_bytes);
    if (c.flush_count == 2) {
      EXPECT_TRUE(flushes[1].directory);
      EXPECT_EQ(flushes[1].path_holds, new_bytes);
    }
    std::system(("rm -rf " + directory).c_str());
  }
}

// With the real fsync, beside a bare name too (the working directory).
TEST(ReplaceFileDurably, ReplacesWithTheSystemsFlush) {
  char directory_template[] = "/tmp/bv-durable-XXXXXX";
  ASSERT_NE(mkdtemp(directory_template), nullptr);
  const std::string directory = directory_template;
  const std::string bytes = "BVHIST\r\n";
  ASSERT_EQ(replace_file_durably((directory + "/state").c_str(), bytes.data(), bytes.size()), 0);
  EXPECT_EQ(read_text(directory + "/state"), bytes);
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(directory.c_str()), 0);
  const int bare = replace_file_durably("bare", bytes.data(), bytes.size());
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(bare, 0);
  EXPECT_EQ(read_text(directory + "/bare"), bytes);
  EXPECT_EQ(names_in(directory), (std::vector<std::string>{"bare", "state"}));
  EXPECT_EQ(replace_file_durably((directory + "/missing/state").c_str(), bytes.data(),
                                 bytes.size()),
            ENOENT);
  std::system(("rm -rf " + directory).c_str());
}

// Only what a stopped write left: a regular file of this user's named
// PATH.XXXXXX. Other lengths, other characters, other files' names, the
// file itself, a link, a directory and another user's file stay.
TEST(ReplaceFile, RemovesOnlyItsOwnLeftoverTemporaries) {
  char directory_template[] = "/tmp/bv-leftover-XXXXXX";
  ASSERT_NE(mkdtemp(directory_template), nullptr);
  const std::string directory = directory_template;
  const std::string path = directory + "/state";
  std::vector<std::string> kept = {"state", "state.bad", "state.Ab3xY", "state.Ab3xY90",
                                   "state.Ab-xY9", "status.json.Ab3xY9", "state.Ab3xY9.x"};
  for (const std::string& name : kept) std::ofstream(directory + "/" + name) << "kept\n";
  std::ofstream(directory + "/victim") << "not ours\n";
  kept.push_back("victim");
  ASSERT_EQ(symlink((directory + "/victim").c_str(), (directory + "/state.Lnk0k9").c_str()), 0);
  kept.push_back("state.Lnk0k9");
  ASSERT_EQ(mkdir((directory + "/state.Dir123").c_str(), 0755), 0);
  kept.push_back("state.Dir123");
  if (geteuid() == 0) {
    const std::string foreign = directory + "/state.Oth3r9";
    std::ofstream(foreign) << "another user's\n";
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    kept.push_back("state.Oth3r9");
  }
  for (const char* leftover : {"state.Q1w2E3", "state.zzzzzz"}) {
    std::ofstream(directory + "/" + leftover) << "stopped half way\n";
  }

  EXPECT_EQ(remove_leftover_temporaries(path.c_str()), 2);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(directory), kept);
  EXPECT_EQ(read_text(directory + "/victim"), "not ours\n");
  EXPECT_EQ(remove_leftover_temporaries((directory + "/").c_str()), 0);
  EXPECT_EQ(remove_leftover_temporaries((directory + "/missing/state").c_str()), 0);
  std::system(("rm -rf " + directory).c_str());
}

}  // namespace
}  // namespace bv
