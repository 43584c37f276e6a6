#include "common/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace bv {

namespace {

int write_all(int fd, const char* bytes, std::size_t length) {
  std::size_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(fd, bytes + written, length - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

}  // namespace

// No fsync: readers need only the rename to be atomic, and a document lost
// with a machine that stopped is stale by then anyway.
int replace_file(const char* path, const char* bytes, std::size_t length) {
  if (path == nullptr) return EINVAL;
  char temp_path[PATH_MAX];
  const int name_length = std::snprintf(temp_path, sizeof temp_path, "%s.XXXXXX", path);
  if (name_length < 0 || static_cast<std::size_t>(name_length) >= sizeof temp_path) {
    return ENAMETOOLONG;
  }
  // mkostemp creates with O_EXCL: an existing name, a link included, is never opened.
  const int fd = mkostemp(temp_path, O_CLOEXEC);
  if (fd < 0) return errno;
  int error = fchmod(fd, 0644) != 0 ? errno : 0;
  if (error == 0) error = write_all(fd, bytes, length);
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp_path, path) != 0) error = errno;
  if (error != 0) unlink(temp_path);
  return error;
}

}  // namespace bv
